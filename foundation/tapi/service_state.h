// Inside the telephony service: the state it keeps (applications, open lines and phones,
// calls and their handles, asynchronous requests) and the helpers its parts share. The
// service is split by concern: service.cpp (devices, applications, start-up),
// service_delivery.cpp (message queues and request replies), service_lines.cpp,
// service_calls.cpp and service_phones.cpp (the functions of tapi.h for each).
#pragma once

#include "foundation/core/message_sink.h"
#include "foundation/core/scheduler.h"
#include "foundation/tapi/provider.h"
#include "foundation/tapi/tapi.h"

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rvx::tapi::detail {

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

struct CallState {
    DWORD callId = 0;
    DWORD device = 0;
    DWORD state = LINECALLSTATE_IDLE;
    DWORD detail = 0;
    CallData data;
    std::string dialled;
    std::vector<HCALL> handles;
    bool alive = true;
    // False until the device first reports a state: a call it is still setting up (after
    // lineMakeCall, before its dial tone) is idle only in name.
    bool reported = false;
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

// ---- helpers shared by the parts ----

std::string toLineText(const std::string& utf8, DWORD format);
bool validDialString(const std::string& s);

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

LONG fillVarString(VARSTRING* out, DWORD format, std::string bytes, LONG tooSmall);
std::string dwordBytes(DWORD v);
DWORD nowMs();
bool versionOk(DWORD v);

// lineInitialize / phoneInitialize; with `version` (the Ex forms) also the version and the
// initialisation parameters.
LONG initialize(DWORD* appOut, LINECALLBACK cb, DWORD* numDevs, bool phone, DWORD* version,
                LINEINITIALIZEEXPARAMS* params);
LONG negotiate(DWORD low, DWORD high, DWORD* version, LINEEXTENSIONID* ext, LONG incompatible, LONG invalPointer);
// The checks every query or opening of a device starts with: the application, the device
// id and (unless `version` is null) the versions.
LONG checkDevice(DWORD app, bool phone, DWORD dev, const DWORD* version, DWORD ext, Device*& d);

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
    ~Service();

    // ---- devices (service.cpp) ----
    void ensureLines();
    DWORD load(const std::string& path);
    DWORD add(std::unique_ptr<LineDevice> dev);
    Device* device(DWORD id) { return id < devices_.size() ? devices_[id].get() : nullptr; }
    Device* phoneDevice(DWORD phoneId) { return phoneId < phones_.size() ? device(phones_[phoneId]) : nullptr; }
    DWORD lineCount() const { return static_cast<DWORD>(devices_.size()); }
    DWORD phoneCount() const { return static_cast<DWORD>(phones_.size()); }
    const std::vector<std::string>& messages() const { return messages_; }

    // ---- applications (service.cpp) ----
    DWORD newApp(LINECALLBACK cb, bool phone);
    App* app(DWORD id, bool phone);
    void removeApp(DWORD id) { apps_.erase(id); }

    // ---- message delivery (service_delivery.cpp) ----
    void queue(DWORD appId, Msg m);
    void deliverOne(DWORD appId);
    // Queue a call message to one handle (or hold it while the call's creating request is
    // unanswered).
    void toHandle(CallHandle& c, DWORD msg, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);

    // ---- lines (service_lines.cpp) ----
    OpenLine* line(HLINE h) {
        auto it = lines_.find(h);
        return it == lines_.end() ? nullptr : &it->second;
    }
    HLINE openLine(DWORD appId, DWORD dev, DWORD_PTR inst, DWORD priv, DWORD media);
    void closeLine(HLINE h, bool dropCalls);

    // ---- calls (service_calls.cpp) ----
    CallHandle* handle(HCALL h) {
        auto it = handles_.find(h);
        return it == handles_.end() ? nullptr : &it->second;
    }
    CallPtr pub(const std::shared_ptr<CallState>& s);
    std::shared_ptr<CallState> newCall(DWORD dev);
    HCALL addHandle(const std::shared_ptr<CallState>& s, const OpenLine& l, DWORD privilege, bool announce);
    // Take a handle away. The last handle of a call that is not idle drops it (when asked);
    // a call without handles is released to its device.
    void removeHandle(HCALL h, bool dropIfLast);
    template <class F>
    void forHandles(CallState& s, F f) {
        const auto hs = s.handles;
        for (HCALL h : hs)
            if (auto* c = handle(h)) f(*c);
    }

    // ---- requests (service_delivery.cpp) ----
    std::shared_ptr<Request> newRequest(RequestKind kind, bool phone, DWORD appId);
    void complete(Request& r, LONG result);
    // Run one asynchronous request: the device's synchronous result, else the request id.
    LONG start(const std::shared_ptr<Request>& r, const std::function<LONG(Completion)>& issue);
    // A request that creates calls: the calls' messages wait for its reply; a successful
    // reply writes the new handles into the caller's holders just before it is delivered,
    // a failed one takes the handles back.
    void holdForReply(const std::shared_ptr<Request>& r,
                      const std::vector<std::pair<std::shared_ptr<CallState>, HCALL*>>& made);

    // ---- phones (service_phones.cpp) ----
    void phoneState(Device& d, DWORD state, DWORD detail);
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

inline Service& svc() { return Service::get(); }

}  // namespace rvx::tapi::detail
