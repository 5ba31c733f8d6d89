/*
 * Wraps ALSA PCMs as wave playback and recording devices. alsaPcmHints lists the PCMs from the
 * ALSA device hints, and addAlsaDevices registers each one as an output device, an input device or
 * both. A device's open configures the PCM through openPcm and gives it to a stream that runs a
 * single worker thread. The owner's calls only change state under StreamCore's mutex and notify
 * its condition variable. The worker alone reads or writes the PCM, keeps pace with real time, and
 * reports progress, captured data and failures to the listener, tagged with the flush generation.
 */
#include "foundation/wave/alsa.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace rvx::wave {

namespace {

using Clock = std::chrono::steady_clock;
using Lock = std::unique_lock<std::mutex>;

constexpr int kWaitMs = 50;  // longest a device thread goes without looking at its flags

// ---------------------------------------------------------------- opening a PCM

struct PcmCloser {
    // Lets Pcm close the handle on every early return in openPcm, and when a stream's StreamCore
    // is destroyed.
    void operator()(snd_pcm_t* p) const { snd_pcm_close(p); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

// The configured PCM together with what a stream needs from the hardware setup: the period size in
// frames and whether the hardware can pause.
struct OpenedPcm {
    Pcm pcm;
    snd_pcm_uframes_t periodFrames = 0;
    bool canPause = false;
};

// Opens `name` for the format: WAVERR_BADFORMAT when the PCM cannot take it, the errno
// translation for any other failure.
MMRESULT openPcm(const std::string& name, snd_pcm_stream_t dir, const WAVEFORMATEX& f, OpenedPcm* out) {
    snd_pcm_t* raw = nullptr;
    // Opened non-blocking, so writei and readi return -EAGAIN instead of blocking, and the stream
    // threads can keep checking their stop and flush flags.
    if (const int err = snd_pcm_open(&raw, name.c_str(), dir, SND_PCM_NONBLOCK); err < 0)
        return errnoToWaveResult(err);
    Pcm pcm(raw);

    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(raw, hw);
    // 8 bits map to unsigned bytes, and every other depth is requested as signed 16-bit
    // little-endian.
    const snd_pcm_format_t sf = f.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    // If the PCM refuses any one of interleaved access, the sample format, the channel count or
    // the exact rate, the format counts as bad.
    if (snd_pcm_hw_params_set_access(raw, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(raw, hw, sf) < 0 || snd_pcm_hw_params_set_channels(raw, hw, f.nChannels) < 0 ||
        snd_pcm_hw_params_set_rate(raw, hw, f.nSamplesPerSec, 0) < 0)
        return WAVERR_BADFORMAT;
    // Asks for about a 200 ms buffer with 20 ms periods. The _near calls let ALSA choose the
    // closest values, and their results are not checked; snd_pcm_hw_params below decides.
    unsigned bufferUs = 200000, periodUs = 20000;
    snd_pcm_hw_params_set_buffer_time_near(raw, hw, &bufferUs, nullptr);
    snd_pcm_hw_params_set_period_time_near(raw, hw, &periodUs, nullptr);
    // -EINVAL when committing means the combination was rejected, so it is reported as a bad
    // format.
    if (const int err = snd_pcm_hw_params(raw, hw); err < 0)
        return err == -EINVAL ? WAVERR_BADFORMAT : errnoToWaveResult(err);
    snd_pcm_hw_params_get_period_size(hw, &out->periodFrames, nullptr);
    // A floor of 16 frames keeps each stream chunk and capture read from being empty, even if the
    // driver reports a zero period.
    out->periodFrames = std::max<snd_pcm_uframes_t>(out->periodFrames, 16);
    out->canPause = snd_pcm_hw_params_can_pause(hw) == 1;

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(raw, sw);
    // Playback starts as soon as one frame is written. Capture keeps the default, and
    // AlsaInStream::run starts it explicitly.
    if (dir == SND_PCM_STREAM_PLAYBACK) snd_pcm_sw_params_set_start_threshold(raw, sw, 1);
    snd_pcm_sw_params(raw, sw);
    if (const int err = snd_pcm_prepare(raw); err < 0) return errnoToWaveResult(err);
    // out takes ownership only on success. On every earlier return, pcm closes the handle.
    out->pcm = std::move(pcm);
    return MMSYSERR_NOERROR;
}

// Probes by really opening the PCM; the probe closes it again when it goes out of scope.
bool pcmTakes(const std::string& name, snd_pcm_stream_t dir, const WAVEFORMATEX& f) {
    if (!isPlainPcm(f)) return false;
    OpenedPcm probe;
    // A PCM that cannot be opened now (busy, gone) is not judged here; open says why.
    return openPcm(name, dir, f, &probe) != WAVERR_BADFORMAT;
}

// Keeps a stream from running ahead of real time by more than `lead`.
class Pacer {
public:
    Pacer(std::uint64_t rate, std::chrono::milliseconds lead) : rate_(rate), lead_(lead) { restart(0); }
    // Sets start_ so that `bytes` count as already moved at this moment.
    void restart(std::uint64_t bytes) {
        start_ = Clock::now() - span(bytes);
        bytes_ = bytes;
    }
    // When the stream may have moved `bytes` in all, starting again from now when it fell behind.
    Clock::time_point dueFor(std::uint64_t bytes) {
        // Rebases to now when real time has already passed the schedule for the previous total, so
        // a late stream does not burst to catch up. Example at 176400 bytes/s with a 100 ms lead:
        // after restart(0) at T, dueFor(35280) is T+200ms-100ms = T+100ms.
        if (Clock::now() > start_ + span(bytes_)) restart(bytes_);
        bytes_ = bytes;
        return start_ + span(bytes) - lead_;
    }

private:
    // Integer division truncates to whole microseconds.
    std::chrono::microseconds span(std::uint64_t bytes) const {
        return std::chrono::microseconds(static_cast<std::int64_t>(bytes * 1000000 / rate_));
    }
    std::uint64_t rate_;
    std::chrono::milliseconds lead_;
    Clock::time_point start_;
    std::uint64_t bytes_ = 0;
};

// What both stream threads share: the PCM, the flags the owner sets and the lock.
struct StreamCore {
    // block comes from nBlockAlign and rate from nAvgBytesPerSec. Chunk sizes and frame counts
    // divide or multiply by block.
    explicit StreamCore(OpenedPcm opened, const WAVEFORMATEX& f)
        : pcm(std::move(opened.pcm)), periodFrames(opened.periodFrames), canPause(opened.canPause),
          block(f.nBlockAlign), rate(f.nAvgBytesPerSec) {}

    // stop is set under the lock so a waiting thread cannot miss it. The join comes before the
    // drop, so no read or write is in flight. The destructors call this first because run uses the
    // stream's members.
    void stopThread() {
        {
            std::lock_guard lk(m);
            stop = true;
        }
        cv.notify_all();
        if (thread.joinable()) thread.join();
        snd_pcm_drop(pcm.get());
    }
    // Set a flag the thread watches, and wake it.
    void setFlag(bool& flag, bool value) {
        {
            std::lock_guard lk(m);
            flag = value;
        }
        cv.notify_all();
    }
    // Wait for at most kWaitMs, or until the flags change.
    void nap(Lock& lk) { cv.wait_for(lk, std::chrono::milliseconds(kWaitMs)); }

    Pcm pcm;
    snd_pcm_uframes_t periodFrames;
    bool canPause;
    std::uint64_t block, rate;
    std::mutex m;
    std::condition_variable cv;
    // stop and gen are atomic because writeAll reads them without holding m. Every listener
    // callback carries the generation it belongs to.
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> gen{0};  // the flush count
    // Set by the thread after an error that snd_pcm_recover cannot handle. Nothing here clears it,
    // so after it is set the stream moves no more audio.
    bool failed = false;
    std::thread thread;
};

// ---------------------------------------------------------------- playback

class AlsaOutStream final : public OutputStream {
public:
    AlsaOutStream(OpenedPcm opened, const WAVEFORMATEX& f, std::shared_ptr<OutputListener> listener)
        : c_(std::move(opened), f), listener_(std::move(listener)) {
        // The thread starts in the body, once every member it uses has been initialized.
        c_.thread = std::thread([this] { run(); });
    }
    ~AlsaOutStream() override { c_.stopThread(); }

    // Only queues a copy of the bytes and wakes the thread; the thread consumes them.
    void write(const char* data, std::size_t len) override {
        {
            std::lock_guard lk(c_.m);
            queue_.insert(queue_.end(), data, data + len);
        }
        c_.cv.notify_all();
    }
    void pause() override { c_.setFlag(paused_, true); }
    void resume() override { c_.setFlag(paused_, false); }
    // Bumping gen makes the thread drop what the PCM holds on its next pass, and it also cuts
    // short a writeAll in progress. played_ restarts at 0, so positions count again from the
    // flush.
    void flush() override {
        {
            std::lock_guard lk(c_.m);
            ++c_.gen;
            queue_.clear();
            played_ = 0;
        }
        c_.cv.notify_all();
    }
    // Returns played_, which report only raises between flushes.
    std::uint64_t position() override {
        std::lock_guard lk(c_.m);
        return played_;
    }

private:
    void run() {
        snd_pcm_t* pcm = c_.pcm.get();
        Pacer pacer(c_.rate, std::chrono::milliseconds(100));
        Lock lk(c_.m);
        // seen is the generation being served. written counts bytes handed to the PCM since the
        // last flush.
        std::uint64_t seen = c_.gen, written = 0;
        bool pcmPaused = false;
        while (!c_.stop) {
            if (c_.gen != seen) {  // flushed: throw away what the PCM still holds
                snd_pcm_drop(pcm);
                snd_pcm_prepare(pcm);
                seen = c_.gen;
                written = 0;
                pcmPaused = false;
                pacer.restart(0);
                continue;
            }
            // After a failure the thread waits with no timeout and wakes only when notified.
            if (c_.failed) {
                c_.cv.wait(lk);
                continue;
            }
            if (paused_ != pcmPaused) {
                // Without hardware pause the thread just stops feeding the PCM. Any underrun that
                // follows is recovered in writeAll.
                if (c_.canPause) snd_pcm_pause(pcm, paused_ ? 1 : 0);
                pcmPaused = paused_;
                if (!pcmPaused) pacer.restart(written);
            }
            // Reports even while idle, so the played position keeps rising as the PCM drains.
            if (paused_ || queue_.empty()) {
                report(seen, written);
                c_.nap(lk);
                continue;
            }
            // At most one period per chunk. Example: 882 frames times a 4-byte block gives 3528
            // bytes.
            const std::size_t chunkBytes = std::min<std::size_t>(queue_.size(), c_.periodFrames * c_.block);
            // Copied out so it can be written without the lock while write keeps appending.
            std::vector<char> chunk(queue_.begin(), queue_.begin() + chunkBytes);
            // Holds the PCM about 100 ms ahead of real time. If stop, flush or pause happens
            // first, the chunk stays queued and the pacer is rebased.
            if (c_.cv.wait_until(lk, pacer.dueFor(written + chunkBytes),
                                 [&] { return c_.stop || c_.gen != seen || paused_; })) {
                pacer.restart(written);
                continue;
            }
            queue_.erase(queue_.begin(), queue_.begin() + chunkBytes);
            // The write can wait on the device, so the lock is released; otherwise owner calls
            // would block behind it.
            lk.unlock();
            const int err = writeAll(pcm, chunk, seen);
            lk.lock();
            // A flush during the write discards this chunk's count, and the next pass drops the
            // PCM.
            if (c_.gen != seen) continue;
            if (err < 0) {
                c_.failed = true;
                listener_->failed(seen);
                continue;
            }
            written += chunkBytes;
            report(seen, written);
        }
    }

    // Writes a whole chunk; gives up early when stopped or flushed. <0: the PCM failed.
    int writeAll(snd_pcm_t* pcm, const std::vector<char>& chunk, std::uint64_t seen) {
        const char* p = chunk.data();
        // The frame count truncates, so bytes of a trailing partial frame are not written.
        snd_pcm_sframes_t left = static_cast<snd_pcm_sframes_t>(chunk.size() / c_.block);
        while (left > 0 && !c_.stop && c_.gen == seen) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm, p, static_cast<snd_pcm_uframes_t>(left));
            // The buffer is full: wait up to kWaitMs for room, then recheck stop and flush.
            if (n == -EAGAIN) {
                snd_pcm_wait(pcm, kWaitMs);
                continue;
            }
            if (n < 0) {
                // Silently recovers underruns and suspends. Only an error it cannot recover is
                // returned.
                if (const int err = snd_pcm_recover(pcm, static_cast<int>(n), 1); err < 0) return err;
                continue;
            }
            p += n * c_.block;
            left -= n;
        }
        return 0;
    }

    // Tells the listener how far the PCM has played: what was written less what it still holds.
    void report(std::uint64_t seen, std::uint64_t written) {
        // Example: written 35280 with a delay of 4410 frames of 4 bytes gives 17640 played. In
        // XRUN, everything written counts as played.
        std::uint64_t played = written;
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_state(c_.pcm.get()) != SND_PCM_STATE_XRUN && snd_pcm_delay(c_.pcm.get(), &delay) == 0 &&
            delay > 0)
            played = written - std::min<std::uint64_t>(written, static_cast<std::uint64_t>(delay) * c_.block);
        // The listener never sees the position go backwards. It is called with c_.m held, so it
        // must not call stream methods that lock it.
        if (played <= played_) return;
        played_ = played;
        listener_->played(seen, played);
    }

    StreamCore c_;
    std::shared_ptr<OutputListener> listener_;
    // Bytes waiting to be played; guarded by c_.m.
    std::deque<char> queue_;
    std::uint64_t played_ = 0;
    // Guarded by c_.m and changed through setFlag.
    bool paused_ = false;
};

// ---------------------------------------------------------------- recording

class AlsaInStream final : public InputStream {
public:
    AlsaInStream(OpenedPcm opened, const WAVEFORMATEX& f, std::shared_ptr<InputListener> listener)
        : c_(std::move(opened), f), listener_(std::move(listener)) {
        c_.thread = std::thread([this] { run(); });
    }
    ~AlsaInStream() override { c_.stopThread(); }

    void start() override { c_.setFlag(started_, true); }
    void stop() override { c_.setFlag(started_, false); }
    // Only bumps the generation and does not notify. Capture goes on, and later captured calls
    // carry the new gen.
    void flush() override {
        std::lock_guard lk(c_.m);
        ++c_.gen;
    }

private:
    void run() {
        snd_pcm_t* pcm = c_.pcm.get();
        // A zero lead: after each read the thread waits until real time has reached the captured
        // total.
        Pacer pacer(c_.rate, std::chrono::milliseconds(0));
        std::vector<char> buf(c_.periodFrames * c_.block);
        std::uint64_t captured = 0;
        bool running = false;
        Lock lk(c_.m);
        while (!c_.stop) {
            // On stop or failure the PCM is dropped and prepared, so the next start begins fresh.
            // The thread then waits with no timeout.
            if (!started_ || c_.failed) {
                if (running) {
                    snd_pcm_drop(pcm);
                    snd_pcm_prepare(pcm);
                    running = false;
                }
                c_.cv.wait(lk);
                continue;
            }
            // Each fresh start resets the captured count and the pacer.
            if (!running) {
                snd_pcm_start(pcm);
                running = true;
                captured = 0;
                pacer.restart(0);
            }
            lk.unlock();
            // Reads up to one period without the lock. Being non-blocking, it can return -EAGAIN
            // or fewer frames.
            snd_pcm_sframes_t n = snd_pcm_readi(pcm, buf.data(), c_.periodFrames);
            if (n == -EAGAIN) snd_pcm_wait(pcm, kWaitMs);
            int err = 0;
            if (n < 0 && n != -EAGAIN) err = snd_pcm_recover(pcm, static_cast<int>(n), 1);
            lk.lock();
            if (err < 0) {
                c_.failed = true;
                listener_->failed(c_.gen);
                continue;
            }
            // Data read after stop() is discarded.
            if (n <= 0 || !started_) continue;
            const std::size_t bytes = static_cast<std::size_t>(n) * c_.block;
            // Called with c_.m held, so the listener must not call back into stop, start or flush,
            // which lock it.
            listener_->captured(c_.gen, buf.data(), bytes);
            captured += bytes;
            c_.cv.wait_until(lk, pacer.dueFor(captured), [&] { return c_.stop || !started_; });
        }
    }

    StreamCore c_;
    std::shared_ptr<InputListener> listener_;
    bool started_ = false;
};

// ---------------------------------------------------------------- devices

template <typename Caps>
Caps alsaCaps(const std::string& name) {
    // Every device reports the same format mask and two channels, whatever the PCM. The name is
    // cut to fit szPname, and zero-initialization keeps it terminated.
    Caps c{};
    std::strncpy(c.szPname, name.c_str(), MAXPNAMELEN - 1);
    c.dwFormats = 0xFFF;
    c.wChannels = 2;
    return c;
}

// A PCM as a playback or recording device; Impl is the stream it opens.
template <typename Base, typename Caps, typename Listener, typename Stream, typename Impl, snd_pcm_stream_t Dir>
class AlsaDevice final : public Base {
public:
    AlsaDevice(std::string pcm, std::string name) : pcm_(std::move(pcm)), name_(std::move(name)) {}
    Caps caps() const override { return alsaCaps<Caps>(name_); }
    // Opens the PCM to check, so a busy PCM still answers true; only a bad format makes this
    // false.
    bool supports(const WAVEFORMATEX& f) const override { return pcmTakes(pcm_, Dir, f); }
    MMRESULT open(const WAVEFORMATEX& f, std::shared_ptr<Listener> listener, std::unique_ptr<Stream>* stream) override {
        OpenedPcm opened;
        // A nonzero result is returned as it is, and *stream is left untouched.
        if (const MMRESULT r = openPcm(pcm_, Dir, f, &opened)) return r;
        *stream = std::make_unique<Impl>(std::move(opened), f, std::move(listener));
        return MMSYSERR_NOERROR;
    }

private:
    std::string pcm_, name_;
};

using AlsaOutputDevice =
    AlsaDevice<OutputDevice, WAVEOUTCAPS, OutputListener, OutputStream, AlsaOutStream, SND_PCM_STREAM_PLAYBACK>;
using AlsaInputDevice =
    AlsaDevice<InputDevice, WAVEINCAPS, InputListener, InputStream, AlsaInStream, SND_PCM_STREAM_CAPTURE>;

std::string hintValue(const void* hint, const char* id) {
    // Returns an empty string when the hint has no such field. The string ALSA allocates is freed
    // here.
    char* v = snd_device_name_get_hint(hint, id);
    std::string s = v ? v : "";
    std::free(v);
    return s;
}

// Hides the null PCM and any whose description mentions plugin or rate converter, ignoring case.
bool leftOut(const std::string& pcm, const std::string& desc) {
    if (pcm == "null") return true;
    std::string lower = desc;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return lower.find("plugin") != std::string::npos || lower.find("rate converter") != std::string::npos;
}

}  // namespace

std::vector<AlsaPcmHint> alsaPcmHints() {
    std::vector<AlsaPcmHint> hints;
    std::vector<std::string> firstLines;
    void** list = nullptr;
    // -1 asks for PCM hints from all cards.
    if (snd_device_name_hint(-1, "pcm", &list) < 0 || !list) return hints;
    for (void** h = list; *h; ++h) {
        AlsaPcmHint hint;
        hint.pcm = hintValue(*h, "NAME");
        const std::string desc = hintValue(*h, "DESC");
        const std::string io = hintValue(*h, "IOID");
        if (hint.pcm.empty() || leftOut(hint.pcm, desc)) continue;
        // An empty IOID means the PCM works in both directions.
        hint.playback = io.empty() || io == "Output";
        hint.capture = io.empty() || io == "Input";
        // The first line of DESC becomes the name, and the PCM name is used when that is empty.
        hint.name = desc.substr(0, desc.find('\n'));
        if (hint.name.empty()) hint.name = hint.pcm;
        // default goes first, so it is registered before every other PCM.
        if (hint.pcm == "default")
            hints.insert(hints.begin(), hint);
        else
            hints.push_back(hint);
    }
    snd_device_name_free_hint(list);

    // Names shared by several PCMs are replaced by each PCM's own name; two entries both called
    // "Speakers" each take their PCM name.
    std::map<std::string, int> uses;
    for (const auto& h : hints) ++uses[h.name];
    for (auto& h : hints)
        if (uses[h.name] > 1) h.name = h.pcm;
    return hints;
}

// Registers all outputs, then all inputs. A PCM that works both ways is counted twice in the total
// returned.
int addAlsaDevices() {
    int added = 0;
    const auto hints = alsaPcmHints();
    for (const auto& h : hints)
        if (h.playback) {
            addOutputDevice(makeAlsaOutputDevice(h.pcm, h.name));
            ++added;
        }
    for (const auto& h : hints)
        if (h.capture) {
            addInputDevice(makeAlsaInputDevice(h.pcm, h.name));
            ++added;
        }
    return added;
}

std::shared_ptr<OutputDevice> makeAlsaOutputDevice(const std::string& pcm, const std::string& name) {
    return std::make_shared<AlsaOutputDevice>(pcm, name);
}

std::shared_ptr<InputDevice> makeAlsaInputDevice(const std::string& pcm, const std::string& name) {
    return std::make_shared<AlsaInputDevice>(pcm, name);
}

}  // namespace rvx::wave
