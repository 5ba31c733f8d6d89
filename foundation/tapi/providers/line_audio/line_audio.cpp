/*
 * Gives a telephone line one playback and one recording stream, each backed by a state object
 * shared by the owner-thread stream and the line's sender or receiver thread. openStream puts the
 * state into out_ or in_ under mutex_; the line's threads copy that pointer under mutex_ and then
 * work under the state's own mutex. Written bytes go into the queue, pull takes them a frame at a
 * time, and sent counts them as played. flushCount tags tokens and reports so that work from
 * before a flush is dropped.
 */
#include "foundation/tapi/providers/line_audio/line_audio.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace rvx::tapi {

using namespace rvx::wave;

// Progress is reported when the last byte of a write has been sent, not for every packet:
// the owner needs it to hand a buffer back, and a report per packet would wake the owner's
// event loop fifty times a second for nothing. The position is read directly.
struct LineAudio::OutState {
    core::PriorityInheritingMutex mutex;  // the sender pulls under it
    std::deque<char> queue;
    bool paused = false;
    bool failed = false;
    // Raised by each flush; pulled tokens and listener reports carry it, and sent ignores a token
    // whose count differs.
    std::uint64_t flushCount = 0;
    // played counts bytes confirmed sent, written the bytes queued, reported the last played total
    // given to the listener; flush sets all three to zero.
    std::uint64_t played = 0;
    std::uint64_t written = 0;
    std::uint64_t reported = 0;
    std::deque<std::uint64_t> writeEnds;  // where each write ends, in bytes since the flush
    std::shared_ptr<OutputListener> listener;
};

struct LineAudio::InState {
    core::PriorityInheritingMutex mutex;
    bool started = false;
    bool failed = false;
    std::uint64_t flushCount = 0;
    std::shared_ptr<InputListener> listener;
};

namespace {
template <typename Caps>
void fillCaps(Caps& caps, const std::string& name, const char* suffix) {
    const std::string full = name + " " + suffix;
    std::strncpy(caps.szPname, full.c_str(), MAXPNAMELEN - 1);
    caps.szPname[MAXPNAMELEN - 1] = '\0';
    caps.wChannels = 1;
}
}  // namespace

// ---- playback ----

template <typename State, typename Stream, typename Listener, typename Base>
MMRESULT LineAudio::openStream(const std::weak_ptr<LineAudio>& weak, std::shared_ptr<State> LineAudio::*slot,
                               const WAVEFORMATEX& format, std::shared_ptr<Listener> listener,
                               std::unique_ptr<Base>* stream) {
    auto line = weak.lock();
    // Checks run in this order, so a vanished line reports NODRIVER even for a bad format, and a
    // second open of one direction gets ALLOCATED.
    if (!line) return MMSYSERR_NODRIVER;
    if (!acceptsFormat(format)) return WAVERR_BADFORMAT;
    if (!line->inCall()) return MMSYSERR_NOTENABLED;  // no connected call to play into or hear
    std::lock_guard lock(line->mutex_);
    if ((*line).*slot) return MMSYSERR_ALLOCATED;
    // The slot stays taken until the stream is destroyed, even after the call ended, and the
    // stream's shared_ptr keeps the line alive meanwhile.
    auto st = std::make_shared<State>();
    st->listener = std::move(listener);
    (*line).*slot = st;
    *stream = std::make_unique<Stream>(line, st);
    return MMSYSERR_NOERROR;
}

class LineAudio::OutStream final : public OutputStream {
public:
    OutStream(std::shared_ptr<LineAudio> line, std::shared_ptr<OutState> st) : line_(std::move(line)), st_(std::move(st)) {}
    ~OutStream() override {
        std::lock_guard lock(line_->mutex_);
        // Frees the slot only if it still holds this stream's state, making the direction
        // available to the next open.
        if (line_->out_ == st_) line_->out_.reset();
    }
    void write(const char* data, std::size_t len) override {
        std::lock_guard lock(st_->mutex);
        // After the call ended, writes are dropped without any report.
        if (st_->failed) return;
        st_->queue.insert(st_->queue.end(), data, data + len);
        st_->written += len;
        // Ends are cumulative: writes of 320 and 480 bytes record 320 and 800.
        st_->writeEnds.push_back(st_->written);
    }
    void pause() override {
        std::lock_guard lock(st_->mutex);
        st_->paused = true;
    }
    void resume() override {
        std::lock_guard lock(st_->mutex);
        st_->paused = false;
    }
    void flush() override {
        std::lock_guard lock(st_->mutex);
        st_->queue.clear();
        ++st_->flushCount;
        // A frame pulled before this flush still carries the old count, so sent will not add it to
        // the new played total.
        st_->played = st_->written = st_->reported = 0;
        st_->writeEnds.clear();
    }
    std::uint64_t position() override {
        std::lock_guard lock(st_->mutex);
        return st_->played;
    }

private:
    std::shared_ptr<LineAudio> line_;
    std::shared_ptr<OutState> st_;
};

class LineAudio::OutDevice final : public OutputDevice {
public:
    explicit OutDevice(std::weak_ptr<LineAudio> line) : line_(std::move(line)) {}
    WAVEOUTCAPS caps() const override {
        WAVEOUTCAPS caps;
        if (auto line = line_.lock()) fillCaps(caps, line->name_, "wave/out");
        return caps;
    }
    bool supports(const WAVEFORMATEX& format) const override { return acceptsFormat(format); }
    MMRESULT open(const WAVEFORMATEX& format, std::shared_ptr<OutputListener> listener,
                  std::unique_ptr<OutputStream>* stream) override {
        return openStream<OutState, OutStream>(line_, &LineAudio::out_, format, std::move(listener), stream);
    }

private:
    std::weak_ptr<LineAudio> line_;
};

// ---- recording ----

class LineAudio::InStream final : public InputStream {
public:
    InStream(std::shared_ptr<LineAudio> line, std::shared_ptr<InState> st) : line_(std::move(line)), st_(std::move(st)) {}
    ~InStream() override {
        std::lock_guard lock(line_->mutex_);
        if (line_->in_ == st_) line_->in_.reset();
    }
    void start() override {
        std::lock_guard lock(st_->mutex);
        st_->started = true;
    }
    void stop() override {
        std::lock_guard lock(st_->mutex);
        st_->started = false;
    }
    void flush() override {
        std::lock_guard lock(st_->mutex);
        // Only the count changes; deliver passes the new count with each later capture.
        ++st_->flushCount;
    }

private:
    std::shared_ptr<LineAudio> line_;
    std::shared_ptr<InState> st_;
};

class LineAudio::InDevice final : public InputDevice {
public:
    explicit InDevice(std::weak_ptr<LineAudio> line) : line_(std::move(line)) {}
    WAVEINCAPS caps() const override {
        WAVEINCAPS caps;
        if (auto line = line_.lock()) fillCaps(caps, line->name_, "wave/in");
        return caps;
    }
    bool supports(const WAVEFORMATEX& format) const override { return acceptsFormat(format); }
    MMRESULT open(const WAVEFORMATEX& format, std::shared_ptr<InputListener> listener,
                  std::unique_ptr<InputStream>* stream) override {
        return openStream<InState, InStream>(line_, &LineAudio::in_, format, std::move(listener), stream);
    }

private:
    std::weak_ptr<LineAudio> line_;
};

// ---- the line ----

LineAudio::LineAudio(std::string lineName) : name_(std::move(lineName)) {}
LineAudio::~LineAudio() = default;

std::shared_ptr<OutputDevice> LineAudio::outputDevice() { return std::make_shared<OutDevice>(weak_from_this()); }
std::shared_ptr<InputDevice> LineAudio::inputDevice() { return std::make_shared<InDevice>(weak_from_this()); }

bool LineAudio::acceptsFormat(const WAVEFORMATEX& f) {
    // Both directions accept only 8000 Hz, 16-bit, mono plain PCM.
    return isPlainPcm(f) && f.nSamplesPerSec == 8000 && f.wBitsPerSample == 16 && f.nChannels == 1;
}

void LineAudio::callStarted() { inCall_ = true; }

void LineAudio::callEnded() {
    inCall_ = false;
    std::shared_ptr<OutState> out;
    std::shared_ptr<InState> in;
    {
        std::lock_guard lock(mutex_);
        out = out_;
        in = in_;
    }
    if (out) {
        std::unique_lock lock(out->mutex);
        if (!out->failed) {
            // The flag makes a second callEnded a no-op for this stream; the listener runs after
            // unlock, so it can call into the stream without blocking on this mutex.
            out->failed = true;
            out->queue.clear();
            const auto flushes = out->flushCount;
            const auto played = out->played;
            // Example: played 1000, last reported 640, so 1000 is reported before the failure.
            const bool unreported = played != out->reported;
            lock.unlock();
            // The position a failed stream keeps is the last one reported.
            if (unreported) out->listener->played(flushes, played);
            out->listener->failed(flushes);
        }
    }
    if (in) {
        std::unique_lock lock(in->mutex);
        if (!in->failed) {
            in->failed = true;
            const auto flushes = in->flushCount;
            lock.unlock();
            in->listener->failed(flushes);
        }
    }
}

LineAudio::Pulled LineAudio::pull(std::int16_t* frame, std::size_t samples) {
    Pulled p;
    // Zeroing first means every return hands the sender a full frame, silent where no bytes were
    // copied.
    std::fill(frame, frame + samples, 0);
    std::shared_ptr<OutState> out;
    {
        std::lock_guard lock(mutex_);
        out = out_;
    }
    // An empty token (no stream, zero bytes) makes sent do nothing.
    if (!out) return p;
    std::lock_guard lock(out->mutex);
    if (out->paused || out->failed) return p;
    // Only whole samples are taken: a 301-byte queue and 160 samples give min(301, 320) = 300.
    const std::size_t bytes = std::min(out->queue.size(), samples * 2) & ~std::size_t{1};
    auto* dst = reinterpret_cast<char*>(frame);
    std::copy_n(out->queue.begin(), bytes, dst);
    out->queue.erase(out->queue.begin(), out->queue.begin() + static_cast<std::ptrdiff_t>(bytes));
    if (out->queue.size() == 1) out->queue.clear();  // a stray odd byte can never make a sample
    // The token holds the state itself, so sent still works if the stream was closed in between.
    p.stream = out;
    p.flushCount = out->flushCount;
    p.bytes = bytes;
    return p;
}

void LineAudio::sent(const Pulled& p) {
    if (!p.stream || p.bytes == 0) return;
    auto out = std::static_pointer_cast<OutState>(p.stream);
    std::unique_lock lock(out->mutex);
    if (out->failed || out->flushCount != p.flushCount) return;
    out->played += p.bytes;
    // With ends 320 and 800, played 320 reports 320, 640 reports nothing, and 800 reports 800.
    if (out->writeEnds.empty() || out->writeEnds.front() > out->played) return;
    while (!out->writeEnds.empty() && out->writeEnds.front() <= out->played) out->writeEnds.pop_front();
    // reported is set under the lock, so callEnded only repeats a total the listener has not yet
    // had.
    const auto total = out->reported = out->played;
    lock.unlock();
    out->listener->played(p.flushCount, total);
}

void LineAudio::deliver(const std::int16_t* pcm, std::size_t samples) {
    std::shared_ptr<InState> in;
    {
        std::lock_guard lock(mutex_);
        in = in_;
    }
    if (!in) return;
    std::unique_lock lock(in->mutex);
    if (!in->started || in->failed) return;
    const auto flushes = in->flushCount;
    lock.unlock();
    // The listener is called outside the lock, with two bytes per sample.
    in->listener->captured(flushes, reinterpret_cast<const char*>(pcm), samples * 2);
}

}  // namespace rvx::tapi
