// The wave service: handles, the caller's WAVEHDR queues and the notifications, over the
// devices of the registry.
//
// Everything here runs on the owner thread. Devices report through listeners that only
// post to the scheduler; the posted task finds the handle by its key (keys are never
// reused, so a report about a closed handle finds nothing) and drops reports that carry
// an old flush count.
#include "foundation/core/scheduler.h"
#include "foundation/wave/device.h"
#include "foundation/wave/registry_internal.h"
#include "foundation/wave/wave.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

namespace rvx::wave {

namespace {

using Key = std::uintptr_t;

// Keys start above 0x1000 and grow by 0x10, so the first handle is 0x1010 and the next 0x1020; a
// key is never zero and never handed out twice, and the handle given to the caller is this key
// cast to a pointer.
Key nextKey() {
    static Key next = 0x1000;
    next += 0x10;
    return next;
}

// What playback and recording handles share: the caller's sink and queue, the flush count.
struct HandleBase {
    Key key = 0;
    WAVEFORMATEX format;
    core::SinkRef sink;
    bool notify = false;
    // Bumped by every reset (and, for recording, every cut); a posted report carrying an older
    // count is dropped by liveOut and liveIn.
    std::uint64_t flushes = 0;
    // Set only by markFailed; from then on the stream is not touched again except to be destroyed
    // on close.
    bool failed = false;

    void post(UINT msg, WAVEHDR* hdr = nullptr) const {
        // With CALLBACK_NULL nothing is posted; wParam is the key the caller knows as its handle,
        // and lParam is 0 when no header is passed.
        if (notify) sink.post(msg, key, reinterpret_cast<std::intptr_t>(hdr));
    }
    // Hand a buffer back to the caller: no longer queued, done.
    void giveBack(WAVEHDR* hdr, UINT msg) const {
        // The flags change before the notice is posted, so the caller sees WHDR_DONE set and
        // WHDR_INQUEUE clear when it handles the notice.
        hdr->dwFlags = (hdr->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        post(msg, hdr);
    }
};

struct OutHandle : HandleBase {
    struct Queued {
        WAVEHDR* hdr;
        // Example: writing 320 bytes and then 160 gives ends 320 and 480; a report of 400 bytes
        // played completes only the first.
        std::uint64_t end;  // position at which the buffer's last byte has been played
    };
    std::unique_ptr<OutputStream> stream;
    std::deque<Queued> queue;
    std::uint64_t written = 0;  // since open or the last reset
    std::uint64_t played = 0;   // as last reported

    void completeDone() {
        // Buffers complete strictly in queue order; the loop stops at the first one not yet
        // played. A zero-length buffer has the same end as the one before it, so it completes
        // together with that one.
        while (!queue.empty() && queue.front().end <= played) {
            WAVEHDR* hdr = queue.front().hdr;
            queue.pop_front();
            giveBack(hdr, MM_WOM_DONE);
        }
    }
    // Gives back every queued buffer whatever has been played, in order; used by reset and by
    // markFailed.
    void returnAll() {
        while (!queue.empty()) {
            WAVEHDR* hdr = queue.front().hdr;
            queue.pop_front();
            giveBack(hdr, MM_WOM_DONE);
        }
    }
    bool busy() const { return !queue.empty(); }
};

struct InHandle : HandleBase {
    std::unique_ptr<InputStream> stream;
    std::deque<WAVEHDR*> queue;
    std::uint64_t recorded = 0;  // bytes stored into buffers since open or the last reset
    bool started = false;

    void returnFront() {
        WAVEHDR* hdr = queue.front();
        queue.pop_front();
        giveBack(hdr, MM_WIM_DATA);
    }
    void returnAll() {
        while (!queue.empty()) returnFront();
    }
    // Fills the front buffer after what it already holds and returns each one once it is full.
    // Example: 500 bytes with two 320-byte buffers queued: the first is filled and returned, the
    // second keeps 180. Bytes left over when no buffer is queued are not kept, nor counted in
    // recorded.
    void store(const std::vector<char>& data) {
        std::size_t off = 0;
        while (off < data.size() && !queue.empty()) {
            WAVEHDR* hdr = queue.front();
            const std::size_t n = std::min<std::size_t>(data.size() - off, hdr->dwBufferLength - hdr->dwBytesRecorded);
            std::memcpy(hdr->lpData + hdr->dwBytesRecorded, data.data() + off, n);
            hdr->dwBytesRecorded += static_cast<DWORD>(n);
            recorded += n;
            off += n;
            if (hdr->dwBytesRecorded >= hdr->dwBufferLength) returnFront();
        }
    }
    // Cut the stream: stop capturing and ignore whatever is still on its way.
    void cut() {
        // Bumping flushes after the stop and flush makes liveIn drop captured reports already
        // posted, and clearing started lets a later waveInStart start the stream again.
        stream->stop();
        stream->flush();
        ++flushes;
        started = false;
    }
    bool busy() const { return !queue.empty(); }
};

std::map<Key, std::unique_ptr<OutHandle>>& outHandles() {
    // Function-local statics, so the maps exist on first use, whatever the order in which globals
    // are set up.
    static std::map<Key, std::unique_ptr<OutHandle>> m;
    return m;
}

std::map<Key, std::unique_ptr<InHandle>>& inHandles() {
    static std::map<Key, std::unique_ptr<InHandle>> m;
    return m;
}

OutHandle* findOut(HWAVEOUT h) {
    // The caller's handle is turned back into a key; an unknown or closed handle gives nullptr,
    // which each entry point answers with MMSYSERR_INVALHANDLE.
    auto it = outHandles().find(reinterpret_cast<Key>(h));
    return it == outHandles().end() ? nullptr : it->second.get();
}

InHandle* findIn(HWAVEIN h) {
    auto it = inHandles().find(reinterpret_cast<Key>(h));
    return it == inHandles().end() ? nullptr : it->second.get();
}

OutHandle* liveOut(Key key, std::uint64_t flushes) {
    auto it = outHandles().find(key);
    // Used by posted tasks: nothing if the handle has closed, been reset since the report was
    // made, or failed.
    if (it == outHandles().end() || it->second->flushes != flushes || it->second->failed) return nullptr;
    return it->second.get();
}

InHandle* liveIn(Key key, std::uint64_t flushes) {
    auto it = inHandles().find(key);
    if (it == inHandles().end() || it->second->flushes != flushes || it->second->failed) return nullptr;
    return it->second.get();
}

// A device failed for good: the caller hears that it closed, then gets every queued
// buffer back; from then on the handle only resets, unprepares, answers its position
// and closes (without a second close notice).
template <typename Map>
void markFailed(Map& handles, Key key, UINT closeMsg) {
    auto it = handles.find(key);
    // A second failure report for the same handle, or one for a handle already closed, does
    // nothing, so the close notice goes out at most once.
    if (it == handles.end() || it->second->failed) return;
    it->second->failed = true;
    it->second->post(closeMsg);
    it->second->returnAll();
}

class OutListenerImpl final : public OutputListener {
public:
    explicit OutListenerImpl(Key key) : key_(key) {}
    void played(std::uint64_t flushCount, std::uint64_t totalPlayed) override {
        core::Scheduler::instance().post([key = key_, flushCount, totalPlayed] {
            if (OutHandle* h = liveOut(key, flushCount)) {
                // std::max keeps the count from going back when an earlier total is handled after
                // a later one.
                h->played = std::max(h->played, totalPlayed);
                h->completeDone();
            }
        });
    }
    void failed(std::uint64_t) override {
        // The flush count is ignored: a failure counts however many resets happened since it was
        // reported.
        core::Scheduler::instance().post([key = key_] { markFailed(outHandles(), key, MM_WOM_CLOSE); });
    }

private:
    Key key_;
};

class InListenerImpl final : public InputListener {
public:
    explicit InListenerImpl(Key key) : key_(key) {}
    void captured(std::uint64_t flushCount, const char* data, std::size_t len) override {
        // The bytes are copied into the task, because it runs later on the owner thread, after
        // this call has returned.
        core::Scheduler::instance().post([key = key_, flushCount, bytes = std::vector<char>(data, data + len)] {
            if (InHandle* h = liveIn(key, flushCount)) h->store(bytes);
        });
    }
    void failed(std::uint64_t) override {
        core::Scheduler::instance().post([key = key_] { markFailed(inHandles(), key, MM_WIM_CLOSE); });
    }

private:
    Key key_;
};

// Opens a stream on a device of the registry and makes its handle: the part both
// directions share.
template <typename Handle, typename Device, typename Listener, typename HandlePtr>
MMRESULT openHandle(HandlePtr* phandle, UINT deviceId, const WAVEFORMATEX* format, core::SinkRef callback,
                    DWORD flags, MMRESULT (*find)(UINT, std::shared_ptr<Device>*),
                    std::map<Key, std::unique_ptr<Handle>>& handles, UINT openMsg) {
    // Only the callback-type bits are taken; anything other than CALLBACK_NULL or CALLBACK_WINDOW
    // there is refused. Example: 0x10001 is CALLBACK_WINDOW with WAVE_FORMAT_QUERY and passes both
    // checks.
    const DWORD callbackType = flags & 0x70000;
    if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_WINDOW) return MMSYSERR_INVALFLAG;
    if (flags & ~(0x70000 | WAVE_FORMAT_QUERY)) return MMSYSERR_INVALFLAG;
    std::shared_ptr<Device> device;
    // A bad device number or a removed device returns the registry's error here, before the format
    // is looked at.
    if (const MMRESULT r = find(deviceId, &device)) return r;
    if (!format) return MMSYSERR_INVALPARAM;
    if (!isPlainPcm(*format) || !device->supports(*format)) return WAVERR_BADFORMAT;
    // The query returns before phandle is checked, so a format can be checked with a null phandle
    // and no stream is opened.
    if (flags & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
    if (!phandle) return MMSYSERR_INVALPARAM;

    auto h = std::make_unique<Handle>();
    // The key is made before the open so the listener can carry it; if the open fails, the handle
    // is dropped and its key is simply never used.
    h->key = nextKey();
    h->format = *format;
    h->sink = std::move(callback);
    h->notify = callbackType == CALLBACK_WINDOW;
    if (const MMRESULT r = device->open(*format, std::make_shared<Listener>(h->key), &h->stream)) return r;
    if (!h->stream) return MMSYSERR_ERROR;
    *phandle = reinterpret_cast<HandlePtr>(h->key);
    // The open notice is posted before the handle joins the map; notices reach the sink in the
    // order they are posted.
    h->post(openMsg);
    handles.emplace(h->key, std::move(h));
    return MMSYSERR_NOERROR;
}

// Closes a handle whose queue is empty: the stream goes, then the close notice.
template <typename Handle>
MMRESULT closeHandle(Handle* h, std::map<Key, std::unique_ptr<Handle>>& handles, UINT closeMsg) {
    if (!h) return MMSYSERR_INVALHANDLE;
    if (h->busy()) return WAVERR_STILLPLAYING;
    // Taking the handle out of the map first makes any report about it that is still queued find
    // nothing.
    auto node = handles.extract(h->key);
    node.mapped()->stream.reset();
    // A failed handle already sent its close notice in markFailed, so none is sent twice.
    if (!node.mapped()->failed) node.mapped()->post(closeMsg);
    return MMSYSERR_NOERROR;
}

bool badHeader(const WAVEHDR* hdr, UINT size) {
    // A null lpData is allowed only with a zero length.
    return !hdr || size < sizeof(WAVEHDR) || (!hdr->lpData && hdr->dwBufferLength > 0);
}

template <typename Handle>
MMRESULT prepare(Handle* h, WAVEHDR* hdr, UINT size) {
    if (!h) return MMSYSERR_INVALHANDLE;
    if (badHeader(hdr, size)) return MMSYSERR_INVALPARAM;
    // Only the flag is set; nothing is locked or copied.
    hdr->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

template <typename Handle>
MMRESULT unprepare(Handle* h, WAVEHDR* hdr, UINT size) {
    if (!h) return MMSYSERR_INVALHANDLE;
    if (!hdr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    // A buffer still queued cannot be unprepared; it must come back first (by completing, a reset
    // or a failure).
    if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    hdr->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// Checks before a buffer joins a queue; marks it queued.
MMRESULT enqueueHeader(const HandleBase* h, WAVEHDR* hdr, UINT size) {
    if (!h || h->failed) return MMSYSERR_INVALHANDLE;
    if (badHeader(hdr, size)) return MMSYSERR_INVALPARAM;
    if (!(hdr->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    // WHDR_DONE from an earlier use is cleared, so a buffer can be queued again once it has come
    // back.
    hdr->dwFlags = (hdr->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    return MMSYSERR_NOERROR;
}

MMRESULT fillPosition(const HandleBase& h, std::uint64_t bytes, MMTIME* time, UINT size) {
    if (!time || size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    switch (time->wType) {
    case TIME_MS:
        // Example: 8000 Hz mono 16-bit has 16000 bytes a second and a block of 2, so 4000 bytes is
        // 250 ms or 2000 samples.
        time->u.ms = static_cast<DWORD>(bytes * 1000 / h.format.nAvgBytesPerSec);
        break;
    case TIME_SAMPLES:
        time->u.sample = static_cast<DWORD>(bytes / h.format.nBlockAlign);
        break;
    default:
        // Any other requested type is answered in bytes, and wType is rewritten so the caller can
        // see what it got.
        time->wType = TIME_BYTES;
        time->u.cb = static_cast<DWORD>(bytes);
        break;
    }
    return MMSYSERR_NOERROR;
}

template <typename Caps>
MMRESULT getCaps(MMRESULT found, const Caps& caps, Caps* out, UINT size) {
    if (found) return found;
    if (!out) return MMSYSERR_INVALPARAM;
    Caps copy = caps;
    // The copy's name always ends in a NUL in its last slot, whatever the device filled in.
    copy.szPname[MAXPNAMELEN - 1] = '\0';
    // A caller that passes a smaller size gets only the leading part of the structure.
    std::memcpy(out, &copy, std::min<std::size_t>(size, sizeof(Caps)));
    return MMSYSERR_NOERROR;
}

}  // namespace

namespace detail {

void closeAllHandles() {
    // Clearing the maps destroys every handle and its stream without posting any close notice or
    // giving back queued buffers.
    outHandles().clear();
    inHandles().clear();
}

}  // namespace detail

// ---- playback ----

UINT waveOutGetNumDevs() { return detail::outputCount(); }

MMRESULT waveOutGetDevCaps(UINT deviceId, WAVEOUTCAPS* caps, UINT size) {
    std::shared_ptr<OutputDevice> device;
    const MMRESULT found = detail::findOutput(deviceId, &device);
    // The default-built caps are only a placeholder when the lookup failed; getCaps then returns
    // that failure.
    return getCaps(found, found ? WAVEOUTCAPS{} : device->caps(), caps, size);
}

MMRESULT waveOutOpen(HWAVEOUT* ph, UINT deviceId, const WAVEFORMATEX* format, core::SinkRef callback, std::uintptr_t,
                     DWORD flags) {
    // The instance argument is not used: notices carry only the handle and the header.
    return openHandle<OutHandle, OutputDevice, OutListenerImpl>(ph, deviceId, format, std::move(callback), flags, &detail::findOutput, outHandles(), MM_WOM_OPEN);
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* hdr, UINT size) { return prepare(findOut(hwo), hdr, size); }

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* hdr, UINT size) { return unprepare(findOut(hwo), hdr, size); }

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* hdr, UINT size) {
    OutHandle* h = findOut(hwo);
    if (const MMRESULT r = enqueueHeader(h, hdr, size)) return r;
    // written is counted before the push, so the buffer's end includes its own bytes.
    h->written += hdr->dwBufferLength;
    h->queue.push_back({hdr, h->written});
    if (hdr->dwBufferLength > 0) {
        h->stream->write(hdr->lpData, hdr->dwBufferLength);
    } else {
        // Nothing to play: done as soon as what was written before it is.
        core::Scheduler::instance().post([key = h->key, flushes = h->flushes] {
            if (OutHandle* live = liveOut(key, flushes)) live->completeDone();
        });
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPause(HWAVEOUT hwo) {
    OutHandle* h = findOut(hwo);
    if (!h || h->failed) return MMSYSERR_INVALHANDLE;
    // Pause and restart only drive the stream; the handle keeps no paused state of its own.
    h->stream->pause();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT hwo) {
    OutHandle* h = findOut(hwo);
    if (!h || h->failed) return MMSYSERR_INVALHANDLE;
    h->stream->resume();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
    OutHandle* h = findOut(hwo);
    if (!h) return MMSYSERR_INVALHANDLE;
    // A failed stream is not touched, but the flush count still goes up, so played reports and
    // zero-length checks already posted are dropped.
    if (!h->failed) h->stream->flush();
    ++h->flushes;
    h->written = 0;
    h->played = 0;
    h->returnAll();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetPosition(HWAVEOUT hwo, MMTIME* time, UINT size) {
    OutHandle* h = findOut(hwo);
    if (!h) return MMSYSERR_INVALHANDLE;
    // The stream's position is capped at what was written since the last reset; once the handle
    // has failed, the last reported count is used instead.
    const std::uint64_t bytes = h->failed ? h->played : std::min(h->stream->position(), h->written);
    return fillPosition(*h, bytes, time, size);
}

MMRESULT waveOutClose(HWAVEOUT h) { return closeHandle(findOut(h), outHandles(), MM_WOM_CLOSE); }

// ---- recording ----

UINT waveInGetNumDevs() { return detail::inputCount(); }

MMRESULT waveInGetDevCaps(UINT deviceId, WAVEINCAPS* caps, UINT size) {
    std::shared_ptr<InputDevice> device;
    const MMRESULT found = detail::findInput(deviceId, &device);
    return getCaps(found, found ? WAVEINCAPS{} : device->caps(), caps, size);
}

MMRESULT waveInOpen(HWAVEIN* ph, UINT deviceId, const WAVEFORMATEX* format, core::SinkRef callback, std::uintptr_t,
                     DWORD flags) {
    return openHandle<InHandle, InputDevice, InListenerImpl>(ph, deviceId, format, std::move(callback), flags, &detail::findInput, inHandles(), MM_WIM_OPEN);
}

MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* hdr, UINT size) { return prepare(findIn(hwi), hdr, size); }

MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* hdr, UINT size) { return unprepare(findIn(hwi), hdr, size); }

MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* hdr, UINT size) {
    InHandle* h = findIn(hwi);
    // Zero-length recording buffers are refused, and this is checked before the handle; the other
    // checks are left to enqueueHeader.
    if (hdr && size >= sizeof(WAVEHDR) && hdr->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    if (const MMRESULT r = enqueueHeader(h, hdr, size)) return r;
    // A buffer being queued again starts empty.
    hdr->dwBytesRecorded = 0;
    h->queue.push_back(hdr);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInStart(HWAVEIN hwi) {
    InHandle* h = findIn(hwi);
    if (!h || h->failed) return MMSYSERR_INVALHANDLE;
    // Starting twice does not start the stream twice.
    if (!h->started) h->stream->start();
    h->started = true;
    return MMSYSERR_NOERROR;
}

MMRESULT waveInStop(HWAVEIN hwi) {
    InHandle* h = findIn(hwi);
    if (!h || h->failed) return MMSYSERR_INVALHANDLE;
    if (!h->started) return MMSYSERR_NOERROR;
    // Cutting drops captured bytes still on their way, so none reach a buffer after the stop.
    h->cut();
    // A partly filled buffer comes back with what it holds; empty ones stay queued.
    if (!h->queue.empty() && h->queue.front()->dwBytesRecorded > 0) h->returnFront();
    return MMSYSERR_NOERROR;
}

MMRESULT waveInReset(HWAVEIN hwi) {
    InHandle* h = findIn(hwi);
    if (!h) return MMSYSERR_INVALHANDLE;
    // A stream not yet started is still cut, which also bumps the flush count; a failed one is
    // left alone.
    if (!h->failed) h->cut();
    h->recorded = 0;
    h->returnAll();
    return MMSYSERR_NOERROR;
}

MMRESULT waveInGetPosition(HWAVEIN hwi, MMTIME* time, UINT size) {
    InHandle* h = findIn(hwi);
    if (!h) return MMSYSERR_INVALHANDLE;
    // The position counts bytes stored into the caller's buffers, not bytes the device captured.
    return fillPosition(*h, h->recorded, time, size);
}

// Refused with WAVERR_STILLPLAYING while any buffer is queued; a reset first gives them all back.
MMRESULT waveInClose(HWAVEIN h) { return closeHandle(findIn(h), inHandles(), MM_WIM_CLOSE); }

}  // namespace rvx::wave
