// Devices driven by the scheduler's clock, for tests and for simulated telephone lines.
//
// VirtualOutputDevice consumes what it is given at the byte rate of the open format, as
// measured by core::Scheduler (so in virtual time a minute of sound plays in an instant
// and always the same way), and keeps a log of every open: what was given, what was heard
// and when. Asked to keep no audio, it keeps the log of its latest open only, without the
// bytes, so a device that plays for days holds nothing of what it played.
// VirtualInputDevice delivers scripted PCM at the byte rate of the open format.
//
// Both are owner-thread objects: configure them, register them with addOutputDevice /
// addInputDevice, and read their logs between scheduler runs.
#pragma once

#include "foundation/core/scheduler.h"
#include "foundation/wave/device.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rvx::wave {

// Settings both virtual devices share.
struct VirtualDeviceOptions {
    std::string name;                    // product name; at most 31 characters are shown
    std::vector<WAVEFORMATEX> formats;   // formats taken (tag, channels, rate, bits); empty = any plain PCM
    bool exclusive = false;              // a second open while one is open gives MMSYSERR_ALLOCATED
    MMRESULT openError = MMSYSERR_NOERROR;           // every open fails with this while it is set
    std::optional<std::uint64_t> failAfterBytes;     // each open stream fails after this many bytes
    bool keepAudio = true;               // output: keep every open's log with its bytes (see above)
};

// A run of bytes played without a break: heard[first .. first+count) from start to end.
struct PlayedSpan {
    core::TimePoint start{0};
    core::TimePoint end{0};
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};

// Everything about one open of a VirtualOutputDevice.
struct PlaybackLog {
    WAVEFORMATEX format;
    core::TimePoint openedAt{0};
    std::optional<core::TimePoint> closedAt;
    std::vector<char> given;          // every byte written, in order, flushed ones included
    std::vector<char> heard;          // every byte played, in order
    std::vector<PlayedSpan> spans;    // when the heard bytes were played
    core::Duration pausedFor{0};      // total time paused (a pause in progress counts up to now)
    unsigned pauses = 0;
    unsigned flushes = 0;
    bool failed = false;

    // When heard[index] was played; nothing for an index not heard.
    std::optional<core::TimePoint> timeOf(std::uint64_t index) const;
    // The bytes played while the clock was in [from, to).
    std::vector<char> heardBetween(core::TimePoint from, core::TimePoint to) const;
    // Time spent playing (the sum of the spans).
    core::Duration playingTime() const;
};

class VirtualOutputDevice final : public OutputDevice {
public:
    explicit VirtualOutputDevice(VirtualDeviceOptions options = {});
    explicit VirtualOutputDevice(std::string name);
    ~VirtualOutputDevice() override;

    VirtualDeviceOptions& options();

    // Make every open stream fail now (a line dropping, a device unplugged).
    void failNow();
    // Called on the owner thread with bytes as they are played, and the time of the first.
    using HeardObserver = std::function<void(const char* data, std::size_t len, core::TimePoint at)>;
    void setHeardObserver(HeardObserver observer);

    bool isOpen() const;
    // One log per open, oldest first; brought up to the scheduler's current time. Without
    // keepAudio only the latest open has one (std::out_of_range for the others), and its
    // given, heard and spans stay empty.
    std::size_t openCount() const;
    const PlaybackLog& log(std::size_t open) const;
    const PlaybackLog& lastLog() const;  // the latest open (precondition: opened at least once)

    WAVEOUTCAPS caps() const override;
    bool supports(const WAVEFORMATEX& format) const override;
    MMRESULT open(const WAVEFORMATEX& format, std::shared_ptr<OutputListener> listener,
                  std::unique_ptr<OutputStream>* stream) override;

    struct State;

private:
    std::shared_ptr<State> s_;
};

class VirtualInputDevice final : public InputDevice {
public:
    // What comes after the end of the script.
    enum class After { Stop, Silence, Repeat };

    explicit VirtualInputDevice(VirtualDeviceOptions options = {});
    explicit VirtualInputDevice(std::string name);
    ~VirtualInputDevice() override;

    VirtualDeviceOptions& options();
    // The PCM every open delivers from its start. Changing it affects later opens;
    // appendScript also extends what an open stream still has to deliver.
    void setScript(std::vector<char> pcm, After after = After::Silence);
    void appendScript(const char* data, std::size_t len);
    // How often a started stream delivers what the clock says it has captured (20 ms).
    void setDeliveryPeriod(core::Duration period);

    void failNow();
    bool isOpen() const;
    std::size_t openCount() const;
    // Bytes delivered by the latest open.
    std::uint64_t delivered() const;

    WAVEINCAPS caps() const override;
    bool supports(const WAVEFORMATEX& format) const override;
    MMRESULT open(const WAVEFORMATEX& format, std::shared_ptr<InputListener> listener,
                  std::unique_ptr<InputStream>* stream) override;

    struct State;

private:
    std::shared_ptr<State> s_;
};

// The standard-format bits (WAVE_FORMAT_1M08 ...) that a set of formats covers; an empty
// set means every plain PCM format.
DWORD standardFormatBits(const std::vector<WAVEFORMATEX>& formats);

}  // namespace rvx::wave
