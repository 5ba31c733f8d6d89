// What a family of wave devices implements (sound cards, a telephone line's own devices,
// virtual devices), and the registry that numbers them.
//
// The service keeps the caller's WAVEHDR queue itself; a device only sees bytes. A device
// copies what it is given, plays or captures it in its own time (on its own thread if it
// likes) and reports progress through a thread-safe listener. Each report carries the
// number of flushes the stream has done, so that the service can drop reports about data
// that a reset already threw away.
#pragma once

#include "foundation/wave/wave.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rvx::wave {

// ---- playback ----

// Thread-safe; the service turns reports into MM_WOM_DONE on the owner thread.
class OutputListener {
public:
    virtual ~OutputListener() = default;
    // `totalPlayed` bytes have left the device since it was opened or last flushed.
    virtual void played(std::uint64_t flushCount, std::uint64_t totalPlayed) = 0;
    // The device failed and stopped for good (unplugged, line dropped).
    virtual void failed(std::uint64_t flushCount) = 0;
};

// One open playback. Called on the owner thread only. Destroying it closes the device.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    // Queue bytes after those written before; the device copies them.
    virtual void write(const char* data, std::size_t len) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Drop everything not yet played and count one flush; no report about earlier data
    // follows with the new flush count. Position starts again at 0.
    virtual void flush() = 0;
    // Bytes played since open or the last flush.
    virtual std::uint64_t position() = 0;
};

class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    // Product name (at most 31 characters are shown), formats and channels.
    virtual WAVEOUTCAPS caps() const = 0;
    virtual bool supports(const WAVEFORMATEX& format) const = 0;
    // MMSYSERR_ALLOCATED when the device is busy, WAVERR_BADFORMAT for a format it cannot
    // take, other MMSYSERR codes for other failures.
    virtual MMRESULT open(const WAVEFORMATEX& format, std::shared_ptr<OutputListener> listener,
                          std::unique_ptr<OutputStream>* stream) = 0;
};

// ---- recording ----

class InputListener {
public:
    virtual ~InputListener() = default;
    // Captured bytes, in order; the service copies them into the queued buffers.
    virtual void captured(std::uint64_t flushCount, const char* data, std::size_t len) = 0;
    virtual void failed(std::uint64_t flushCount) = 0;
};

class InputStream {
public:
    virtual ~InputStream() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Drop what was captured and not yet reported; count one flush.
    virtual void flush() = 0;
};

class InputDevice {
public:
    virtual ~InputDevice() = default;
    virtual WAVEINCAPS caps() const = 0;
    virtual bool supports(const WAVEFORMATEX& format) const = 0;
    virtual MMRESULT open(const WAVEFORMATEX& format, std::shared_ptr<InputListener> listener,
                          std::unique_ptr<InputStream>* stream) = 0;
};

// ---- registry ----
// Owner thread only. Numbers are handed out in order and never reused.
UINT addOutputDevice(std::shared_ptr<OutputDevice> device);
UINT addInputDevice(std::shared_ptr<InputDevice> device);
// The number stays taken; the device answers MMSYSERR_NODRIVER from then on.
void removeOutputDevice(UINT id);
void removeInputDevice(UINT id);
// Forget every device and start numbering at 0 again (tests, program start-up). Handles
// still open become invalid, without notifications.
void resetDevices();

// Whether a PCM format is one a device of ours can take at all (PCM, 1 or 2 channels,
// 8 or 16 bits, consistent block align and byte rate).
bool isPlainPcm(const WAVEFORMATEX& format);

// A Linux error (errno, or a negative errno as ALSA returns it) -> the result a device
// open or operation reports: busy -> MMSYSERR_ALLOCATED, missing or inaccessible ->
// MMSYSERR_NODRIVER, out of memory -> MMSYSERR_NOMEM, a stream that went away ->
// MMSYSERR_INVALHANDLE, unsupported -> MMSYSERR_NOTSUPPORTED, anything else
// MMSYSERR_ERROR; 0 -> MMSYSERR_NOERROR.
MMRESULT errnoToWaveResult(int err);

}  // namespace rvx::wave
