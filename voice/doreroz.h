// DOReroz: the voice component. It plays PCM wave sound (a file, a memory sound, a list
// of files or of memory sounds, optionally repeated and with background sound mixed in)
// on any output device of the wave service, and records or listens on any input device,
// with a level meter, silence detection and position timers.
//
// Everything runs on the GUI thread. Device notifications and timer ticks arrive on the
// component's message window; several operations process pending messages while they
// run, so event handlers may run inside them (and may call the component again).
//
// Operations return an error number (0 = success; texts from GetErrorText) and never
// throw for device, file or argument errors. Failures found later arrive as
// OnSoundState(ssError, 0, number). Property setters refuse a bad value with a message
// box and keep the old value. File names are UTF-8 paths.
#pragma once

#include "foundation/common/kdcommon.h"
#include "foundation/wave/wave.h"
#include "voice/timer_settings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rvx {

class DOReroz;

namespace voice {
class PlaybackEngine;
class BackgroundMixer;
class CaptureEngine;
class LevelMeter;
}  // namespace voice

// ---- enumerations (ordinals are stable) ----
enum TSoundState : std::uint8_t {
    ssPlayBegin,
    ssPlayPaused,
    ssPlayResumed,
    ssPlayDone,
    ssRecBegin,
    ssRecPaused,
    ssRecResumed,
    ssRecDone,
    ssError,
    ssListenBegin,
    ssListenDone,
};
enum TPlayingState : std::uint8_t { psIdle, psPlaying, psPaused };
enum TRecordingState : std::uint8_t { rsIdle, rsRecording, rsPaused };
enum TListeningAudioState : std::uint8_t { lasIdle, lasListening };

const char* SoundStateName(TSoundState s);

// ---- event types; the first argument is the sending component ----
using TSoundStateEvent = std::function<void(TComponent* Sender, TSoundState State, int BytePosition, int ErrorNumber)>;
using TSoundTimerEvent = std::function<void(TComponent* Sender, int BytePosition)>;
using TVUMeterEvent = std::function<void(TComponent* Sender, int Level)>;
using TSilenceEvent = std::function<void(TComponent* Sender)>;

// Window timer ids on the component's message window.
constexpr std::uint32_t kPlayTimerId = 1;
constexpr std::uint32_t kRecTimerId = 2;
constexpr std::uint32_t kLevelTimerId = 3;
constexpr std::uint32_t kLevelTimerMs = 150;

class DOReroz : public TTEL_ComponentVCL {
public:
    explicit DOReroz(TComponent* owner = nullptr);
    // Stops playback, recording and listening without events and frees every memory
    // sound still loaded.
    ~DOReroz() override;

    void MessageWindowProc(core::Message& msg) override;

    // ---- wave files and memory sounds ----
    int ValidateFile(const std::string& FileName, int& DataSize, int& SamplesPerSec, int& BitsPerSample,
                     int& Channels);
    int MemoryGetInfo(const void* Memory, int Size, int& DataSize, int& SamplesPerSec, int& BitsPerSample,
                      int& Channels);
    int MemoryLoadFile(const std::string& FileName, void*& Memory, int& Size);
    void MemoryRelease(void* Memory);
    void MemoryListAdd(const void* Memory, int Size);
    void MemoryListClear();
    void MemoryBackListAdd(const void* Memory, int Size);
    void MemoryBackListClear();
    static std::string FmtByteToTime(int SamplesPerSec, int BitsPerSample, int Channels, int BytePosition,
                                     int Precision);

    // ---- playback ----
    int Play(int DeviceID, const std::string& FileName, int StartPosition, int EndPosition);
    int MemoryPlay(const void* Memory, int Size, int DeviceID, int StartPosition, int EndPosition);
    int PlayMultipleFiles(int DeviceID, const std::string& FileNames, int& TotalSize);
    int MemoryListPlay(int DeviceID, int& TotalSize);
    void PlayStop();
    int PlayPause();
    int PlayContinue();
    int PlayGetDevName(int DeviceID, std::string& DevName);

    int PlayNumberOfDevs() const;
    TPlayingState PlayingState() const;
    int FmtPlaySamplesPerSec() const;
    int FmtPlayChannels() const;
    int FmtPlayBitsPerSample() const;
    bool AutoRepeat = false;
    TTimerMilliseconds& TimerPlay() { return *timerPlay_; }
    std::string BackgroundFiles;
    bool BackgroundEnabled = false;
    int BackgroundVolume = 30;
    bool BackgroundAutoRepeat = true;

    // ---- recording and listening ----
    int Rec(int DeviceID, const std::string& FileName);
    void RecStop();
    int RecPause();
    int RecContinue();
    int ListenStart(int DeviceID);
    void ListenStop();
    int RecGetDevName(int DeviceID, std::string& DevName);

    int RecNumberOfDevs() const;
    TRecordingState RecordingState() const;
    TListeningAudioState ListeningState() const;
    int FmtRecSamplesPerSec() const;
    void SetFmtRecSamplesPerSec(int v);
    int FmtRecChannels() const;
    void SetFmtRecChannels(int v);
    int FmtRecBitsPerSample() const;
    void SetFmtRecBitsPerSample(int v);
    TTimerMilliseconds& TimerRec() { return *timerRec_; }
    bool EnableVUMeter = false;
    TTimerSilence& SilenceDetection() { return *silence_; }

    // ---- events (raised only when assigned) ----
    TSoundStateEvent OnSoundState;
    TSoundTimerEvent OnTimerPlay;
    TSoundTimerEvent OnTimerRec;
    TVUMeterEvent OnVUMeter;
    TSilenceEvent OnSilenceDetected;

private:
    // The engines raise the component's events and use its devices and settings.
    friend class voice::PlaybackEngine;
    friend class voice::BackgroundMixer;
    friend class voice::CaptureEngine;
    friend class voice::LevelMeter;

    // A handler that throws is reported to the application's exception handler, and the
    // component goes on with what it was doing: its buffers and files stay in order.
    template <typename Event, typename... Args>
    void Raise(const Event& event, Args... args) {
        if (event) core::guarded([&] { event(this, args...); });
    }
    void SoundState(TSoundState state, int position, int error);
    int ResolveDevice(int DeviceID, bool playback, wave::UINT& device) const;

    bool destroying_ = false;
    std::vector<void*> loadedBlocks_;  // memory sounds loaded by MemoryLoadFile
    std::unique_ptr<TTimerMilliseconds> timerPlay_;
    std::unique_ptr<TTimerMilliseconds> timerRec_;
    std::unique_ptr<TTimerSilence> silence_;
    std::unique_ptr<voice::PlaybackEngine> playback_;
    std::unique_ptr<voice::CaptureEngine> capture_;
};

}  // namespace rvx
