// The telephony service: applications, open lines and phones, calls and their handles,
// asynchronous requests and the message queues that deliver everything to the
// applications' callbacks.
#include "foundation/core/message_sink.h"
#include "foundation/core/scheduler.h"
#include "foundation/tapi/provider.h"
#include "foundation/tapi/service_internal.h"
#include "foundation/tapi/tapi.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>

namespace rvx::tapi {
namespace detail {

namespace {

constexpr core::Duration kNoDelay{0};

// One message waiting for its application.
struct Msg {
    DWORD hDevice = 0;
    DWORD msg = 0;
    DWORD_PTR instance = 0;
    DWORD_PTR p1 = 0, p2 = 0, p3 = 0;
    std::function<void()> before;  // runs just before delivery (writes a call-handle holder)
};

struct App {
    DWORD id = 0;
    bool phone = false;
    LINECALLBACK callback;
    std::deque<Msg> queue;
    std::unique_ptr<core::MessageSink> window;
};

struct OpenLine {
    HLINE h = 0;
    DWORD app = 0;
    DWORD device = 0;
    DWORD_PTR instance = 0;
    DWORD privileges = 0;
    DWORD mediaModes = 0;
    DWORD lineStates = 0;
    DWORD addressStates = 0;
};

struct OpenPhone {
    HPHONE h = 0;
    DWORD app = 0;
    DWORD phone = 0;
    DWORD_PTR instance = 0;
    DWORD privilege = 0;
    DWORD phoneStates = 0;
};

struct CallHandle {
    HCALL h = 0;
    std::shared_ptr<CallState> call;
    HLINE line = 0;
    DWORD privilege = LINECALLPRIVILEGE_OWNER;
    DWORD digitModes = 0;
    DWORD mediaModes = 0;
    std::vector<LINEMONITORTONE> tones;
    bool announced = true;  // false until the first LINE_CALLSTATE told the privilege
};

struct PhoneState {
    DWORD handsetMode = PHONEHOOKSWITCHMODE_ONHOOK;
    DWORD speakerMode = PHONEHOOKSWITCHMODE_ONHOOK;
    DWORD handsetVolume = 0xFFFF, handsetGain = 0xFFFF;
    DWORD speakerVolume = 0xFFFF, speakerGain = 0xFFFF;
    DWORD ringMode = 0, ringVolume = 0;
    std::vector<DWORD> lamps;
    std::vector<char> display;  // rows*columns characters in the line's string format
};

struct Device;

}  // namespace

struct CallState {
    DWORD callId = 0;
    DWORD device = 0;
    DWORD state = LINECALLSTATE_IDLE;
    DWORD detail = 0;
    CallData data;
    std::string dialled;
    std::vector<HCALL> handles;
    bool alive = true;
    DWORD appSpecific = 0;
    // While the request that created the call has not been answered, its messages wait.
    DWORD pendingRequest = 0;
    std::vector<std::pair<DWORD, Msg>> held;  // (application, message)
    std::weak_ptr<Call> pub;
};

struct Request {
    DWORD id = 0;
    RequestKind kind = RequestKind::MakeCall;
    bool phone = false;
    DWORD app = 0;  // 0: internal, no reply is delivered
    bool done = false;
    // Bookkeeping at completion (before the reply is queued); may change the result.
    std::function<LONG(LONG)> onComplete;
    // Runs after the reply was queued (releases held call messages).
    std::function<void(LONG)> afterReply;
    std::function<void()> beforeDelivery;
};

namespace {

struct Device : LineSite {
    DWORD id = 0;
    std::unique_ptr<LineDevice> dev;
    std::optional<DWORD> phoneId;
    PhoneState phone;
    DWORD deviceId() const override { return id; }
    bool isOpen() const override;
    CallPtr offerCall(const CallData& data) override;
    void ring(DWORD ringMode) override;
    void closeLine() override;
    void phoneHookSwitchChanged(DWORD dev, DWORD mode) override;
};

std::string toLineText(const std::string& utf8, DWORD format) {
    if (format == STRINGFORMAT_UNICODE || format == STRINGFORMAT_DBCS) {
        const std::u16string w = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU16String();
        std::string out(reinterpret_cast<const char*>(w.data()), w.size() * 2);
        out.append(2, '\0');
        return out;
    }
    std::string out = utf8;
    out.push_back('\0');
    return out;
}

bool validDialString(const std::string& s) {
    static const std::string allowed = "0123456789*#ABCDabcd!PpTtWw@$?,;+-() .";
    return std::all_of(s.begin(), s.end(), [](char c) { return allowed.find(c) != std::string::npos; });
}

// Fill a variable-size structure: the fixed part `fixed` (whose size/offset pairs are
// filled here) and the variable parts, by the size rule of tapi.h.
template <class S>
struct VarPart {
    DWORD S::*size;
    DWORD S::*offset;
    std::string bytes;
};

template <class S>
LONG fillVar(S* out, S fixed, const std::vector<VarPart<S>>& parts, LONG tooSmall) {
    if (!out) return tooSmall == PHONEERR_STRUCTURETOOSMALL ? PHONEERR_INVALPOINTER : LINEERR_INVALPOINTER;
    DWORD needed = sizeof(S);
    for (const auto& p : parts)
        if (!p.bytes.empty()) needed += static_cast<DWORD>(p.bytes.size());
    const DWORD total = out->dwTotalSize;
    if (total < sizeof(S)) {
        if (total >= 3 * sizeof(DWORD)) out->dwNeededSize = needed;
        return tooSmall;
    }
    fixed.dwTotalSize = total;
    fixed.dwNeededSize = needed;
    fixed.dwUsedSize = sizeof(S);
    if (needed <= total) {
        DWORD offset = sizeof(S);
        for (const auto& p : parts) {
            if (p.bytes.empty()) continue;
            fixed.*(p.size) = static_cast<DWORD>(p.bytes.size());
            fixed.*(p.offset) = offset;
            std::memcpy(reinterpret_cast<char*>(out) + offset, p.bytes.data(), p.bytes.size());
            offset += static_cast<DWORD>(p.bytes.size());
        }
        fixed.dwUsedSize = needed;
    }
    std::memcpy(static_cast<void*>(out), &fixed, sizeof(S));
    return 0;
}

LONG fillVarString(VARSTRING* out, DWORD format, std::string bytes, LONG tooSmall) {
    VARSTRING v;
    v.dwStringFormat = format;
    return fillVar<VARSTRING>(out, v, {{&VARSTRING::dwStringSize, &VARSTRING::dwStringOffset, std::move(bytes)}},
                              tooSmall);
}

std::string dwordBytes(DWORD v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

DWORD nowMs() {
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(core::Scheduler::instance().now()).count());
}

bool versionOk(DWORD v) { return v >= TAPI_LOWEST_VERSION && v <= TAPI_CURRENT_VERSION; }

}  // namespace

class Service {
public:
    static Service& get() {
        if (!instance_) instance_.reset(new Service);
        return *instance_;
    }
    static void reset() {
        auto old = std::move(instance_);
        old.reset();
    }
    ~Service() {
        // Devices go last: they may still look at calls while they are destroyed.
        apps_.clear();
        handles_.clear();
        calls_.clear();
        devices_.clear();
    }

    // ---- devices ----
    void ensureLines() {
        if (linesReady_) return;
        load(defaultConfigurationPath());
    }
    DWORD load(const std::string& path) {
        // The old lines go with their openings and calls; the applications stay.
        while (!lines_.empty()) closeLine(lines_.begin()->first, true);
        openPhones_.clear();
        handles_.clear();
        calls_.clear();
        devices_.clear();
        phones_.clear();
        linesReady_ = true;
        auto cfg = readConfiguration(path);
        messages_ = cfg.messages;
        for (const auto& m : messages_) std::cerr << m << '\n';
        for (auto& l : cfg.lines) add(std::move(l));
        return static_cast<DWORD>(devices_.size());
    }
    DWORD add(std::unique_ptr<LineDevice> dev) {
        linesReady_ = true;
        auto d = std::make_unique<Device>();
        d->id = static_cast<DWORD>(devices_.size());
        d->dev = std::move(dev);
        const auto& caps = d->dev->caps();
        if (caps.phone) {
            d->phoneId = static_cast<DWORD>(phones_.size());
            phones_.push_back(d->id);
            d->phone.lamps.assign(caps.phone->numLamps, PHONELAMPMODE_OFF);
            const DWORD unit = caps.stringFormat == STRINGFORMAT_UNICODE ? 2 : 1;
            d->phone.display.assign(std::size_t(caps.phone->displayRows) * caps.phone->displayColumns * unit, '\0');
            for (std::size_t i = 0; i < d->phone.display.size(); i += unit) d->phone.display[i] = ' ';
        }
        Device* raw = d.get();
        devices_.push_back(std::move(d));
        raw->dev->attached(raw);
        return raw->id;
    }
    Device* device(DWORD id) { return id < devices_.size() ? devices_[id].get() : nullptr; }
    Device* phoneDevice(DWORD phoneId) { return phoneId < phones_.size() ? device(phones_[phoneId]) : nullptr; }
    DWORD lineCount() const { return static_cast<DWORD>(devices_.size()); }
    DWORD phoneCount() const { return static_cast<DWORD>(phones_.size()); }
    const std::vector<std::string>& messages() const { return messages_; }

    // ---- applications ----
    DWORD newApp(LINECALLBACK cb, bool phone) {
        auto a = std::make_unique<App>();
        a->id = nextHandle_++;
        a->phone = phone;
        a->callback = std::move(cb);
        const DWORD id = a->id;
        a->window = std::make_unique<core::MessageSink>([this, id](core::Message&) { deliverOne(id); });
        apps_[id] = std::move(a);
        return id;
    }
    App* app(DWORD id, bool phone) {
        auto it = apps_.find(id);
        return it != apps_.end() && it->second->phone == phone ? it->second.get() : nullptr;
    }
    void removeApp(DWORD id) { apps_.erase(id); }

    void queue(DWORD appId, Msg m) {
        auto it = apps_.find(appId);
        if (it == apps_.end()) return;
        it->second->queue.push_back(std::move(m));
        it->second->window->post(core::WM_USER);
    }
    void deliverOne(DWORD appId) {
        auto it = apps_.find(appId);
        if (it == apps_.end() || it->second->queue.empty()) return;
        Msg m = std::move(it->second->queue.front());
        it->second->queue.pop_front();
        auto cb = it->second->callback;  // the callback may shut the application down
        if (m.before) m.before();
        if (cb) cb(m.hDevice, m.msg, m.instance, m.p1, m.p2, m.p3);
    }

    // ---- lines ----
    OpenLine* line(HLINE h) {
        auto it = lines_.find(h);
        return it == lines_.end() ? nullptr : &it->second;
    }
    HLINE openLine(DWORD appId, DWORD dev, DWORD_PTR inst, DWORD priv, DWORD media) {
        OpenLine l;
        l.h = nextHandle_++;
        l.app = appId;
        l.device = dev;
        l.instance = inst;
        l.privileges = priv;
        l.mediaModes = media;
        const bool first = !devices_[dev]->isOpen();
        lines_[l.h] = l;
        if (first) devices_[dev]->dev->opened();
        return l.h;
    }
    void closeLine(HLINE h, bool dropCalls) {
        auto it = lines_.find(h);
        if (it == lines_.end()) return;
        const DWORD dev = it->second.device;
        std::vector<HCALL> mine;
        for (auto& [ch, c] : handles_)
            if (c.line == h) mine.push_back(ch);
        for (HCALL ch : mine) removeHandle(ch, dropCalls);
        lines_.erase(it);
        if (Device* d = device(dev); d && !d->isOpen()) d->dev->closed();
    }

    // ---- calls ----
    CallHandle* handle(HCALL h) {
        auto it = handles_.find(h);
        return it == handles_.end() ? nullptr : &it->second;
    }
    CallPtr pub(const std::shared_ptr<CallState>& s) {
        if (auto p = s->pub.lock()) return p;
        CallPtr p(new Call(s));
        s->pub = p;
        calls_[s->callId] = p;  // the service keeps the call while it has handles
        return p;
    }
    std::shared_ptr<CallState> newCall(DWORD dev) {
        auto s = std::make_shared<CallState>();
        s->callId = nextCallId_++;
        s->device = dev;
        return s;
    }
    HCALL addHandle(const std::shared_ptr<CallState>& s, const OpenLine& l, DWORD privilege, bool announce) {
        CallHandle c;
        c.h = nextHandle_++;
        c.call = s;
        c.line = l.h;
        c.privilege = privilege;
        c.announced = !announce;
        handles_[c.h] = c;
        s->handles.push_back(c.h);
        pub(s);
        return c.h;
    }
    // Take a handle away. The last handle of a call that is not idle drops it (when asked);
    // a call without handles is released to its device.
    void removeHandle(HCALL h, bool dropIfLast) {
        auto it = handles_.find(h);
        if (it == handles_.end()) return;
        auto s = it->second.call;
        handles_.erase(it);
        std::erase(s->handles, h);
        if (!s->handles.empty()) return;
        s->alive = false;
        CallPtr p = pub(s);
        Device* d = device(s->device);
        if (d && dropIfLast && s->state != LINECALLSTATE_IDLE) {
            auto r = newRequest(RequestKind::Drop, false, 0);
            d->dev->drop(p, Completion(r));
        }
        if (d) d->dev->released(p);
        calls_.erase(s->callId);
    }

    // Queue a call message to one handle (or hold it while the call's creating request is
    // unanswered).
    void toHandle(CallHandle& c, DWORD msg, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
        OpenLine* l = line(c.line);
        if (!l) return;
        Msg m{c.h, msg, l->instance, p1, p2, p3, {}};
        if (c.call->pendingRequest) {
            c.call->held.emplace_back(l->app, std::move(m));
            return;
        }
        queue(l->app, std::move(m));
    }
    template <class F>
    void forHandles(CallState& s, F f) {
        const auto hs = s.handles;
        for (HCALL h : hs)
            if (auto* c = handle(h)) f(*c);
    }

    // ---- requests ----
    std::shared_ptr<Request> newRequest(RequestKind kind, bool phone, DWORD appId) {
        auto r = std::make_shared<Request>();
        r->id = nextRequest_++;
        if (nextRequest_ > 0x7FFFFFF0u) nextRequest_ = 1;
        r->kind = kind;
        r->phone = phone;
        r->app = appId;
        return r;
    }
    void complete(Request& r, LONG result) {
        if (r.done) return;
        r.done = true;
        if (r.onComplete) result = r.onComplete(result);
        if (r.app) {
            Msg m{0, r.phone ? PHONE_REPLY : LINE_REPLY, 0, r.id, static_cast<DWORD_PTR>(static_cast<DWORD>(result)), 0,
                  r.beforeDelivery};
            queue(r.app, std::move(m));
        }
        if (r.afterReply) r.afterReply(result);
    }
    // Run one asynchronous request: the device's synchronous result, else the request id.
    LONG start(const std::shared_ptr<Request>& r, const std::function<LONG(Completion)>& issue) {
        const LONG rc = issue(Completion(r));
        if (rc < 0) {
            r->done = true;  // a later complete() is ignored
            return rc;
        }
        return static_cast<LONG>(r->id);
    }
    // A request that creates calls: the calls' messages wait for its reply; a successful
    // reply writes the new handles into the caller's holders just before it is delivered,
    // a failed one takes the handles back.
    void holdForReply(const std::shared_ptr<Request>& r,
                      const std::vector<std::pair<std::shared_ptr<CallState>, HCALL*>>& made) {
        std::vector<std::pair<HCALL, HCALL*>> writes;
        std::vector<std::weak_ptr<CallState>> calls;
        for (const auto& [s, holder] : made) {
            s->pendingRequest = r->id;
            writes.emplace_back(s->handles.front(), holder);
            calls.push_back(s);
        }
        Request* rp = r.get();
        r->onComplete = [this, rp, writes](LONG result) {
            if (result == 0)
                for (const auto& w : writes)
                    if (!handle(w.first)) result = LINEERR_CALLUNAVAIL;  // the line closed meanwhile
            if (result == 0)
                rp->beforeDelivery = [writes] {
                    for (const auto& [h, holder] : writes)
                        if (holder) *holder = h;
                };
            return result;
        };
        r->afterReply = [this, writes, calls](LONG result) {
            for (std::size_t i = 0; i < calls.size(); ++i) {
                auto s = calls[i].lock();
                if (!s) continue;
                s->pendingRequest = 0;
                auto held = std::move(s->held);
                s->held.clear();
                if (result == 0)
                    for (auto& [a, m] : held) queue(a, std::move(m));
                else
                    removeHandle(writes[i].first, true);
            }
        };
    }

    // ---- phone messages ----
    void phoneState(Device& d, DWORD state, DWORD detail) {
        for (auto& [h, p] : openPhones_)
            if (p.phone == *d.phoneId && (p.phoneStates & state))
                queue(p.app, Msg{p.h, PHONE_STATE, p.instance, state, detail, 0, {}});
    }
    OpenPhone* openPhone(HPHONE h) {
        auto it = openPhones_.find(h);
        return it == openPhones_.end() ? nullptr : &it->second;
    }

    std::map<DWORD, std::unique_ptr<App>> apps_;
    std::map<HLINE, OpenLine> lines_;
    std::map<HPHONE, OpenPhone> openPhones_;
    std::map<HCALL, CallHandle> handles_;
    std::map<DWORD, CallPtr> calls_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<DWORD> phones_;  // phone id -> line device id
    std::vector<std::string> messages_;
    bool linesReady_ = false;
    DWORD nextHandle_ = 0x10001;
    DWORD nextCallId_ = 1;
    DWORD nextRequest_ = 1;

private:
    Service() = default;
    static std::unique_ptr<Service> instance_;
};

std::unique_ptr<Service> Service::instance_;

namespace {

Service& svc() { return Service::get(); }

bool Device::isOpen() const {
    for (auto& [h, l] : svc().lines_)
        if (l.device == id) return true;
    return false;
}

CallPtr Device::offerCall(const CallData& data) {
    auto& s = svc();
    std::vector<OpenLine*> owners, monitors;
    for (auto& [h, l] : s.lines_) {
        if (l.device != id) continue;
        if (l.privileges & LINECALLPRIVILEGE_OWNER)
            owners.push_back(&l);
        else if (l.privileges & LINECALLPRIVILEGE_MONITOR)
            monitors.push_back(&l);
    }
    if (owners.empty() && monitors.empty()) return nullptr;
    auto call = s.newCall(id);
    call->data = data;
    call->state = LINECALLSTATE_OFFERING;
    call->detail = LINEOFFERINGMODE_ACTIVE;
    if (!owners.empty()) s.addHandle(call, *owners.front(), LINECALLPRIVILEGE_OWNER, true);
    for (auto* m : monitors) s.addHandle(call, *m, LINECALLPRIVILEGE_MONITOR, true);
    s.forHandles(*call, [&](CallHandle& c) {
        c.announced = true;
        s.toHandle(c, LINE_CALLSTATE, LINECALLSTATE_OFFERING, LINEOFFERINGMODE_ACTIVE, c.privilege);
    });
    return s.pub(call);
}

void Device::ring(DWORD ringMode) {
    auto& s = svc();
    for (auto& [h, l] : s.lines_)
        if (l.device == id && (l.lineStates & LINEDEVSTATE_RINGING))
            s.queue(l.app, Msg{l.h, LINE_LINEDEVSTATE, l.instance, LINEDEVSTATE_RINGING, ringMode, 0, {}});
}

void Device::closeLine() {
    auto& s = svc();
    std::vector<HLINE> open;
    for (auto& [h, l] : s.lines_)
        if (l.device == id) open.push_back(h);
    for (HLINE h : open) {
        const OpenLine l = s.lines_[h];
        s.queue(l.app, Msg{h, LINE_CLOSE, l.instance, 0, 0, 0, {}});
        s.closeLine(h, true);
    }
}

// A hook-switch device changed mode: one PHONE_STATE per device whose mode really changed.
void Device::phoneHookSwitchChanged(DWORD hookDev, DWORD mode) {
    if (!phoneId) return;
    if ((hookDev & PHONEHOOKSWITCHDEV_HANDSET) && phone.handsetMode != mode) {
        phone.handsetMode = mode;
        svc().phoneState(*this, PHONESTATE_HANDSETHOOKSWITCH, mode);
    }
    if ((hookDev & PHONEHOOKSWITCHDEV_SPEAKER) && phone.speakerMode != mode) {
        phone.speakerMode = mode;
        svc().phoneState(*this, PHONESTATE_SPEAKERHOOKSWITCH, mode);
    }
}

}  // namespace
}  // namespace detail

using detail::CallHandle;
using detail::Msg;
using detail::OpenLine;
using detail::Service;
using detail::svc;

// ---------------------------------------------------------------------------------------
// Completion and Call

DWORD Completion::requestId() const { return r_ ? r_->id : 0; }
RequestKind Completion::kind() const { return r_ ? r_->kind : RequestKind::MakeCall; }
bool Completion::completed() const { return !r_ || r_->done; }
void Completion::complete(LONG result) const {
    if (r_) svc().complete(*r_, result);
}

Call::Call(std::shared_ptr<detail::CallState> s) : s_(std::move(s)) {}
Call::~Call() = default;
DWORD Call::callId() const { return s_->callId; }
DWORD Call::lineDeviceId() const { return s_->device; }
DWORD Call::state() const { return s_->state; }
DWORD Call::stateDetail() const { return s_->detail; }
const CallData& Call::data() const { return s_->data; }
const std::string& Call::dialled() const { return s_->dialled; }
bool Call::alive() const { return s_->alive; }

DWORD Call::monitoredDigitModes() const {
    DWORD m = 0;
    svc().forHandles(*s_, [&](CallHandle& c) { m |= c.digitModes; });
    return m;
}
DWORD Call::monitoredMediaModes() const {
    DWORD m = 0;
    svc().forHandles(*s_, [&](CallHandle& c) { m |= c.mediaModes; });
    return m;
}
std::vector<LINEMONITORTONE> Call::monitoredTones() const {
    std::vector<LINEMONITORTONE> t;
    svc().forHandles(*s_, [&](CallHandle& c) { t.insert(t.end(), c.tones.begin(), c.tones.end()); });
    return t;
}

void Call::setState(DWORD state, DWORD detail) {
    if (!s_->alive || (state == s_->state && detail == s_->detail)) return;
    s_->state = state;
    s_->detail = detail;
    auto& s = svc();
    s.forHandles(*s_, [&](CallHandle& c) {
        const DWORD priv = c.announced ? 0 : c.privilege;
        c.announced = true;
        s.toHandle(c, LINE_CALLSTATE, state, detail, priv);
    });
}

void Call::updateData(const std::function<void(CallData&)>& change, DWORD infoStates) {
    if (change) change(s_->data);
    if (!s_->alive || !infoStates) return;
    svc().forHandles(*s_, [&](CallHandle& c) { svc().toHandle(c, LINE_CALLINFO, infoStates, 0, 0); });
}

void Call::digitReceived(char digit, DWORD mode) {
    if (!s_->alive) return;
    svc().forHandles(*s_, [&](CallHandle& c) {
        if (c.digitModes & mode)
            svc().toHandle(c, LINE_MONITORDIGITS, static_cast<unsigned char>(digit), mode, detail::nowMs());
    });
}

void Call::mediaDetected(DWORD mediaMode) {
    if (!s_->alive) return;
    svc().forHandles(*s_, [&](CallHandle& c) {
        if (c.mediaModes & mediaMode) svc().toHandle(c, LINE_MONITORMEDIA, mediaMode, 0, detail::nowMs());
    });
}

void Call::toneDetected(DWORD frequency) {
    if (!s_->alive) return;
    svc().forHandles(*s_, [&](CallHandle& c) {
        for (const auto& t : c.tones)
            if (t.dwFrequency1 == frequency) svc().toHandle(c, LINE_MONITORTONE, t.dwAppSpecific, 0, detail::nowMs());
    });
}

void Call::generateFinished(DWORD term) {
    if (!s_->alive) return;
    svc().forHandles(*s_, [&](CallHandle& c) {
        if (c.privilege & LINECALLPRIVILEGE_OWNER) svc().toHandle(c, LINE_GENERATE, term, 0, detail::nowMs());
    });
}

// ---------------------------------------------------------------------------------------
// LineDevice defaults

LONG LineDevice::dial(const CallPtr&, const std::string&, Completion) { return LINEERR_OPERATIONUNAVAIL; }
LONG LineDevice::hold(const CallPtr&, Completion) { return LINEERR_OPERATIONUNAVAIL; }
LONG LineDevice::unhold(const CallPtr&, Completion) { return LINEERR_OPERATIONUNAVAIL; }
LONG LineDevice::blindTransfer(const CallPtr&, const std::string&, Completion) { return LINEERR_OPERATIONUNAVAIL; }
LONG LineDevice::setupTransfer(const CallPtr&, const CallPtr&, Completion) { return LINEERR_OPERATIONUNAVAIL; }
LONG LineDevice::setupConference(const CallPtr&, const CallPtr&, const CallPtr&, DWORD, Completion) {
    return LINEERR_OPERATIONUNAVAIL;
}
LONG LineDevice::completeTransfer(const CallPtr&, const CallPtr&, const CallPtr&, DWORD, Completion) {
    return LINEERR_OPERATIONUNAVAIL;
}
LONG LineDevice::addToConference(const CallPtr&, const CallPtr&, Completion) { return LINEERR_OPERATIONUNAVAIL; }
LONG LineDevice::setCallParams(const CallPtr&, DWORD, DWORD, DWORD, Completion) { return LINEERR_OPERATIONUNAVAIL; }
LONG LineDevice::generateDigits(const CallPtr&, DWORD, const std::string&, DWORD) { return LINEERR_OPERATIONUNAVAIL; }
LONG LineDevice::phoneRequest(RequestKind, Completion done) {
    done.complete(0);
    return 0;
}
LONG LineDevice::setDevConfig(const std::uint8_t* data, std::size_t size) {
    config_.assign(data, data + size);
    return 0;
}

const char* requestKindName(RequestKind kind) {
    switch (kind) {
    case RequestKind::MakeCall: return "lineMakeCall";
    case RequestKind::Dial: return "lineDial";
    case RequestKind::Answer: return "lineAnswer";
    case RequestKind::Drop: return "lineDrop";
    case RequestKind::Hold: return "lineHold";
    case RequestKind::Unhold: return "lineUnhold";
    case RequestKind::BlindTransfer: return "lineBlindTransfer";
    case RequestKind::SetupTransfer: return "lineSetupTransfer";
    case RequestKind::SetupConference: return "lineSetupConference";
    case RequestKind::CompleteTransfer: return "lineCompleteTransfer";
    case RequestKind::AddToConference: return "lineAddToConference";
    case RequestKind::SetCallParams: return "lineSetCallParams";
    case RequestKind::PhoneHookSwitch: return "phoneSetHookSwitch";
    case RequestKind::PhoneVolume: return "phoneSetVolume";
    case RequestKind::PhoneGain: return "phoneSetGain";
    case RequestKind::PhoneRing: return "phoneSetRing";
    case RequestKind::PhoneLamp: return "phoneSetLamp";
    case RequestKind::PhoneDisplay: return "phoneSetDisplay";
    }
    return "?";
}

// ---------------------------------------------------------------------------------------
// Service set-up

DWORD loadConfiguration(const std::string& path) { return svc().load(path); }
DWORD addLine(std::unique_ptr<LineDevice> device) { return svc().add(std::move(device)); }
LineDevice* lineDevice(DWORD id) {
    auto* d = svc().device(id);
    return d ? d->dev.get() : nullptr;
}
DWORD lineCount() {
    svc().ensureLines();
    return svc().lineCount();
}
void resetService() { Service::reset(); }
const std::vector<std::string>& configurationMessages() { return svc().messages(); }

// ---------------------------------------------------------------------------------------
// Line functions

namespace {

using detail::Device;
using detail::VarPart;
using detail::fillVar;
using detail::fillVarString;
using detail::toLineText;

// lineInitialize / phoneInitialize; with `version` (the Ex forms) also the version and the
// initialisation parameters.
LONG initialize(DWORD* appOut, LINECALLBACK cb, DWORD* numDevs, bool phone, DWORD* version,
                LINEINITIALIZEEXPARAMS* params) {
    const LONG invalPointer = phone ? PHONEERR_INVALPOINTER : LINEERR_INVALPOINTER;
    const LONG invalParam = phone ? PHONEERR_INVALPARAM : LINEERR_INVALPARAM;
    if (!appOut || !numDevs) return invalPointer;
    if (version) {
        if (!params) return invalPointer;
        if (*version < TAPI_LOWEST_VERSION) return phone ? PHONEERR_INCOMPATIBLEAPIVERSION : LINEERR_INCOMPATIBLEAPIVERSION;
    }
    if (!cb) return invalParam;
    if (params) {
        if (params->dwTotalSize < sizeof(LINEINITIALIZEEXPARAMS))
            return phone ? PHONEERR_STRUCTURETOOSMALL : LINEERR_STRUCTURETOOSMALL;
        if (params->dwOptions != LINEINITIALIZEEXOPTION_USEHIDDENWINDOW) return invalParam;
    }
    auto& s = svc();
    s.ensureLines();
    *appOut = s.newApp(std::move(cb), phone);
    *numDevs = phone ? s.phoneCount() : s.lineCount();
    if (version) {
        *version = TAPI_CURRENT_VERSION;
        params->dwNeededSize = params->dwUsedSize = sizeof(LINEINITIALIZEEXPARAMS);
    }
    return 0;
}

LONG negotiate(DWORD low, DWORD high, DWORD* version, LINEEXTENSIONID* ext, LONG incompatible, LONG invalPointer) {
    if (!version) return invalPointer;
    if (low > high || high < TAPI_LOWEST_VERSION || low > TAPI_CURRENT_VERSION) return incompatible;
    *version = std::min(high, TAPI_CURRENT_VERSION);
    if (ext) *ext = LINEEXTENSIONID{};
    return 0;
}

// The checks every query or opening of a device starts with: the application, the device
// id and (unless `version` is null) the versions.
LONG checkDevice(DWORD app, bool phone, DWORD dev, const DWORD* version, DWORD ext, Device*& d) {
    auto& s = svc();
    if (!s.app(app, phone)) return phone ? PHONEERR_INVALAPPHANDLE : LINEERR_INVALAPPHANDLE;
    d = phone ? s.phoneDevice(dev) : s.device(dev);
    if (!d) return phone ? PHONEERR_BADDEVICEID : LINEERR_BADDEVICEID;
    if (version && !detail::versionOk(*version))
        return phone ? PHONEERR_INCOMPATIBLEAPIVERSION : LINEERR_INCOMPATIBLEAPIVERSION;
    if (version && ext) return phone ? PHONEERR_INCOMPATIBLEEXTVERSION : LINEERR_INCOMPATIBLEEXTVERSION;
    return 0;
}

struct CallArgs {
    CallHandle* handle = nullptr;
    Device* device = nullptr;
    CallPtr call;
};

// Look up a call handle for an operation that needs the owner privilege.
LONG ownedCall(HCALL h, CallArgs& out, bool needOwner = true) {
    auto& s = svc();
    out.handle = s.handle(h);
    if (!out.handle) return LINEERR_INVALCALLHANDLE;
    if (needOwner && !(out.handle->privilege & LINECALLPRIVILEGE_OWNER)) return LINEERR_NOTOWNER;
    out.device = s.device(out.handle->call->device);
    if (!out.device) return LINEERR_INVALCALLHANDLE;
    out.call = s.pub(out.handle->call);
    return 0;
}

DWORD appOfHandle(const CallHandle& c) {
    auto* l = svc().line(c.line);
    return l ? l->app : 0;
}

// One asynchronous request on an existing call.
LONG callRequest(HCALL h, RequestKind kind, const std::function<LONG(const CallArgs&)>& check,
                 const std::function<LONG(const CallArgs&, Completion)>& issue) {
    CallArgs a;
    if (LONG rc = ownedCall(h, a)) return rc;
    if (check)
        if (LONG rc = check(a)) return rc;
    auto r = svc().newRequest(kind, false, appOfHandle(*a.handle));
    return svc().start(r, [&](Completion c) { return issue(a, c); });
}

bool isActive(DWORD state) { return state != LINECALLSTATE_IDLE && state != LINECALLSTATE_DISCONNECTED; }

LONG checkParams(const LINECALLPARAMS* p, const LineDeviceCaps& caps) {
    if (!p) return 0;
    if (p->dwTotalSize < 112) return LINEERR_STRUCTURETOOSMALL;
    if (p->dwAddressMode == LINEADDRESSMODE_ADDRESSID && p->dwAddressID >= caps.addresses.size())
        return LINEERR_INVALADDRESSID;
    if (p->dwMediaMode && (p->dwMediaMode & ~caps.mediaModes)) return LINEERR_INVALMEDIAMODE;
    if (p->dwBearerMode && (p->dwBearerMode & ~caps.bearerModes)) return LINEERR_INVALBEARERMODE;
    return 0;
}

DWORD liveCalls(DWORD device) {
    DWORD n = 0;
    for (auto& [id, c] : svc().calls_)
        if (c->lineDeviceId() == device && c->state() != LINECALLSTATE_IDLE) ++n;
    return n;
}

// A new call on an open line, with one owner handle for the caller.
std::shared_ptr<detail::CallState> newOwnedCall(const OpenLine& l, const CallData& data) {
    auto& s = svc();
    auto st = s.newCall(l.device);
    st->data = data;
    s.addHandle(st, l, LINECALLPRIVILEGE_OWNER, false);
    return st;
}

CallData outgoingData(const LineDeviceCaps& caps, const LINECALLPARAMS* p) {
    CallData d;
    d.origin = LINECALLORIGIN_OUTBOUND;
    d.mediaMode = p && p->dwMediaMode ? p->dwMediaMode
                                      : (caps.mediaModes & (LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_DATAMODEM));
    d.bearerMode = p && p->dwBearerMode ? p->dwBearerMode : LINEBEARERMODE_VOICE;
    d.rate = p ? p->dwMaxRate : 0;
    if (p) {
        d.addressID = p->dwAddressMode == LINEADDRESSMODE_ADDRESSID ? p->dwAddressID : 0;
        d.dialParams = p->DialParams;
        d.callParamFlags = p->dwCallParamFlags;
    }
    return d;
}

}  // namespace

LONG lineInitializeExW(HLINEAPP* lphLineApp, HINSTANCE, LINECALLBACK cb, const char16_t*, DWORD* lpdwNumDevs,
                       DWORD* lpdwAPIVersion, LINEINITIALIZEEXPARAMS* params) {
    if (!lpdwAPIVersion) return LINEERR_INVALPOINTER;
    return initialize(lphLineApp, std::move(cb), lpdwNumDevs, false, lpdwAPIVersion, params);
}

LONG lineInitialize(HLINEAPP* lphLineApp, HINSTANCE, LINECALLBACK cb, const char*, DWORD* lpdwNumDevs) {
    return initialize(lphLineApp, std::move(cb), lpdwNumDevs, false, nullptr, nullptr);
}

LONG lineShutdown(HLINEAPP hLineApp) {
    auto& s = svc();
    if (!s.app(hLineApp, false)) return LINEERR_INVALAPPHANDLE;
    std::vector<HLINE> mine;
    for (auto& [h, l] : s.lines_)
        if (l.app == hLineApp) mine.push_back(h);
    for (HLINE h : mine) s.closeLine(h, true);
    s.removeApp(hLineApp);
    return 0;
}

LONG lineNegotiateAPIVersion(HLINEAPP app, DWORD dev, DWORD low, DWORD high, DWORD* version, LINEEXTENSIONID* ext) {
    Device* d = nullptr;
    if (LONG rc = checkDevice(app, false, dev, nullptr, 0, d)) return rc;
    return negotiate(low, high, version, ext, LINEERR_INCOMPATIBLEAPIVERSION, LINEERR_INVALPOINTER);
}

LONG lineGetDevCaps(HLINEAPP app, DWORD dev, DWORD version, DWORD ext, LINEDEVCAPS* out) {
    Device* d = nullptr;
    if (LONG rc = checkDevice(app, false, dev, &version, ext, d)) return rc;
    const auto& c = d->dev->caps();
    LINEDEVCAPS f;
    f.dwPermanentLineID = dev;
    f.dwStringFormat = c.stringFormat;
    f.dwAddressModes = LINEADDRESSMODE_ADDRESSID | LINEADDRESSMODE_DIALABLEADDR;
    f.dwNumAddresses = static_cast<DWORD>(c.addresses.size());
    f.dwBearerModes = c.bearerModes;
    f.dwMaxRate = c.maxRate;
    f.dwMediaModes = c.mediaModes;
    f.dwGenerateDigitModes = c.generateDigitModes;
    f.dwMonitorToneMaxNumFreq = c.monitorToneMaxNumFreq;
    f.dwMonitorToneMaxNumEntries = c.monitorToneMaxNumEntries;
    f.dwMonitorDigitModes = c.monitorDigitModes;
    f.dwDevCapFlags = LINEDEVCAPFLAGS_CLOSEDROP | LINEDEVCAPFLAGS_DIALDIALTONE;
    f.dwMaxNumActiveCalls = c.maxActiveCalls;
    f.dwAnswerMode = LINEANSWERMODE_NONE;
    f.dwRingModes = 1;
    f.dwLineStates = LINEDEVSTATE_RINGING | LINEDEVSTATE_OPEN | LINEDEVSTATE_CLOSE | LINEDEVSTATE_REINIT;
    f.DefaultDialParams.dwDigitDuration = 100;
    f.MaxDialParams.dwDigitDuration = 1000;
    f.MinDialParams.dwDigitDuration = 50;
    f.dwLineFeatures = LINEFEATURE_MAKECALL;
    std::string classes = "tapi/line";
    classes.push_back('\0');
    auto addClass = [&](const char* name) {
        classes += name;
        classes.push_back('\0');
    };
    if (c.waveIn) addClass("wave/in");
    if (c.waveOut) addClass("wave/out");
    if (c.phone) addClass("tapi/phone");
    if (!c.commDevice.empty()) addClass("comm/datamodem");
    classes.push_back('\0');
    std::vector<VarPart<LINEDEVCAPS>> parts;
    if (!c.providerInfo.empty())
        parts.push_back({&LINEDEVCAPS::dwProviderInfoSize, &LINEDEVCAPS::dwProviderInfoOffset,
                         toLineText(c.providerInfo, c.stringFormat)});
    if (!c.name.empty())
        parts.push_back({&LINEDEVCAPS::dwLineNameSize, &LINEDEVCAPS::dwLineNameOffset, toLineText(c.name, c.stringFormat)});
    parts.push_back({&LINEDEVCAPS::dwDeviceClassesSize, &LINEDEVCAPS::dwDeviceClassesOffset, classes});
    return fillVar(out, f, parts, LINEERR_STRUCTURETOOSMALL);
}

LONG lineGetAddressCaps(HLINEAPP app, DWORD dev, DWORD address, DWORD version, DWORD ext, LINEADDRESSCAPS* out) {
    Device* d = nullptr;
    if (LONG rc = checkDevice(app, false, dev, &version, ext, d)) return rc;
    const auto& c = d->dev->caps();
    if (address >= c.addresses.size()) return LINEERR_INVALADDRESSID;
    LINEADDRESSCAPS f;
    f.dwLineDeviceID = dev;
    f.dwAddressSharing = LINEADDRESSSHARING_PRIVATE;
    f.dwCallInfoStates = LINECALLINFOSTATE_CALLERID | LINECALLINFOSTATE_CALLEDID | LINECALLINFOSTATE_BEARERMODE |
                         LINECALLINFOSTATE_RATE | LINECALLINFOSTATE_MEDIAMODE | LINECALLINFOSTATE_DISPLAY |
                         LINECALLINFOSTATE_MONITORMODES;
    f.dwCallerIDFlags = c.callerIDFlags;
    f.dwCalledIDFlags = c.calledIDFlags;
    f.dwConnectedIDFlags = f.dwRedirectionIDFlags = f.dwRedirectingIDFlags = LINECALLPARTYID_UNAVAIL;
    f.dwCallStates = LINECALLSTATE_IDLE | LINECALLSTATE_OFFERING | LINECALLSTATE_DIALTONE | LINECALLSTATE_DIALING |
                     LINECALLSTATE_RINGBACK | LINECALLSTATE_BUSY | LINECALLSTATE_CONNECTED |
                     LINECALLSTATE_PROCEEDING | LINECALLSTATE_DISCONNECTED | LINECALLSTATE_ONHOLD;
    f.dwDialToneModes = LINEDIALTONEMODE_NORMAL;
    f.dwBusyModes = LINEBUSYMODE_UNKNOWN;
    f.dwDisconnectModes = LINEDISCONNECTMODE_NORMAL | LINEDISCONNECTMODE_BUSY | LINEDISCONNECTMODE_NOANSWER |
                          LINEDISCONNECTMODE_BADADDRESS | LINEDISCONNECTMODE_NODIALTONE |
                          LINEDISCONNECTMODE_UNAVAIL | LINEDISCONNECTMODE_UNKNOWN;
    f.dwMaxNumActiveCalls = c.maxActiveCalls;
    f.dwCallFeatures = c.callFeatures;
    f.dwTransferModes = c.transferModes;
    f.dwAddressFeatures = LINEFEATURE_MAKECALL;
    f.dwConnectedModes = LINECONNECTEDMODE_ACTIVE;
    f.dwOfferingModes = LINEOFFERINGMODE_ACTIVE;
    f.dwAvailableMediaModes = c.mediaModes;
    std::vector<VarPart<LINEADDRESSCAPS>> parts;
    if (!c.addresses[address].empty())
        parts.push_back({&LINEADDRESSCAPS::dwAddressSize, &LINEADDRESSCAPS::dwAddressOffset,
                         toLineText(c.addresses[address], c.stringFormat)});
    return fillVar(out, f, parts, LINEERR_STRUCTURETOOSMALL);
}

LONG lineGetID(HLINE hLine, DWORD address, HCALL hCall, DWORD select, VARSTRING* out, const char* cls) {
    auto& s = svc();
    if (!cls) return LINEERR_INVALPOINTER;
    Device* d = nullptr;
    switch (select) {
    case LINECALLSELECT_LINE:
    case LINECALLSELECT_ADDRESS: {
        OpenLine* l = s.line(hLine);
        if (!l) return LINEERR_INVALLINEHANDLE;
        d = s.device(l->device);
        if (select == LINECALLSELECT_ADDRESS && address >= d->dev->caps().addresses.size())
            return LINEERR_INVALADDRESSID;
        break;
    }
    case LINECALLSELECT_CALL: {
        CallHandle* c = s.handle(hCall);
        if (!c) return LINEERR_INVALCALLHANDLE;
        d = s.device(c->call->device);
        break;
    }
    default:
        return LINEERR_INVALCALLSELECT;
    }
    if (!d) return LINEERR_NODEVICE;
    const auto& c = d->dev->caps();
    const std::string name = cls;
    std::optional<DWORD> id;
    if (name == "tapi/line")
        id = d->id;
    else if (name == "tapi/phone")
        id = d->phoneId;
    else if (name == "wave/out")
        id = c.waveOut;
    else if (name == "wave/in")
        id = c.waveIn;
    else if ((name == "comm/datamodem" || name == "comm") && !c.commDevice.empty()) {
        // The port's handle, then its device name.
        const int fd = d->dev->commHandle();
        if (fd < 0) return LINEERR_OPERATIONFAILED;
        std::string data = detail::dwordBytes(static_cast<DWORD>(fd)) + c.commDevice;
        data.push_back('\0');
        return fillVarString(out, STRINGFORMAT_BINARY, data, LINEERR_STRUCTURETOOSMALL);
    }
    if (!id) return LINEERR_INVALDEVICECLASS;
    return fillVarString(out, STRINGFORMAT_BINARY, detail::dwordBytes(*id), LINEERR_STRUCTURETOOSMALL);
}

LONG lineOpen(HLINEAPP app, DWORD dev, HLINE* lphLine, DWORD version, DWORD ext, DWORD_PTR instance, DWORD privileges,
              DWORD mediaModes, const LINECALLPARAMS*) {
    auto& s = svc();
    Device* d = nullptr;
    if (LONG rc = checkDevice(app, false, dev, &version, ext, d)) return rc;
    if (!lphLine) return LINEERR_INVALPOINTER;
    const DWORD known = LINECALLPRIVILEGE_NONE | LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER;
    if (!privileges || (privileges & ~known) ||
        ((privileges & LINECALLPRIVILEGE_NONE) && privileges != LINECALLPRIVILEGE_NONE))
        return LINEERR_INVALPRIVSELECT;
    if (privileges & LINECALLPRIVILEGE_OWNER) {
        if (!mediaModes || (mediaModes & ~d->dev->caps().mediaModes)) return LINEERR_INVALMEDIAMODE;
    }
    *lphLine = s.openLine(app, dev, instance, privileges, mediaModes);
    return 0;
}

LONG lineClose(HLINE hLine) {
    auto& s = svc();
    if (!s.line(hLine)) return LINEERR_INVALLINEHANDLE;
    s.closeLine(hLine, true);
    return 0;
}

LONG lineSetStatusMessages(HLINE hLine, DWORD lineStates, DWORD addressStates) {
    OpenLine* l = svc().line(hLine);
    if (!l) return LINEERR_INVALLINEHANDLE;
    if (lineStates & ~0x01FFFFFFu) return LINEERR_INVALLINESTATE;
    if (addressStates & ~0x1FFu) return LINEERR_INVALADDRESSSTATE;
    l->lineStates = lineStates;
    l->addressStates = addressStates;
    return 0;
}

LONG lineMakeCall(HLINE hLine, HCALL* lphCall, const char* dest, DWORD, const LINECALLPARAMS* params) {
    auto& s = svc();
    OpenLine* l = s.line(hLine);
    if (!l) return LINEERR_INVALLINEHANDLE;
    if (!lphCall) return LINEERR_INVALPOINTER;
    Device* d = s.device(l->device);
    const auto& caps = d->dev->caps();
    if (LONG rc = checkParams(params, caps)) return rc;
    const std::string dial = dest ? dest : "";
    if (!detail::validDialString(dial)) return LINEERR_INVALADDRESS;
    if (caps.maxActiveCalls && liveCalls(d->id) >= caps.maxActiveCalls) return LINEERR_CALLUNAVAIL;
    CallData data = outgoingData(caps, params);
    data.displayableAddress = dial;
    auto st = newOwnedCall(*l, data);
    st->dialled = dial;
    const HCALL h = st->handles.front();
    auto r = s.newRequest(RequestKind::MakeCall, false, l->app);
    s.holdForReply(r, {{st, lphCall}});
    CallPtr call = s.pub(st);
    const LONG rc = s.start(r, [&](Completion c) { return d->dev->makeCall(call, dial, params, c); });
    if (rc < 0) {
        st->pendingRequest = 0;
        st->held.clear();
        s.removeHandle(h, false);
    }
    return rc;
}

LONG lineDial(HCALL hCall, const char* dest, DWORD) {
    if (!dest) return LINEERR_INVALPOINTER;
    const std::string dial = dest;
    return callRequest(
        hCall, RequestKind::Dial,
        [&](const CallArgs& a) -> LONG {
            if (!detail::validDialString(dial)) return LINEERR_INVALADDRESS;
            return isActive(a.call->state()) ? 0 : LINEERR_INVALCALLSTATE;
        },
        [&](const CallArgs& a, Completion c) {
            const LONG rc = a.device->dev->dial(a.call, dial, c);
            if (rc >= 0) a.handle->call->dialled += dial;
            return rc;
        });
}

LONG lineAnswer(HCALL hCall, const char*, DWORD) {
    return callRequest(
        hCall, RequestKind::Answer,
        [](const CallArgs& a) -> LONG {
            const DWORD st = a.call->state();
            return st == LINECALLSTATE_OFFERING || st == LINECALLSTATE_ACCEPTED ? 0 : LINEERR_INVALCALLSTATE;
        },
        [](const CallArgs& a, Completion c) { return a.device->dev->answer(a.call, c); });
}

LONG lineDrop(HCALL hCall, const char*, DWORD) {
    return callRequest(
        hCall, RequestKind::Drop,
        [](const CallArgs& a) -> LONG { return a.call->state() == LINECALLSTATE_IDLE ? LINEERR_INVALCALLSTATE : 0; },
        [](const CallArgs& a, Completion c) { return a.device->dev->drop(a.call, c); });
}

LONG lineDeallocateCall(HCALL hCall) {
    auto& s = svc();
    CallHandle* c = s.handle(hCall);
    if (!c) return LINEERR_INVALCALLHANDLE;
    if (c->call->handles.size() == 1 && c->call->state != LINECALLSTATE_IDLE && (c->privilege & LINECALLPRIVILEGE_OWNER))
        return LINEERR_INVALCALLSTATE;
    s.removeHandle(hCall, true);
    return 0;
}

LONG lineHold(HCALL hCall) {
    return callRequest(
        hCall, RequestKind::Hold,
        [](const CallArgs& a) -> LONG { return a.call->state() == LINECALLSTATE_CONNECTED ? 0 : LINEERR_INVALCALLSTATE; },
        [](const CallArgs& a, Completion c) { return a.device->dev->hold(a.call, c); });
}

LONG lineUnhold(HCALL hCall) {
    return callRequest(
        hCall, RequestKind::Unhold,
        [](const CallArgs& a) -> LONG { return a.call->state() == LINECALLSTATE_ONHOLD ? 0 : LINEERR_INVALCALLSTATE; },
        [](const CallArgs& a, Completion c) { return a.device->dev->unhold(a.call, c); });
}

LONG lineBlindTransfer(HCALL hCall, const char* dest, DWORD) {
    if (!dest) return LINEERR_INVALPOINTER;
    const std::string dial = dest;
    return callRequest(
        hCall, RequestKind::BlindTransfer,
        [&](const CallArgs& a) -> LONG {
            if (dial.empty() || !detail::validDialString(dial)) return LINEERR_INVALADDRESS;
            return isActive(a.call->state()) ? 0 : LINEERR_INVALCALLSTATE;
        },
        [&](const CallArgs& a, Completion c) { return a.device->dev->blindTransfer(a.call, dial, c); });
}

namespace {

// Requests that create new calls on the line of an existing one.
LONG creatingRequest(HCALL hCall, RequestKind kind, std::vector<HCALL*> holders,
                     const std::function<LONG(const CallArgs&)>& check,
                     const std::function<LONG(const CallArgs&, const std::vector<CallPtr>&, Completion)>& issue) {
    auto& s = svc();
    CallArgs a;
    if (LONG rc = ownedCall(hCall, a)) return rc;
    for (HCALL* h : holders)
        if (!h) return LINEERR_INVALPOINTER;
    if (check)
        if (LONG rc = check(a)) return rc;
    OpenLine* l = s.line(a.handle->line);
    if (!l) return LINEERR_INVALLINEHANDLE;
    std::vector<std::pair<std::shared_ptr<detail::CallState>, HCALL*>> made;
    std::vector<CallPtr> calls;
    CallData data = a.call->data();
    for (HCALL* h : holders) {
        auto st = newOwnedCall(*l, data);
        calls.push_back(s.pub(st));
        made.emplace_back(st, h);
    }
    auto r = s.newRequest(kind, false, l->app);
    s.holdForReply(r, made);
    const LONG rc = s.start(r, [&](Completion c) { return issue(a, calls, c); });
    if (rc < 0)
        for (auto& [st, h] : made) {
            st->pendingRequest = 0;
            st->held.clear();
            s.removeHandle(st->handles.front(), false);
        }
    return rc;
}

}  // namespace

LONG lineSetupTransfer(HCALL hCall, HCALL* consult, const LINECALLPARAMS*) {
    return creatingRequest(
        hCall, RequestKind::SetupTransfer, {consult},
        [](const CallArgs& a) -> LONG { return a.call->state() == LINECALLSTATE_CONNECTED ? 0 : LINEERR_INVALCALLSTATE; },
        [](const CallArgs& a, const std::vector<CallPtr>& made, Completion c) {
            return a.device->dev->setupTransfer(a.call, made[0], c);
        });
}

LONG lineSetupConference(HCALL hCall, HLINE, HCALL* conf, HCALL* consult, DWORD parties, const LINECALLPARAMS*) {
    if (!hCall) return LINEERR_INVALCALLHANDLE;  // conferences without a first call are not offered
    return creatingRequest(
        hCall, RequestKind::SetupConference, {conf, consult},
        [&](const CallArgs& a) -> LONG {
            if (parties < 2) return LINEERR_INVALPARAM;
            return a.call->state() == LINECALLSTATE_CONNECTED ? 0 : LINEERR_INVALCALLSTATE;
        },
        [&](const CallArgs& a, const std::vector<CallPtr>& made, Completion c) {
            return a.device->dev->setupConference(a.call, made[0], made[1], parties, c);
        });
}

LONG lineCompleteTransfer(HCALL hCall, HCALL hConsult, HCALL* conf, DWORD mode) {
    CallArgs consult;
    if (LONG rc = ownedCall(hConsult, consult)) return rc == LINEERR_INVALCALLHANDLE ? LINEERR_INVALCONSULTCALLHANDLE : rc;
    if (mode == LINETRANSFERMODE_CONFERENCE)
        return creatingRequest(hCall, RequestKind::CompleteTransfer, {conf}, nullptr,
                               [&](const CallArgs& a, const std::vector<CallPtr>& made, Completion c) {
                                   return a.device->dev->completeTransfer(a.call, consult.call, made[0], mode, c);
                               });
    if (mode != LINETRANSFERMODE_TRANSFER) return LINEERR_INVALTRANSFERMODE;
    return callRequest(hCall, RequestKind::CompleteTransfer, nullptr, [&](const CallArgs& a, Completion c) {
        return a.device->dev->completeTransfer(a.call, consult.call, nullptr, mode, c);
    });
}

LONG lineAddToConference(HCALL hConf, HCALL hConsult) {
    CallArgs consult;
    if (LONG rc = ownedCall(hConsult, consult)) return rc == LINEERR_INVALCALLHANDLE ? LINEERR_INVALCONSULTCALLHANDLE : rc;
    LONG rc = callRequest(hConf, RequestKind::AddToConference, nullptr, [&](const CallArgs& a, Completion c) {
        return a.device->dev->addToConference(a.call, consult.call, c);
    });
    return rc == LINEERR_INVALCALLHANDLE ? LINEERR_INVALCONFCALLHANDLE : rc;
}

LONG lineSetCallParams(HCALL hCall, DWORD bearer, DWORD minRate, DWORD maxRate, const LINEDIALPARAMS*) {
    return callRequest(
        hCall, RequestKind::SetCallParams,
        [&](const CallArgs& a) -> LONG {
            if (a.call->state() == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
            if (!bearer || (bearer & (bearer - 1))) return LINEERR_INVALBEARERMODE;
            if (bearer & ~a.device->dev->caps().bearerModes) return LINEERR_INVALBEARERMODE;
            if (minRate > maxRate) return LINEERR_INVALRATE;
            return 0;
        },
        [&](const CallArgs& a, Completion c) { return a.device->dev->setCallParams(a.call, bearer, minRate, maxRate, c); });
}

LONG lineGenerateDigits(HCALL hCall, DWORD mode, const char* digits, DWORD duration) {
    CallArgs a;
    if (LONG rc = ownedCall(hCall, a)) return rc;
    if (!isActive(a.call->state())) return LINEERR_INVALCALLSTATE;
    if (!digits) {  // cancels what is being sent
        a.call->generateFinished(LINEGENERATETERM_CANCEL);
        return 0;
    }
    if (mode != LINEDIGITMODE_PULSE && mode != LINEDIGITMODE_DTMF) return LINEERR_INVALDIGITMODE;
    if (!(mode & a.device->dev->caps().generateDigitModes)) return LINEERR_INVALDIGITMODE;
    const std::string d = digits;
    const std::string allowed = mode == LINEDIGITMODE_PULSE ? "0123456789" : "0123456789*#ABCDabcd!,";
    if (d.find_first_not_of(allowed) != std::string::npos) return LINEERR_INVALDIGITS;
    return a.device->dev->generateDigits(a.call, mode, d, duration);
}

LONG lineMonitorDigits(HCALL hCall, DWORD modes) {
    CallArgs a;
    if (LONG rc = ownedCall(hCall, a, false)) return rc;
    if (modes & ~a.device->dev->caps().monitorDigitModes) return LINEERR_INVALDIGITMODE;
    if (modes && a.call->state() == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
    a.handle->digitModes = modes;
    a.device->dev->monitoringChanged(a.call);
    return 0;
}

LONG lineMonitorMedia(HCALL hCall, DWORD modes) {
    CallArgs a;
    if (LONG rc = ownedCall(hCall, a, false)) return rc;
    if (modes & ~(a.device->dev->caps().mediaModes | LINEMEDIAMODE_UNKNOWN)) return LINEERR_INVALMEDIAMODE;
    if (modes && a.call->state() == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
    a.handle->mediaModes = modes;
    a.device->dev->monitoringChanged(a.call);
    return 0;
}

LONG lineMonitorTones(HCALL hCall, const LINEMONITORTONE* list, DWORD n) {
    CallArgs a;
    if (LONG rc = ownedCall(hCall, a, false)) return rc;
    if (n && !list) return LINEERR_INVALPOINTER;
    const auto& caps = a.device->dev->caps();
    if (n > caps.monitorToneMaxNumEntries) return LINEERR_INVALTONELIST;
    if (n && a.call->state() == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
    a.handle->tones.assign(list, list + (list ? n : 0));
    a.device->dev->monitoringChanged(a.call);
    return 0;
}

LONG lineGetCallInfo(HCALL hCall, LINECALLINFO* out) {
    auto& s = svc();
    CallHandle* c = s.handle(hCall);
    if (!c) return LINEERR_INVALCALLHANDLE;
    const auto& st = *c->call;
    Device* d = s.device(st.device);
    const DWORD fmt = d ? d->dev->caps().stringFormat : STRINGFORMAT_UNICODE;
    const CallData& cd = st.data;
    LINECALLINFO f;
    f.hLine = c->line;
    f.dwLineDeviceID = st.device;
    f.dwAddressID = cd.addressID;
    f.dwBearerMode = cd.bearerMode;
    f.dwRate = cd.rate;
    f.dwMediaMode = cd.mediaMode;
    f.dwAppSpecific = st.appSpecific;
    f.dwCallID = st.callId;
    f.dwCallParamFlags = cd.callParamFlags;
    f.dwCallStates = LINECALLSTATE_IDLE | LINECALLSTATE_OFFERING | LINECALLSTATE_DIALTONE | LINECALLSTATE_DIALING |
                     LINECALLSTATE_RINGBACK | LINECALLSTATE_BUSY | LINECALLSTATE_CONNECTED |
                     LINECALLSTATE_PROCEEDING | LINECALLSTATE_ONHOLD | LINECALLSTATE_DISCONNECTED;
    f.dwMonitorDigitModes = c->digitModes;
    f.dwMonitorMediaModes = c->mediaModes;
    f.DialParams = cd.dialParams;
    f.dwOrigin = cd.origin;
    f.dwReason = cd.reason;
    for (HCALL h : st.handles)
        if (auto* o = s.handle(h)) ((o->privilege & LINECALLPRIVILEGE_OWNER) ? f.dwNumOwners : f.dwNumMonitors)++;
    f.dwCallerIDFlags = cd.callerIDFlags;
    f.dwCalledIDFlags = cd.calledIDFlags;
    f.dwConnectedIDFlags = f.dwRedirectionIDFlags = f.dwRedirectingIDFlags = LINECALLPARTYID_UNAVAIL;
    using I = LINECALLINFO;
    std::vector<VarPart<I>> parts;
    auto text = [&](DWORD I::*size, DWORD I::*offset, const std::string& v) {
        if (!v.empty()) parts.push_back({size, offset, toLineText(v, fmt)});
    };
    text(&I::dwCallerIDSize, &I::dwCallerIDOffset, cd.callerID);
    text(&I::dwCallerIDNameSize, &I::dwCallerIDNameOffset, cd.callerIDName);
    text(&I::dwCalledIDSize, &I::dwCalledIDOffset, cd.calledID);
    text(&I::dwCalledIDNameSize, &I::dwCalledIDNameOffset, cd.calledIDName);
    text(&I::dwDisplayableAddressSize, &I::dwDisplayableAddressOffset, cd.displayableAddress);
    text(&I::dwCalledPartySize, &I::dwCalledPartyOffset, cd.calledParty);
    text(&I::dwCommentSize, &I::dwCommentOffset, cd.comment);
    text(&I::dwDisplaySize, &I::dwDisplayOffset, cd.display);
    if (!cd.userUserInfo.empty())
        parts.push_back({&I::dwUserUserInfoSize, &I::dwUserUserInfoOffset, cd.userUserInfo});
    return fillVar(out, f, parts, LINEERR_STRUCTURETOOSMALL);
}

namespace {

bool isConfigClass(const char* cls) {
    if (!cls) return true;
    const std::string c = cls;
    return c.empty() || c == "tapi/line" || c == "comm" || c == "comm/datamodem";
}

}  // namespace

LONG lineGetDevConfig(DWORD dev, VARSTRING* out, const char* cls) {
    svc().ensureLines();
    Device* d = svc().device(dev);
    if (!d) return LINEERR_BADDEVICEID;
    if (!isConfigClass(cls)) return LINEERR_INVALDEVICECLASS;
    const auto cfg = d->dev->devConfig();
    return fillVarString(out, STRINGFORMAT_BINARY, std::string(cfg.begin(), cfg.end()), LINEERR_STRUCTURETOOSMALL);
}

LONG lineSetDevConfig(DWORD dev, const void* data, DWORD size, const char* cls) {
    svc().ensureLines();
    Device* d = svc().device(dev);
    if (!d) return LINEERR_BADDEVICEID;
    if (!isConfigClass(cls)) return LINEERR_INVALDEVICECLASS;
    if (size && !data) return LINEERR_INVALPOINTER;
    return d->dev->setDevConfig(static_cast<const std::uint8_t*>(data), size);
}

LONG lineConfigDialog(DWORD dev, HWND owner, const char* cls) {
    svc().ensureLines();
    Device* d = svc().device(dev);
    if (!d) return LINEERR_BADDEVICEID;
    if (!isConfigClass(cls)) return LINEERR_INVALDEVICECLASS;
    return d->dev->configDialog(owner);
}

// ---------------------------------------------------------------------------------------
// Phone functions

namespace {

struct PhoneArgs {
    detail::OpenPhone* open = nullptr;
    Device* device = nullptr;
    const PhoneDeviceCaps* caps = nullptr;
};

LONG phoneArgs(HPHONE h, PhoneArgs& a, bool needOwner) {
    a.open = svc().openPhone(h);
    if (!a.open) return PHONEERR_INVALPHONEHANDLE;
    a.device = svc().phoneDevice(a.open->phone);
    if (!a.device || !a.device->dev->caps().phone) return PHONEERR_NODEVICE;
    a.caps = &*a.device->dev->caps().phone;
    if (needOwner && a.open->privilege != PHONEPRIVILEGE_OWNER) return PHONEERR_NOTOWNER;
    return 0;
}

// An asynchronous phone request: `apply` changes the phone's state once the line accepted
// the request and returns the PHONE_STATE to report (0 for none) and its detail.
LONG phoneRequest(HPHONE h, RequestKind kind, const std::function<LONG(const PhoneArgs&)>& check,
                  std::function<std::pair<DWORD, DWORD>(Device&)> apply) {
    PhoneArgs a;
    if (LONG rc = phoneArgs(h, a, true)) return rc;
    if (check)
        if (LONG rc = check(a)) return rc;
    auto& s = svc();
    auto r = s.newRequest(kind, true, a.open->app);
    const DWORD dev = a.device->id;
    r->afterReply = [apply, dev](LONG result) {
        Device* d = svc().device(dev);
        if (result != 0 || !d) return;
        auto [state, detail] = apply(*d);
        if (state) svc().phoneState(*d, state, detail);
    };
    return s.start(r, [&](Completion c) { return a.device->dev->phoneRequest(kind, c); });
}

DWORD* levelOf(detail::PhoneState& p, DWORD dev, bool volume) {
    if (dev == PHONEHOOKSWITCHDEV_HANDSET) return volume ? &p.handsetVolume : &p.handsetGain;
    if (dev == PHONEHOOKSWITCHDEV_SPEAKER) return volume ? &p.speakerVolume : &p.speakerGain;
    return nullptr;
}

bool singleBit(DWORD v) { return v && !(v & (v - 1)); }

}  // namespace

LONG phoneInitializeExW(HPHONEAPP* lphPhoneApp, HINSTANCE, PHONECALLBACK cb, const char16_t*, DWORD* lpdwNumDevs,
                        DWORD* lpdwAPIVersion, PHONEINITIALIZEEXPARAMS* params) {
    if (!lpdwAPIVersion) return PHONEERR_INVALPOINTER;
    return initialize(lphPhoneApp, std::move(cb), lpdwNumDevs, true, lpdwAPIVersion, params);
}

LONG phoneInitialize(HPHONEAPP* lphPhoneApp, HINSTANCE, PHONECALLBACK cb, const char*, DWORD* lpdwNumDevs) {
    return initialize(lphPhoneApp, std::move(cb), lpdwNumDevs, true, nullptr, nullptr);
}

LONG phoneShutdown(HPHONEAPP app) {
    auto& s = svc();
    if (!s.app(app, true)) return PHONEERR_INVALAPPHANDLE;
    std::erase_if(s.openPhones_, [&](const auto& p) { return p.second.app == app; });
    s.removeApp(app);
    return 0;
}

LONG phoneNegotiateAPIVersion(HPHONEAPP app, DWORD dev, DWORD low, DWORD high, DWORD* version, PHONEEXTENSIONID* ext) {
    Device* d = nullptr;
    if (LONG rc = checkDevice(app, true, dev, nullptr, 0, d)) return rc;
    return negotiate(low, high, version, ext, PHONEERR_INCOMPATIBLEAPIVERSION, PHONEERR_INVALPOINTER);
}

LONG phoneGetDevCaps(HPHONEAPP app, DWORD dev, DWORD version, DWORD ext, PHONECAPS* out) {
    Device* d = nullptr;
    if (LONG rc = checkDevice(app, true, dev, &version, ext, d)) return rc;
    const auto& lc = d->dev->caps();
    const auto& c = *lc.phone;
    PHONECAPS f;
    f.dwPermanentPhoneID = dev;
    f.dwStringFormat = lc.stringFormat;
    f.dwPhoneStates = PHONESTATE_DISPLAY | PHONESTATE_LAMP | PHONESTATE_RINGMODE | PHONESTATE_RINGVOLUME |
                      PHONESTATE_HANDSETHOOKSWITCH | PHONESTATE_HANDSETVOLUME | PHONESTATE_HANDSETGAIN |
                      PHONESTATE_SPEAKERHOOKSWITCH | PHONESTATE_SPEAKERVOLUME | PHONESTATE_SPEAKERGAIN;
    f.dwHookSwitchDevs = c.hookSwitchDevs;
    f.dwHandsetHookSwitchModes = f.dwSettableHandsetHookSwitchModes = f.dwMonitoredHandsetHookSwitchModes =
        c.handsetModes;
    f.dwSpeakerHookSwitchModes = f.dwSettableSpeakerHookSwitchModes = f.dwMonitoredSpeakerHookSwitchModes =
        c.speakerModes;
    f.dwVolumeFlags = c.volumeFlags;
    f.dwGainFlags = c.gainFlags;
    f.dwDisplayNumRows = c.displayRows;
    f.dwDisplayNumColumns = c.displayColumns;
    f.dwNumRingModes = c.numRingModes;
    f.dwNumButtonLamps = c.numLamps;
    std::vector<VarPart<PHONECAPS>> parts;
    if (!c.name.empty())
        parts.push_back({&PHONECAPS::dwPhoneNameSize, &PHONECAPS::dwPhoneNameOffset, toLineText(c.name, lc.stringFormat)});
    if (!lc.providerInfo.empty())
        parts.push_back({&PHONECAPS::dwProviderInfoSize, &PHONECAPS::dwProviderInfoOffset,
                         toLineText(lc.providerInfo, lc.stringFormat)});
    return fillVar(out, f, parts, PHONEERR_STRUCTURETOOSMALL);
}

LONG phoneOpen(HPHONEAPP app, DWORD dev, HPHONE* lphPhone, DWORD version, DWORD ext, DWORD_PTR instance,
               DWORD privilege) {
    auto& s = svc();
    Device* d = nullptr;
    if (LONG rc = checkDevice(app, true, dev, &version, ext, d)) return rc;
    if (!lphPhone) return PHONEERR_INVALPOINTER;
    if (privilege != PHONEPRIVILEGE_OWNER && privilege != PHONEPRIVILEGE_MONITOR) return PHONEERR_INVALPRIVILEGE;
    if (privilege == PHONEPRIVILEGE_OWNER)
        for (auto& [h, p] : s.openPhones_)
            if (p.phone == dev && p.privilege == PHONEPRIVILEGE_OWNER) return PHONEERR_INUSE;
    detail::OpenPhone p;
    p.h = s.nextHandle_++;
    p.app = app;
    p.phone = dev;
    p.instance = instance;
    p.privilege = privilege;
    s.openPhones_[p.h] = p;
    *lphPhone = p.h;
    return 0;
}

LONG phoneClose(HPHONE h) {
    auto& s = svc();
    if (!s.openPhone(h)) return PHONEERR_INVALPHONEHANDLE;
    s.openPhones_.erase(h);
    return 0;
}

LONG phoneSetStatusMessages(HPHONE h, DWORD states, DWORD, DWORD) {
    PhoneArgs a;
    if (LONG rc = phoneArgs(h, a, false)) return rc;
    if (states & ~0x00FFFFFFu) return PHONEERR_INVALPHONESTATE;
    a.open->phoneStates = states;
    return 0;
}

LONG phoneGetStatus(HPHONE h, PHONESTATUS* out) {
    PhoneArgs a;
    if (LONG rc = phoneArgs(h, a, false)) return rc;
    auto& p = a.device->phone;
    PHONESTATUS f;
    f.dwStatusFlags = PHONESTATUSFLAGS_CONNECTED;
    for (auto& [hh, o] : svc().openPhones_)
        if (o.phone == a.open->phone) (o.privilege == PHONEPRIVILEGE_OWNER ? f.dwNumOwners : f.dwNumMonitors)++;
    f.dwRingMode = p.ringMode;
    f.dwRingVolume = p.ringVolume;
    f.dwHandsetHookSwitchMode = p.handsetMode;
    f.dwHandsetVolume = p.handsetVolume;
    f.dwHandsetGain = p.handsetGain;
    f.dwSpeakerHookSwitchMode = p.speakerMode;
    f.dwSpeakerVolume = p.speakerVolume;
    f.dwSpeakerGain = p.speakerGain;
    std::vector<VarPart<PHONESTATUS>> parts;
    parts.push_back({&PHONESTATUS::dwDisplaySize, &PHONESTATUS::dwDisplayOffset,
                     std::string(p.display.begin(), p.display.end())});
    parts.push_back({&PHONESTATUS::dwLampModesSize, &PHONESTATUS::dwLampModesOffset,
                     std::string(reinterpret_cast<const char*>(p.lamps.data()), p.lamps.size() * sizeof(DWORD))});
    return fillVar(out, f, parts, PHONEERR_STRUCTURETOOSMALL);
}

LONG phoneSetHookSwitch(HPHONE h, DWORD devs, DWORD mode) {
    return phoneRequest(
        h, RequestKind::PhoneHookSwitch,
        [&](const PhoneArgs& a) -> LONG {
            if (!devs || (devs & ~a.caps->hookSwitchDevs)) return PHONEERR_INVALHOOKSWITCHDEV;
            if (!singleBit(mode)) return PHONEERR_INVALHOOKSWITCHMODE;
            if ((devs & PHONEHOOKSWITCHDEV_HANDSET) && !(mode & a.caps->handsetModes))
                return PHONEERR_INVALHOOKSWITCHMODE;
            if ((devs & PHONEHOOKSWITCHDEV_SPEAKER) && !(mode & a.caps->speakerModes))
                return PHONEERR_INVALHOOKSWITCHMODE;
            return 0;
        },
        [devs, mode](Device& d) {
            d.phoneHookSwitchChanged(devs, mode);
            return std::pair<DWORD, DWORD>{0, 0};
        });
}

LONG phoneGetHookSwitch(HPHONE h, DWORD* devs) {
    PhoneArgs a;
    if (LONG rc = phoneArgs(h, a, false)) return rc;
    if (!devs) return PHONEERR_INVALPOINTER;
    *devs = 0;
    if (a.device->phone.handsetMode != PHONEHOOKSWITCHMODE_ONHOOK) *devs |= PHONEHOOKSWITCHDEV_HANDSET;
    if (a.device->phone.speakerMode != PHONEHOOKSWITCHMODE_ONHOOK) *devs |= PHONEHOOKSWITCHDEV_SPEAKER;
    *devs &= a.caps->hookSwitchDevs;
    return 0;
}

namespace {

LONG setLevel(HPHONE h, DWORD dev, DWORD value, bool volume) {
    return phoneRequest(
        h, volume ? RequestKind::PhoneVolume : RequestKind::PhoneGain,
        [&](const PhoneArgs& a) -> LONG {
            if (!singleBit(dev) || !(dev & (volume ? a.caps->volumeFlags : a.caps->gainFlags)))
                return PHONEERR_INVALHOOKSWITCHDEV;
            return value > 0xFFFF ? PHONEERR_INVALPARAM : 0;
        },
        [dev, value, volume](Device& d) {
            DWORD& level = *levelOf(d.phone, dev, volume);
            if (level == value) return std::pair<DWORD, DWORD>{0, 0};
            level = value;
            const DWORD state = dev == PHONEHOOKSWITCHDEV_HANDSET
                                    ? (volume ? PHONESTATE_HANDSETVOLUME : PHONESTATE_HANDSETGAIN)
                                    : (volume ? PHONESTATE_SPEAKERVOLUME : PHONESTATE_SPEAKERGAIN);
            return std::pair<DWORD, DWORD>{state, 0};
        });
}

LONG getLevel(HPHONE h, DWORD dev, DWORD* out, bool volume) {
    PhoneArgs a;
    if (LONG rc = phoneArgs(h, a, false)) return rc;
    if (!out) return PHONEERR_INVALPOINTER;
    if (!singleBit(dev) || !(dev & a.caps->hookSwitchDevs) || !levelOf(a.device->phone, dev, volume))
        return PHONEERR_INVALHOOKSWITCHDEV;
    *out = *levelOf(a.device->phone, dev, volume);
    return 0;
}

}  // namespace

LONG phoneSetVolume(HPHONE h, DWORD dev, DWORD v) { return setLevel(h, dev, v, true); }
LONG phoneGetVolume(HPHONE h, DWORD dev, DWORD* v) { return getLevel(h, dev, v, true); }
LONG phoneSetGain(HPHONE h, DWORD dev, DWORD v) { return setLevel(h, dev, v, false); }
LONG phoneGetGain(HPHONE h, DWORD dev, DWORD* v) { return getLevel(h, dev, v, false); }

LONG phoneSetRing(HPHONE h, DWORD mode, DWORD volume) {
    return phoneRequest(
        h, RequestKind::PhoneRing,
        [&](const PhoneArgs& a) -> LONG {
            if (mode > a.caps->numRingModes) return PHONEERR_INVALRINGMODE;
            return volume > 0xFFFF ? PHONEERR_INVALPARAM : 0;
        },
        [mode, volume](Device& d) {
            const bool modeChanged = d.phone.ringMode != mode;
            const bool volumeChanged = d.phone.ringVolume != volume;
            d.phone.ringMode = mode;
            d.phone.ringVolume = volume;
            if (modeChanged) svc().phoneState(d, PHONESTATE_RINGMODE, mode);
            return std::pair<DWORD, DWORD>{volumeChanged ? PHONESTATE_RINGVOLUME : 0, 0};
        });
}

LONG phoneGetRing(HPHONE h, DWORD* mode, DWORD* volume) {
    PhoneArgs a;
    if (LONG rc = phoneArgs(h, a, false)) return rc;
    if (!mode || !volume) return PHONEERR_INVALPOINTER;
    *mode = a.device->phone.ringMode;
    *volume = a.device->phone.ringVolume;
    return 0;
}

LONG phoneSetLamp(HPHONE h, DWORD lamp, DWORD mode) {
    return phoneRequest(
        h, RequestKind::PhoneLamp,
        [&](const PhoneArgs& a) -> LONG {
            if (lamp >= a.caps->numLamps) return PHONEERR_INVALBUTTONLAMPID;
            return singleBit(mode) && mode <= PHONELAMPMODE_UNKNOWN ? 0 : PHONEERR_INVALLAMPMODE;
        },
        [lamp, mode](Device& d) {
            if (d.phone.lamps[lamp] == mode) return std::pair<DWORD, DWORD>{0, 0};
            d.phone.lamps[lamp] = mode;
            return std::pair<DWORD, DWORD>{PHONESTATE_LAMP, lamp};
        });
}

LONG phoneGetLamp(HPHONE h, DWORD lamp, DWORD* mode) {
    PhoneArgs a;
    if (LONG rc = phoneArgs(h, a, false)) return rc;
    if (!mode) return PHONEERR_INVALPOINTER;
    if (lamp >= a.caps->numLamps) return PHONEERR_INVALBUTTONLAMPID;
    *mode = a.device->phone.lamps[lamp];
    return 0;
}

LONG phoneSetDisplay(HPHONE h, DWORD row, DWORD column, const char* text, DWORD size) {
    if (size && !text) return PHONEERR_INVALPOINTER;
    std::string bytes(text ? text : "", size);
    return phoneRequest(
        h, RequestKind::PhoneDisplay,
        [&](const PhoneArgs& a) -> LONG {
            if (!a.caps->displayRows && !a.caps->displayColumns) return PHONEERR_OPERATIONUNAVAIL;
            return row > a.caps->displayRows || column > a.caps->displayColumns ? PHONEERR_INVALPARAM : 0;
        },
        [row, column, bytes](Device& d) {
            const auto& c = *d.dev->caps().phone;
            const std::size_t unit = d.dev->caps().stringFormat == STRINGFORMAT_UNICODE ? 2 : 1;
            const std::size_t at = (std::size_t(row) * c.displayColumns + column) * unit;
            auto& disp = d.phone.display;
            const auto before = disp;
            for (std::size_t i = 0; i < bytes.size() && at + i < disp.size(); ++i) disp[at + i] = bytes[i];
            return std::pair<DWORD, DWORD>{disp != before ? PHONESTATE_DISPLAY : 0, 0};
        });
}

LONG phoneGetDisplay(HPHONE h, VARSTRING* out) {
    PhoneArgs a;
    if (LONG rc = phoneArgs(h, a, false)) return rc;
    if (!a.caps->displayRows && !a.caps->displayColumns) return PHONEERR_OPERATIONUNAVAIL;
    const auto& disp = a.device->phone.display;
    return fillVarString(out, a.device->dev->caps().stringFormat, std::string(disp.begin(), disp.end()),
                         PHONEERR_STRUCTURETOOSMALL);
}

}  // namespace rvx::tapi
