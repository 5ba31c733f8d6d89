/*
 * Virtual playback and recording devices whose timing comes from the core Scheduler's clock
 * instead of hardware. An output stream holds written bytes in a pending queue; each settle moves
 * the played count forward by what the clock says has elapsed since the current run began, appends
 * to a shared PlaybackLog, and reports finished writes to the listener. A scheduled event wakes it
 * at the next write boundary or failure point. An input stream delivers bytes from the device's
 * script on a periodic timer. Every open stream registers itself in its device's State, which lets
 * failNow and the log accessors reach it, and either kind can be set to fail after a given byte
 * count.
 */
#include "foundation/wave/virtual_devices.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace rvx::wave {

namespace {

using core::Duration;
using core::Scheduler;
using core::TimePoint;

core::Scheduler& clock() { return Scheduler::instance(); }

// Bytes the format plays in `d` (rounded down) and the time `bytes` take (rounded up), so
// that bytesIn(durationOf(n)) >= n always holds.
std::uint64_t bytesIn(Duration d, std::uint64_t rate) {
    // Durations are in microseconds: 999 us at 44100 bytes/s gives floor(44.06) = 44. A zero or
    // negative span gives 0, so a clock reading at or before the run start plays nothing.
    return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count()) * rate / 1000000;
}
Duration durationOf(std::uint64_t bytes, std::uint64_t rate) {
    // This rounds up: 1 byte at 44100 bytes/s lasts 22.68 us and becomes 23 us, so waking at that
    // time always finds the byte played.
    return Duration(static_cast<Duration::rep>((bytes * 1000000 + rate - 1) / rate));
}

bool sameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    // Block align and byte rate are not compared, because isPlainPcm has already tied them to
    // these four fields.
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.wBitsPerSample == b.wBitsPerSample;
}

bool supportedBy(const VirtualDeviceOptions& o, const WAVEFORMATEX& f) {
    if (!isPlainPcm(f)) return false;
    // An empty format list accepts every plain PCM format.
    return o.formats.empty() || std::any_of(o.formats.begin(), o.formats.end(),
                                            [&](const WAVEFORMATEX& g) { return sameFormat(f, g); });
}

template <typename Caps>
Caps capsFor(const VirtualDeviceOptions& o) {
    Caps c{};
    // Copying at most MAXPNAMELEN - 1 characters into zero-initialised caps leaves the last byte
    // zero, so a long name is cut but still terminated.
    std::strncpy(c.szPname, o.name.c_str(), MAXPNAMELEN - 1);
    c.dwFormats = standardFormatBits(o.formats);
    c.wChannels = 1;
    for (const auto& f : o.formats) c.wChannels = std::max<WORD>(c.wChannels, f.nChannels);
    // With no list, every plain format is accepted, stereo included; otherwise the count is the
    // largest any listed format has.
    if (o.formats.empty()) c.wChannels = 2;
    return c;
}

// What may stop an open: busy, or an injected error.
template <typename Streams>
MMRESULT openRefusal(const VirtualDeviceOptions& o, const Streams& open) {
    // An injected error wins over busy, so it is returned even on a first open.
    if (o.openError != MMSYSERR_NOERROR) return o.openError;
    if (o.exclusive && !open.empty()) return MMSYSERR_ALLOCATED;
    return MMSYSERR_NOERROR;
}

class VirtualOutStream;
class VirtualInStream;

}  // namespace

// ---------------------------------------------------------------- playback log

std::optional<TimePoint> PlaybackLog::timeOf(std::uint64_t index) const {
    const std::uint64_t rate = format.nAvgBytesPerSec;
    // Only spans record byte positions, so an index that was flushed, never played, or logged with
    // keepAudio off yields nullopt. Example: at rate 8000, byte first + 4000 plays at start +
    // 500000 us.
    for (const auto& s : spans)
        if (index >= s.first && index < s.first + s.count)
            return s.start + Duration(static_cast<Duration::rep>((index - s.first) * 1000000 / rate));
    return std::nullopt;
}

std::vector<char> PlaybackLog::heardBetween(TimePoint from, TimePoint to) const {
    // Byte k of a span plays at start + floor(k * 1e6 / rate) us, so the bytes playing
    // at or after t are those from ceil((t - start) * rate / 1e6) on.
    const std::uint64_t rate = format.nAvgBytesPerSec;
    auto firstAt = [rate](const PlayedSpan& s, TimePoint t) -> std::uint64_t {
        if (t <= s.start) return 0;
        const auto us = static_cast<std::uint64_t>((t - s.start).count());
        // Example: rate 8000, t = 1001 us after start gives (8008000 + 999999) / 1e6 = 9. Byte 8
        // starts at 1000 us and byte 9 at 1125 us. The result is capped at the span's length.
        return std::min<std::uint64_t>(s.count, (us * rate + 999999) / 1000000);
    };
    std::vector<char> out;
    for (const auto& s : spans) {
        const std::uint64_t b = firstAt(s, from), e = firstAt(s, to);
        // The window is half-open: bytes that start at or after `from` and before `to`.
        if (e > b) out.insert(out.end(), heard.begin() + std::int64_t(s.first + b), heard.begin() + std::int64_t(s.first + e));
    }
    return out;
}

Duration PlaybackLog::playingTime() const {
    Duration total{0};
    // Only run time counts, so pauses and gaps after the sound ran out are excluded; with
    // keepAudio off there are no spans and the total is 0.
    for (const auto& s : spans) total += s.end - s.start;
    return total;
}

// ---------------------------------------------------------------- output device

struct VirtualOutputDevice::State {
    VirtualDeviceOptions options;
    HeardObserver observer;
    std::vector<std::shared_ptr<PlaybackLog>> logs;  // an open stream shares its own
    // openCount adds this to logs.size(), so an open keeps the same index after older logs are
    // dropped.
    std::size_t forgotten = 0;  // opens whose logs were let go (keepAudio off)
    // Each stream adds itself in its constructor and removes itself in its destructor.
    std::vector<VirtualOutStream*> open;
};

namespace {

class VirtualOutStream final : public OutputStream {
public:
    VirtualOutStream(std::shared_ptr<VirtualOutputDevice::State> dev, std::shared_ptr<PlaybackLog> log,
                     std::shared_ptr<OutputListener> listener)
        : dev_(std::move(dev)), log_(std::move(log)), listener_(std::move(listener)),
          rate_(log_->format.nAvgBytesPerSec), failAt_(dev_->options.failAfterBytes),
          keep_(dev_->options.keepAudio) {
        dev_->open.push_back(this);
    }

    ~VirtualOutStream() override {
        // Settling first lets bytes that played up to now reach the log and the listener before
        // the stream closes.
        settle();
        // The pending event's callback captures `this`, so it must be cancelled before the stream
        // is gone.
        clock().cancel(event_);
        if (paused_) log_->pausedFor += clock().now() - pauseStart_;
        log_->closedAt = clock().now();
        auto& open = dev_->open;
        open.erase(std::remove(open.begin(), open.end(), this), open.end());
    }

    void write(const char* data, std::size_t len) override {
        // Once failed, a stream drops further writes without logging them.
        if (failed_) return;
        // Settling first ends a run whose sound has already run out. Without it, the new bytes
        // could be counted as playing during the silent gap before they were written.
        settle();
        if (keep_) log_->given.insert(log_->given.end(), data, data + len);
        pending_.insert(pending_.end(), data, data + len);
        written_ += len;
        // Each write's end offset waits here until played_ reaches it; settle then reports it.
        boundaries_.push_back(written_);
        if (!running_ && !paused_) startRun();
        schedule();
    }

    void pause() override {
        if (paused_ || failed_) return;
        // Settling first credits what played up to the pause. A new run starts at resume, so the
        // pause is not counted as playing time.
        settle();
        running_ = false;
        paused_ = true;
        pauseStart_ = clock().now();
        ++log_->pauses;
        schedule();
    }

    void resume() override {
        if (!paused_ || failed_) return;
        paused_ = false;
        log_->pausedFor += clock().now() - pauseStart_;
        // If nothing is left to play, the next write starts the run instead.
        if (written_ > played_) startRun();
        schedule();
    }

    void flush() override {
        // Settling first reports what already played under the old flush count, before the count
        // is bumped.
        settle();
        pending_.clear();
        boundaries_.clear();
        written_ = played_;
        // played_ keeps counting since open, and boundaries and failAfterBytes rely on that. base_
        // makes position() restart at 0: flushing at 1000 played, then playing 200 more, gives
        // 200.
        base_ = played_;
        running_ = false;
        ++flushes_;
        ++log_->flushes;
        schedule();
    }

    std::uint64_t position() override {
        settle();
        return played_ - base_;
    }

    void fail() {
        if (failed_) return;
        settle();
        markFailed();
    }

    // Bring the log up to now and report buffers played meanwhile.
    void settle() {
        advance(clock().now());
        bool done = false;
        while (!boundaries_.empty() && boundaries_.front() <= played_) {
            boundaries_.pop_front();
            done = true;
        }
        // All writes finished since the last settle produce one report. Example: writes ending at
        // 100 and 300 with 350 played pop both and report 350 - base_.
        if (done) listener_->played(flushes_, played_ - base_);
        // failAfterBytes counts bytes played since open, across flushes.
        if (!failed_ && failAt_ && played_ >= *failAt_) markFailed();
    }

    void syncLog() {
        settle();
        if (paused_) {
            // Count a running pause up to now without ending it.
            const TimePoint now = clock().now();
            log_->pausedFor += now - pauseStart_;
            // Moving pauseStart_ up to now stops a later resume or sync from counting the same
            // stretch twice.
            pauseStart_ = now;
        }
    }

private:
    void markFailed() {
        failed_ = true;
        running_ = false;
        log_->failed = true;
        // With running_ false and no event pending, a failed stream never plays further.
        clock().cancel(event_);
        listener_->failed(flushes_);
    }

    void startRun() {
        running_ = true;
        runStart_ = clock().now();
        runBase_ = played_;
        // The span's first index is heard.size(), so spans index into heard directly.
        if (keep_) log_->spans.push_back({runStart_, runStart_, log_->heard.size(), 0});
    }

    void advance(TimePoint now) {
        if (!running_) return;
        // Example: rate 8000, runBase_ 0, 250 ms elapsed gives 2000; with only 1500 written, the
        // target is 1500.
        std::uint64_t target = std::min(written_, runBase_ + bytesIn(now - runStart_, rate_));
        // The max with played_ keeps the target from dropping below bytes already played.
        if (failAt_) target = std::min(target, std::max(*failAt_, played_));
        if (target > played_) {
            const std::size_t n = target - played_;
            // When the first of these bytes played (as PlaybackLog::timeOf counts it).
            const TimePoint at =
                runStart_ + Duration(static_cast<Duration::rep>((played_ - runBase_) * 1000000 / rate_));
            const auto from = pending_.begin(), to = pending_.begin() + static_cast<std::ptrdiff_t>(n);
            if (keep_) {
                log_->heard.insert(log_->heard.end(), from, to);
                PlayedSpan& span = log_->spans.back();
                span.count += n;
                // end uses the rounded-up durationOf, so it falls at or after the last byte's
                // start time.
                span.end = runStart_ + durationOf(target - runBase_, rate_);
            }
            std::vector<char> observed;
            // The bytes are copied before the erase below removes them. The observer runs last,
            // once played_ is up to date.
            if (dev_->observer) observed.assign(from, to);
            pending_.erase(from, to);
            played_ = target;
            if (dev_->observer) dev_->observer(observed.data(), n, at);
        }
        // After the run ends, the next write starts a fresh run timed from its own arrival.
        if (played_ == written_) running_ = false;  // ran out of sound: the run ends here
    }

    void schedule() {
        clock().cancel(event_);
        event_ = 0;
        // No wake-up is needed while stopped or when every write has been reported.
        if (!running_ || boundaries_.empty()) return;
        std::uint64_t next = boundaries_.front();
        // If the failure point comes before the next boundary, the stream wakes there instead.
        if (failAt_ && *failAt_ > played_) next = std::min(next, *failAt_);
        // Example: rate 8000, runBase_ 0, boundary 1000 wakes 125000 us after runStart_. Rounding
        // up ensures bytesIn then reaches the boundary.
        event_ = clock().at(runStart_ + durationOf(next - runBase_, rate_), [this] {
            // This event has fired, so its id is cleared before settle or schedule tries to cancel
            // it.
            event_ = 0;
            settle();
            schedule();
        });
    }

    std::shared_ptr<VirtualOutputDevice::State> dev_;
    std::shared_ptr<PlaybackLog> log_;
    std::shared_ptr<OutputListener> listener_;
    std::uint64_t rate_;
    std::optional<std::uint64_t> failAt_;
    bool keep_;  // the log keeps the bytes and their spans
    std::deque<char> pending_;
    std::deque<std::uint64_t> boundaries_;  // where each write ends, counted since open
    std::uint64_t written_ = 0, played_ = 0, base_ = 0, flushes_ = 0;
    bool running_ = false, paused_ = false, failed_ = false;
    TimePoint runStart_{0}, pauseStart_{0};
    std::uint64_t runBase_ = 0;
    core::EventId event_ = 0;
};

}  // namespace

VirtualOutputDevice::VirtualOutputDevice(VirtualDeviceOptions options) : s_(std::make_shared<State>()) {
    s_->options = std::move(options);
    if (s_->options.name.empty()) s_->options.name = "Virtual Output";
}

VirtualOutputDevice::VirtualOutputDevice(std::string name) : VirtualOutputDevice(VirtualDeviceOptions()) {
    if (!name.empty()) s_->options.name = std::move(name);
}

VirtualOutputDevice::~VirtualOutputDevice() = default;

VirtualDeviceOptions& VirtualOutputDevice::options() { return s_->options; }

void VirtualOutputDevice::failNow() {
    // The loop runs over a copy, so a stream leaving the list meanwhile does not disturb it.
    for (VirtualOutStream* s : std::vector<VirtualOutStream*>(s_->open)) s->fail();
}

void VirtualOutputDevice::setHeardObserver(HeardObserver observer) { s_->observer = std::move(observer); }

bool VirtualOutputDevice::isOpen() const { return !s_->open.empty(); }

std::size_t VirtualOutputDevice::openCount() const { return s_->forgotten + s_->logs.size(); }

const PlaybackLog& VirtualOutputDevice::log(std::size_t open) const {
    // Every open stream is settled first, so the returned log is current even for a stream still
    // playing.
    for (VirtualOutStream* s : s_->open) s->syncLog();
    // With keepAudio off, only logs from the latest open remain. Older indexes throw here, and
    // indexes past the end throw from at().
    if (open < s_->forgotten) throw std::out_of_range("the device keeps no log of that open");
    return *s_->logs.at(open - s_->forgotten);
}

// On a device never opened, openCount() - 1 wraps to the largest size_t and at() throws.
const PlaybackLog& VirtualOutputDevice::lastLog() const { return log(openCount() - 1); }

WAVEOUTCAPS VirtualOutputDevice::caps() const { return capsFor<WAVEOUTCAPS>(s_->options); }

bool VirtualOutputDevice::supports(const WAVEFORMATEX& format) const { return supportedBy(s_->options, format); }

MMRESULT VirtualOutputDevice::open(const WAVEFORMATEX& format, std::shared_ptr<OutputListener> listener,
                                   std::unique_ptr<OutputStream>* stream) {
    // The format is checked before busy, so a bad format is reported even on a busy device.
    if (!supports(format)) return WAVERR_BADFORMAT;
    if (const MMRESULT r = openRefusal(s_->options, s_->open)) return r;
    auto log = std::make_shared<PlaybackLog>();
    log->format = format;
    log->openedAt = clock().now();
    if (!s_->options.keepAudio) {
        // Only the latest open is kept; a stream still open keeps its own log alive.
        s_->forgotten += s_->logs.size();
        s_->logs.clear();
    }
    s_->logs.push_back(log);
    *stream = std::make_unique<VirtualOutStream>(s_, std::move(log), std::move(listener));
    return MMSYSERR_NOERROR;
}

// ---------------------------------------------------------------- input device

struct VirtualInputDevice::State {
    VirtualDeviceOptions options;
    std::vector<char> script;
    After after = After::Silence;
    Duration period = core::ms(20);
    std::size_t opens = 0;
    // Each new stream resets this to 0.
    std::uint64_t delivered = 0;  // by the latest open
    std::vector<VirtualInStream*> open;
};

namespace {

class VirtualInStream final : public InputStream {
public:
    VirtualInStream(std::shared_ptr<VirtualInputDevice::State> dev, const WAVEFORMATEX& format,
                    std::shared_ptr<InputListener> listener)
        : dev_(std::move(dev)), listener_(std::move(listener)), rate_(format.nAvgBytesPerSec),
          block_(format.nBlockAlign), silence_(format.wBitsPerSample == 8 ? char(0x80) : char(0)),
          failAt_(dev_->options.failAfterBytes) {
        dev_->open.push_back(this);
        dev_->delivered = 0;
    }

    ~VirtualInStream() override {
        clock().cancel(event_);
        auto& open = dev_->open;
        open.erase(std::remove(open.begin(), open.end(), this), open.end());
    }

    void start() override {
        if (started_ || failed_) return;
        started_ = true;
        runStart_ = clock().now();
        // Timing restarts from now, so the stretch while stopped is never delivered.
        runBase_ = delivered_;
        tick();
    }

    void stop() override {
        started_ = false;
        clock().cancel(event_);
        event_ = 0;
    }

    // tick reports everything it makes at once, so there is never held-back data to drop.
    void flush() override { ++flushes_; }

    void fail() {
        if (failed_) return;
        failed_ = true;
        stop();
        listener_->failed(flushes_);
    }

private:
    // Deliver what the clock says has been captured since the last delivery.
    void tick() {
        event_ = 0;
        // The target is rounded down to whole blocks: rate 32000, block 4, 31.3 ms gives 1001.6,
        // so 1001, then 1000.
        std::uint64_t target = runBase_ + bytesIn(clock().now() - runStart_, rate_) / block_ * block_;
        if (failAt_) target = std::min(target, *failAt_);
        std::vector<char> chunk;
        const auto& script = dev_->script;
        for (; delivered_ < target; ++delivered_) {
            if (delivered_ < script.size())
                chunk.push_back(script[delivered_]);
            else if (dev_->after == VirtualInputDevice::After::Silence)
                chunk.push_back(silence_);
            else if (dev_->after == VirtualInputDevice::After::Repeat && !script.empty())
                chunk.push_back(script[delivered_ % script.size()]);
            else
                break;
        }
        dev_->delivered = delivered_;
        if (!chunk.empty()) listener_->captured(flushes_, chunk.data(), chunk.size());
        // Bytes up to the limit are delivered before the failure is reported, and no further tick
        // is scheduled.
        if (failAt_ && delivered_ >= *failAt_) return fail();
        // Only a started stream reschedules; stop has cancelled any event already pending.
        if (started_) event_ = clock().after(dev_->period, [this] { tick(); });
    }

    std::shared_ptr<VirtualInputDevice::State> dev_;
    std::shared_ptr<InputListener> listener_;
    std::uint64_t rate_, block_;
    char silence_;
    std::optional<std::uint64_t> failAt_;
    std::uint64_t delivered_ = 0, flushes_ = 0, runBase_ = 0;
    TimePoint runStart_{0};
    bool started_ = false, failed_ = false;
    core::EventId event_ = 0;
};

}  // namespace

VirtualInputDevice::VirtualInputDevice(VirtualDeviceOptions options) : s_(std::make_shared<State>()) {
    s_->options = std::move(options);
    if (s_->options.name.empty()) s_->options.name = "Virtual Input";
}

VirtualInputDevice::VirtualInputDevice(std::string name) : VirtualInputDevice(VirtualDeviceOptions()) {
    if (!name.empty()) s_->options.name = std::move(name);
}

VirtualInputDevice::~VirtualInputDevice() = default;

VirtualDeviceOptions& VirtualInputDevice::options() { return s_->options; }

void VirtualInputDevice::setScript(std::vector<char> pcm, After after) {
    s_->script = std::move(pcm);
    s_->after = after;
}

void VirtualInputDevice::appendScript(const char* data, std::size_t len) {
    s_->script.insert(s_->script.end(), data, data + len);
}

// The period is clamped to at least 1000 microseconds, 1 ms, as bytesIn counts them.
void VirtualInputDevice::setDeliveryPeriod(Duration period) { s_->period = std::max(period, Duration(1000)); }

void VirtualInputDevice::failNow() {
    for (VirtualInStream* s : std::vector<VirtualInStream*>(s_->open)) s->fail();
}

bool VirtualInputDevice::isOpen() const { return !s_->open.empty(); }

// This counts every successful open, including streams since closed.
std::size_t VirtualInputDevice::openCount() const { return s_->opens; }

std::uint64_t VirtualInputDevice::delivered() const { return s_->delivered; }

WAVEINCAPS VirtualInputDevice::caps() const { return capsFor<WAVEINCAPS>(s_->options); }

bool VirtualInputDevice::supports(const WAVEFORMATEX& format) const { return supportedBy(s_->options, format); }

MMRESULT VirtualInputDevice::open(const WAVEFORMATEX& format, std::shared_ptr<InputListener> listener,
                                  std::unique_ptr<InputStream>* stream) {
    if (!supports(format)) return WAVERR_BADFORMAT;
    if (const MMRESULT r = openRefusal(s_->options, s_->open)) return r;
    ++s_->opens;
    *stream = std::make_unique<VirtualInStream>(s_, format, std::move(listener));
    return MMSYSERR_NOERROR;
}

// ---------------------------------------------------------------- format bits

DWORD standardFormatBits(const std::vector<WAVEFORMATEX>& formats) {
    struct Bit {
        DWORD rate;
        WORD channels, bits;
        DWORD flag;
    };
    static const Bit table[] = {
        {11025, 1, 8, WAVE_FORMAT_1M08}, {11025, 2, 8, WAVE_FORMAT_1S08}, {11025, 1, 16, WAVE_FORMAT_1M16},
        {11025, 2, 16, WAVE_FORMAT_1S16}, {22050, 1, 8, WAVE_FORMAT_2M08}, {22050, 2, 8, WAVE_FORMAT_2S08},
        {22050, 1, 16, WAVE_FORMAT_2M16}, {22050, 2, 16, WAVE_FORMAT_2S16}, {44100, 1, 8, WAVE_FORMAT_4M08},
        {44100, 2, 8, WAVE_FORMAT_4S08}, {44100, 1, 16, WAVE_FORMAT_4M16}, {44100, 2, 16, WAVE_FORMAT_4S16},
    };
    DWORD bits = 0;
    for (const Bit& b : table) {
        // An empty list covers every table entry, so all twelve flags are set.
        const bool covered = formats.empty() || std::any_of(formats.begin(), formats.end(), [&](const WAVEFORMATEX& f) {
                                 return f.nSamplesPerSec == b.rate && f.nChannels == b.channels &&
                                        f.wBitsPerSample == b.bits;
                             });
        if (covered) bits |= b.flag;
    }
    return bits;
}

}  // namespace rvx::wave
