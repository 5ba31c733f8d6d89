// The wave-audio service: numbered playback and recording devices behind a winmm-shaped
// API, with the published result codes and notification messages.
//
// Device numbers: output and input devices are numbered separately, from 0, in the order
// they were added to the registry (sound cards first when the program adds them at
// start-up, then the devices that telephone lines register). A number stays valid for the
// life of the process; a removed device keeps its number and answers MMSYSERR_NODRIVER.
//
// Notifications go to the caller's message sink (CALLBACK_WINDOW), on the owner thread,
// one at a time, in the order they happened:
//   MM_WOM_OPEN / MM_WOM_CLOSE   wParam = handle
//   MM_WOM_DONE                  wParam = handle, lParam = WAVEHDR*
//   MM_WIM_OPEN / MM_WIM_CLOSE   wParam = handle
//   MM_WIM_DATA                  wParam = handle, lParam = WAVEHDR* (dwBytesRecorded set)
//
// A device that fails for good while open (unplugged, the telephone line dropped) sends
// MM_WOM_CLOSE / MM_WIM_CLOSE by itself and then hands back every queued buffer
// (MM_WOM_DONE / MM_WIM_DATA). The handle then answers MMSYSERR_INVALHANDLE to write,
// add-buffer, pause, restart and start, and still accepts reset, unprepare, position and
// close (which sends no second close notice).
#pragma once

#include "foundation/core/message_sink.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rvx::wave {

using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using MMRESULT = std::uint32_t;

// Results.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;
constexpr MMRESULT WAVERR_SYNC = 35;

// Notification messages.
constexpr UINT MM_WOM_OPEN = 0x3BB;
constexpr UINT MM_WOM_CLOSE = 0x3BC;
constexpr UINT MM_WOM_DONE = 0x3BD;
constexpr UINT MM_WIM_OPEN = 0x3BE;
constexpr UINT MM_WIM_CLOSE = 0x3BF;
constexpr UINT MM_WIM_DATA = 0x3C0;

// Open flags.
constexpr DWORD CALLBACK_NULL = 0x00000;
constexpr DWORD CALLBACK_WINDOW = 0x10000;
constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;
constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;

constexpr WORD WAVE_FORMAT_PCM = 1;

// Header flags.
constexpr DWORD WHDR_DONE = 0x01;
constexpr DWORD WHDR_PREPARED = 0x02;
constexpr DWORD WHDR_BEGINLOOP = 0x04;
constexpr DWORD WHDR_ENDLOOP = 0x08;
constexpr DWORD WHDR_INQUEUE = 0x10;

// Time formats for GetPosition.
constexpr UINT TIME_MS = 0x01;
constexpr UINT TIME_SAMPLES = 0x02;
constexpr UINT TIME_BYTES = 0x04;

struct WAVEFORMATEX {
    WORD wFormatTag = WAVE_FORMAT_PCM;
    WORD nChannels = 1;
    DWORD nSamplesPerSec = 8000;
    DWORD nAvgBytesPerSec = 16000;
    WORD nBlockAlign = 2;
    WORD wBitsPerSample = 16;
    WORD cbSize = 0;
};

struct WAVEHDR {
    char* lpData = nullptr;
    DWORD dwBufferLength = 0;
    DWORD dwBytesRecorded = 0;
    std::uintptr_t dwUser = 0;
    DWORD dwFlags = 0;
    DWORD dwLoops = 0;
    WAVEHDR* lpNext = nullptr;
    std::uintptr_t reserved = 0;
};

// Standard-format bits of dwFormats (WAVE_FORMAT_1M08 ...).
constexpr DWORD WAVE_FORMAT_1M08 = 0x00000001;
constexpr DWORD WAVE_FORMAT_1S08 = 0x00000002;
constexpr DWORD WAVE_FORMAT_1M16 = 0x00000004;
constexpr DWORD WAVE_FORMAT_1S16 = 0x00000008;
constexpr DWORD WAVE_FORMAT_2M08 = 0x00000010;
constexpr DWORD WAVE_FORMAT_2S08 = 0x00000020;
constexpr DWORD WAVE_FORMAT_2M16 = 0x00000040;
constexpr DWORD WAVE_FORMAT_2S16 = 0x00000080;
constexpr DWORD WAVE_FORMAT_4M08 = 0x00000100;
constexpr DWORD WAVE_FORMAT_4S08 = 0x00000200;
constexpr DWORD WAVE_FORMAT_4M16 = 0x00000400;
constexpr DWORD WAVE_FORMAT_4S16 = 0x00000800;

constexpr std::size_t MAXPNAMELEN = 32;

struct WAVEOUTCAPS {
    WORD wMid = 0;
    WORD wPid = 0;
    DWORD vDriverVersion = 0;
    char szPname[MAXPNAMELEN] = {};  // product name, at most 31 characters and a NUL
    DWORD dwFormats = 0;
    WORD wChannels = 0;
    WORD wReserved1 = 0;
    DWORD dwSupport = 0;
};

struct WAVEINCAPS {
    WORD wMid = 0;
    WORD wPid = 0;
    DWORD vDriverVersion = 0;
    char szPname[MAXPNAMELEN] = {};
    DWORD dwFormats = 0;
    WORD wChannels = 0;
    WORD wReserved1 = 0;
};

struct MMTIME {
    UINT wType = TIME_BYTES;
    union {
        DWORD ms;
        DWORD sample;
        DWORD cb;
    } u{};
};

struct WaveOutHandle;
struct WaveInHandle;
using HWAVEOUT = WaveOutHandle*;
using HWAVEIN = WaveInHandle*;

// ---- playback ----
UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCaps(UINT deviceId, WAVEOUTCAPS* caps, UINT size = sizeof(WAVEOUTCAPS));
// callback: the sink that receives the notifications (with CALLBACK_WINDOW).
// WAVE_FORMAT_QUERY only checks the format (phwo may be null). deviceId WAVE_MAPPER is
// not supported here: callers resolve -1 to a device number first.
MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT deviceId, const WAVEFORMATEX* format, core::SinkRef callback,
                     std::uintptr_t instance, DWORD flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* hdr, UINT size = sizeof(WAVEHDR));
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* hdr, UINT size = sizeof(WAVEHDR));
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* hdr, UINT size = sizeof(WAVEHDR));
MMRESULT waveOutPause(HWAVEOUT hwo);
MMRESULT waveOutRestart(HWAVEOUT hwo);
// Stops output and returns every queued buffer as done (MM_WOM_DONE each, in order);
// the position goes back to 0.
MMRESULT waveOutReset(HWAVEOUT hwo);
// Position since open (or the last reset), in bytes played; TIME_MS and TIME_SAMPLES are
// converted from it.
MMRESULT waveOutGetPosition(HWAVEOUT hwo, MMTIME* time, UINT size = sizeof(MMTIME));
// WAVERR_STILLPLAYING while buffers are queued.
MMRESULT waveOutClose(HWAVEOUT hwo);

// ---- recording ----
UINT waveInGetNumDevs();
MMRESULT waveInGetDevCaps(UINT deviceId, WAVEINCAPS* caps, UINT size = sizeof(WAVEINCAPS));
MMRESULT waveInOpen(HWAVEIN* phwi, UINT deviceId, const WAVEFORMATEX* format, core::SinkRef callback,
                    std::uintptr_t instance, DWORD flags);
MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* hdr, UINT size = sizeof(WAVEHDR));
MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* hdr, UINT size = sizeof(WAVEHDR));
MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* hdr, UINT size = sizeof(WAVEHDR));
MMRESULT waveInStart(HWAVEIN hwi);
MMRESULT waveInStop(HWAVEIN hwi);
// Stops recording and returns every queued buffer (MM_WIM_DATA each, with what it holds).
MMRESULT waveInReset(HWAVEIN hwi);
MMRESULT waveInGetPosition(HWAVEIN hwi, MMTIME* time, UINT size = sizeof(MMTIME));
MMRESULT waveInClose(HWAVEIN hwi);

}  // namespace rvx::wave
