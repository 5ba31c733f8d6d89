// The telephony service's calls: handles and their privileges, the device's reports about
// a call, and the call functions of tapi.h.
#include "foundation/tapi/service_state.h"

#include <algorithm>

namespace rvx::tapi {
namespace detail {

// Returns the public Call that wraps this state. While some holder still keeps that Call alive,
// the weak link gives the same object back. Otherwise a new Call is made and linked, and calls_
// records it under the call id. Any later pub() then finds it again until removeHandle erases that
// entry.
CallPtr Service::pub(const std::shared_ptr<CallState>& s) {
    if (auto p = s->pub.lock()) return p;
    CallPtr p(new Call(s));
    s->pub = p;
    calls_[s->callId] = p;  // the service keeps the call while it has handles
    return p;
}

// Call ids come from a counter that rises by one per call, so each new state gets the next id. It
// starts with no handles and is not yet in calls_; addHandle (through pub) puts it there.
std::shared_ptr<CallState> Service::newCall(DWORD dev) {
    auto s = std::make_shared<CallState>();
    s->callId = nextCallId_++;
    s->device = dev;
    return s;
}

// The handle is stored in handles_ and appended to the call's list. When announce is true, it
// starts as not announced, so the first LINE_CALLSTATE it gets carries its privilege (see
// setState). When announce is false, as newOwnedCall passes, it counts as announced from the start
// and its state messages carry 0.
HCALL Service::addHandle(const std::shared_ptr<CallState>& s, const OpenLine& l, DWORD privilege, bool announce) {
    CallHandle c;
    c.h = nextHandle_++;
    c.call = s;
    c.line = l.h;
    c.privilege = privilege;
    c.announced = !announce;
    handles_[c.h] = c;
    s->handles.push_back(c.h);
    // Registers the call in calls_ if it is not already there, so a call with handles is always
    // kept by the service.
    pub(s);
    return c.h;
}

// Take a handle away. The last handle of a call that is not idle drops it (when asked);
// a call without handles is released to its device.
void Service::removeHandle(HCALL h, bool dropIfLast) {
    // A handle not in handles_ is ignored, so removing a handle twice does nothing.
    auto it = handles_.find(h);
    if (it == handles_.end()) return;
    // The state is copied out before the map entry that owns this reference is erased.
    auto s = it->second.call;
    handles_.erase(it);
    std::erase(s->handles, h);
    if (!s->handles.empty()) return;
    // Marks the call dead before the device hears of it. From then on, setState and the other
    // device reports on this Call return at once.
    s->alive = false;
    // pub() makes a fresh Call if none was held, so the device always gets a usable object.
    CallPtr p = pub(s);
    Device* d = device(s->device);
    if (d && dropIfLast && s->state != LINECALLSTATE_IDLE) {
        // The drop request has app id 0, so complete() queues no LINE_REPLY for it; only
        // onComplete and afterReply, if any are set, would run.
        auto r = newRequest(RequestKind::Drop, false, 0);
        d->dev->drop(p, Completion(r));
    }
    // released() follows the drop whether or not a drop was issued.
    if (d) d->dev->released(p);
    // Only the service's entry goes; Call objects held elsewhere stay valid, with alive() false.
    calls_.erase(s->callId);
}

// A line on this device with the owner bit counts as an owner even if it also has the monitor bit.
// A line with neither bit gets no handle.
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
    // Returns null, and creates no call, when no open line would see it.
    if (owners.empty() && monitors.empty()) return nullptr;
    auto call = s.newCall(id);
    call->data = data;
    call->state = LINECALLSTATE_OFFERING;
    call->detail = LINEOFFERINGMODE_ACTIVE;
    // Only the first owner line in lines_ order gets an owner handle, while every monitor line
    // gets a monitor handle.
    if (!owners.empty()) s.addHandle(call, *owners.front(), LINECALLPRIVILEGE_OWNER, true);
    for (auto* m : monitors) s.addHandle(call, *m, LINECALLPRIVILEGE_MONITOR, true);
    // Every handle is marked announced here and gets its privilege in this first message, so a
    // later setState sends 0 for privilege.
    s.forHandles(*call, [&](CallHandle& c) {
        c.announced = true;
        s.toHandle(c, LINE_CALLSTATE, LINECALLSTATE_OFFERING, LINEOFFERINGMODE_ACTIVE, c.privilege);
    });
    return s.pub(call);
}

}  // namespace detail

using detail::CallHandle;
using detail::Device;
using detail::fillVar;
using detail::OpenLine;
using detail::svc;
using detail::toLineText;
using detail::VarPart;

Call::Call(std::shared_ptr<detail::CallState> s) : s_(std::move(s)) {}
Call::~Call() = default;
DWORD Call::callId() const { return s_->callId; }
DWORD Call::lineDeviceId() const { return s_->device; }
DWORD Call::state() const { return s_->state; }
DWORD Call::stateDetail() const { return s_->detail; }
const CallData& Call::data() const { return s_->data; }
const std::string& Call::dialled() const { return s_->dialled; }
// Turns false once the last handle is removed; the Call object can outlive that.
bool Call::alive() const { return s_->alive; }

// The union over all handles, e.g. one handle watching DTMF and another pulse yields both bits.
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
// Lists of all handles are concatenated, so the same tone can appear more than once.
std::vector<LINEMONITORTONE> Call::monitoredTones() const {
    std::vector<LINEMONITORTONE> t;
    svc().forHandles(*s_, [&](CallHandle& c) { t.insert(t.end(), c.tones.begin(), c.tones.end()); });
    return t;
}

void Call::setState(DWORD state, DWORD detail) {
    if (!s_->alive) return;
    // Set even when the state does not change. canDial uses it to tell a fresh idle call from one
    // the device has reported.
    s_->reported = true;
    // A repeated state and detail pair sends nothing.
    if (state == s_->state && detail == s_->detail) return;
    s_->state = state;
    s_->detail = detail;
    auto& s = svc();
    s.forHandles(*s_, [&](CallHandle& c) {
        // A handle that has not yet been announced gets its privilege with this message; after
        // that it gets 0.
        const DWORD priv = c.announced ? 0 : c.privilege;
        c.announced = true;
        s.toHandle(c, LINE_CALLSTATE, state, detail, priv);
    });
}

void Call::updateData(const std::function<void(CallData&)>& change, DWORD infoStates) {
    // The change applies even to a dead call; only the LINE_CALLINFO messages need a live call and
    // nonzero infoStates.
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
        // Each entry whose first frequency matches sends its own message with that entry's
        // app-specific value.
        for (const auto& t : c.tones)
            if (t.dwFrequency1 == frequency) svc().toHandle(c, LINE_MONITORTONE, t.dwAppSpecific, 0, detail::nowMs());
    });
}

void Call::generateFinished(DWORD term) {
    if (!s_->alive) return;
    svc().forHandles(*s_, [&](CallHandle& c) {
        // Only owner handles hear that generation ended.
        if (c.privilege & LINECALLPRIVILEGE_OWNER) svc().toHandle(c, LINE_GENERATE, term, 0, detail::nowMs());
    });
}

namespace {

// Filled by ownedCall. The handle and device pointers point into the service's own maps, and call
// holds the public Call.
struct CallArgs {
    CallHandle* handle = nullptr;
    Device* device = nullptr;
    CallPtr call;
};

// Look up a call handle for an operation that needs the owner privilege.
LONG ownedCall(HCALL h, CallArgs& out, bool needOwner = true) {
    // The checks run in order: unknown handle, missing owner privilege, then missing device. A
    // missing device is reported as an invalid call handle too. The monitoring functions pass
    // needOwner false so that monitor handles may use them.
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
    // Gives 0 when the handle's line has gone; a request made with app 0 gets no LINE_REPLY.
    auto* l = svc().line(c.line);
    return l ? l->app : 0;
}

// One asynchronous request on an existing call.
LONG callRequest(HCALL h, RequestKind kind, const std::function<LONG(const CallArgs&)>& check,
                 const std::function<LONG(const CallArgs&, Completion)>& issue) {
    // The order is: handle and owner check, the caller's state check, a new request, then issue.
    // start() returns the request id, or the issue's negative error with the request already
    // marked done.
    CallArgs a;
    if (LONG rc = ownedCall(h, a)) return rc;
    if (check)
        if (LONG rc = check(a)) return rc;
    auto r = svc().newRequest(kind, false, appOfHandle(*a.handle));
    // issue runs inside start(), so the reference capture of a is still valid.
    return svc().start(r, [&](Completion c) { return issue(a, c); });
}

bool isActive(DWORD state) { return state != LINECALLSTATE_IDLE && state != LINECALLSTATE_DISCONNECTED; }

// Dialling is for a live call, or for one the device is still setting up: a pick-up dials
// its empty string as soon as lineMakeCall is answered, which may be before the dial tone.
bool canDial(const detail::CallState& s) { return isActive(s.state) || (s.state == LINECALLSTATE_IDLE && !s.reported); }

LONG checkParams(const LINECALLPARAMS* p, const LineDeviceCaps& caps) {
    // Null params are allowed; callers then use the device's defaults.
    if (!p) return 0;
    // Sizes below 112 bytes are rejected before any field is read.
    if (p->dwTotalSize < 112) return LINEERR_STRUCTURETOOSMALL;
    if (p->dwAddressMode == LINEADDRESSMODE_ADDRESSID && p->dwAddressID >= caps.addresses.size())
        return LINEERR_INVALADDRESSID;
    // A zero mode means no choice; a nonzero one must lie within the caps. For example, a
    // data-modem request on a voice-only device gives LINEERR_INVALMEDIAMODE.
    if (p->dwMediaMode && (p->dwMediaMode & ~caps.mediaModes)) return LINEERR_INVALMEDIAMODE;
    if (p->dwBearerMode && (p->dwBearerMode & ~caps.bearerModes)) return LINEERR_INVALBEARERMODE;
    return 0;
}

// Counts only calls in calls_, which holds calls that have handles, and skips idle ones.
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
    // announce is false, so the caller's handle counts as already announced and its state messages
    // carry privilege 0.
    s.addHandle(st, l, LINECALLPRIVILEGE_OWNER, false);
    return st;
}

CallData outgoingData(const LineDeviceCaps& caps, const LINECALLPARAMS* p) {
    CallData d;
    d.origin = LINECALLORIGIN_OUTBOUND;
    // Without a chosen media mode, the call takes whichever of interactive voice and data modem
    // the device supports.
    d.mediaMode = p && p->dwMediaMode ? p->dwMediaMode
                                      : (caps.mediaModes & (LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_DATAMODEM));
    d.bearerMode = p && p->dwBearerMode ? p->dwBearerMode : LINEBEARERMODE_VOICE;
    d.rate = p ? p->dwMaxRate : 0;
    if (p) {
        // The address id is used only in address-id mode, otherwise it is 0.
        d.addressID = p->dwAddressMode == LINEADDRESSMODE_ADDRESSID ? p->dwAddressID : 0;
        d.dialParams = p->DialParams;
        d.callParamFlags = p->dwCallParamFlags;
    }
    return d;
}

}  // namespace

LONG lineMakeCall(HLINE hLine, HCALL* lphCall, const char* dest, DWORD, const LINECALLPARAMS* params) {
    auto& s = svc();
    OpenLine* l = s.line(hLine);
    if (!l) return LINEERR_INVALLINEHANDLE;
    if (!lphCall) return LINEERR_INVALPOINTER;
    Device* d = s.device(l->device);
    const auto& caps = d->dev->caps();
    if (LONG rc = checkParams(params, caps)) return rc;
    // A null destination becomes the empty string, which a pick-up dials once the call is
    // answered.
    const std::string dial = dest ? dest : "";
    if (!detail::validDialString(dial)) return LINEERR_INVALADDRESS;
    // A maxActiveCalls of 0 means no limit is checked.
    if (caps.maxActiveCalls && liveCalls(d->id) >= caps.maxActiveCalls) return LINEERR_CALLUNAVAIL;
    CallData data = outgoingData(caps, params);
    data.displayableAddress = dial;
    auto st = newOwnedCall(*l, data);
    st->dialled = dial;
    // newOwnedCall gave the state exactly one handle, so front() is the caller's.
    const HCALL h = st->handles.front();
    auto r = s.newRequest(RequestKind::MakeCall, false, l->app);
    // The HCALL is written to *lphCall only when the reply is delivered. Until then, the call's
    // messages are held so the application never sees a handle before its reply.
    s.holdForReply(r, {{st, lphCall}});
    CallPtr call = s.pub(st);
    const LONG rc = s.start(r, [&](Completion c) { return d->dev->makeCall(call, dial, params, c); });
    // On a synchronous failure, pending and held messages are cleared first, so nothing of this
    // call reaches the application. The handle is removed with dropIfLast false, so no drop is
    // issued; the device still gets released().
    if (rc < 0) {
        st->pendingRequest = 0;
        st->held.clear();
        s.removeHandle(h, false);
    }
    return rc;
}

LONG lineDial(HCALL hCall, const char* dest, DWORD) {
    // A null destination is rejected here, unlike lineMakeCall, where it means an empty dial.
    if (!dest) return LINEERR_INVALPOINTER;
    const std::string dial = dest;
    return callRequest(
        hCall, RequestKind::Dial,
        [&](const CallArgs& a) -> LONG {
            if (!detail::validDialString(dial)) return LINEERR_INVALADDRESS;
            return canDial(*a.handle->call) ? 0 : LINEERR_INVALCALLSTATE;
        },
        [&](const CallArgs& a, Completion c) {
            const LONG rc = a.device->dev->dial(a.call, dial, c);
            // The dialled text grows only when the device accepted the request, e.g. "555" then
            // "1234" gives "5551234".
            if (rc >= 0) a.handle->call->dialled += dial;
            return rc;
        });
}

LONG lineAnswer(HCALL hCall, const char*, DWORD) {
    return callRequest(
        hCall, RequestKind::Answer,
        [](const CallArgs& a) -> LONG {
            const DWORD st = a.call->state();
            // Only an offering or accepted call can be answered.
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
    // Refuses to take the last owner handle off a call that is not idle. A monitor handle, or one
    // handle among several, can be deallocated in any state.
    if (c->call->handles.size() == 1 && c->call->state != LINECALLSTATE_IDLE && (c->privilege & LINECALLPRIVILEGE_OWNER))
        return LINEERR_INVALCALLSTATE;
    // If this was the last handle of a non-idle call, which here can only be a monitor handle,
    // removeHandle drops the call.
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
            // Unlike lineDial, an empty destination is rejected.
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
    // Each holder gets one new owned call, made in holder order. issue receives the new calls in
    // that same order.
    auto& s = svc();
    CallArgs a;
    if (LONG rc = ownedCall(hCall, a)) return rc;
    // Every holder is checked for null before any call is made, so a bad pointer leaves nothing
    // behind.
    for (HCALL* h : holders)
        if (!h) return LINEERR_INVALPOINTER;
    if (check)
        if (LONG rc = check(a)) return rc;
    OpenLine* l = s.line(a.handle->line);
    if (!l) return LINEERR_INVALLINEHANDLE;
    std::vector<std::pair<std::shared_ptr<detail::CallState>, HCALL*>> made;
    std::vector<CallPtr> calls;
    // The new calls start with a copy of the existing call's data.
    CallData data = a.call->data();
    for (HCALL* h : holders) {
        auto st = newOwnedCall(*l, data);
        calls.push_back(s.pub(st));
        made.emplace_back(st, h);
    }
    auto r = s.newRequest(kind, false, l->app);
    s.holdForReply(r, made);
    const LONG rc = s.start(r, [&](Completion c) { return issue(a, calls, c); });
    // On a synchronous failure, each new call loses its pending and held messages and its handle,
    // without a drop request.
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
            // made[0] is the consult call created for the consult holder.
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
            // made[0] is the conference call and made[1] is the consult call, following the holder
            // order {conf, consult}.
            return a.device->dev->setupConference(a.call, made[0], made[1], parties, c);
        });
}

LONG lineCompleteTransfer(HCALL hCall, HCALL hConsult, HCALL* conf, DWORD mode) {
    CallArgs consult;
    // The consult handle must also have the owner privilege. Its invalid-handle error is reported
    // as an invalid consult handle, and the consult is checked before the mode.
    if (LONG rc = ownedCall(hConsult, consult)) return rc == LINEERR_INVALCALLHANDLE ? LINEERR_INVALCONSULTCALLHANDLE : rc;
    // Only conference mode creates a new call for conf; plain transfer passes no new call.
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
    // An invalid handle here can only come from hConf, since the consult already passed.
    return rc == LINEERR_INVALCALLHANDLE ? LINEERR_INVALCONFCALLHANDLE : rc;
}

LONG lineSetCallParams(HCALL hCall, DWORD bearer, DWORD minRate, DWORD maxRate, const LINEDIALPARAMS*) {
    return callRequest(
        hCall, RequestKind::SetCallParams,
        [&](const CallArgs& a) -> LONG {
            if (a.call->state() == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
            // Exactly one bearer bit must be set. For 0b0110, bearer - 1 is 0b0101 and the AND
            // gives 0b0100, which is nonzero, so the mode is rejected.
            if (!bearer || (bearer & (bearer - 1))) return LINEERR_INVALBEARERMODE;
            if (bearer & ~a.device->dev->caps().bearerModes) return LINEERR_INVALBEARERMODE;
            if (minRate > maxRate) return LINEERR_INVALRATE;
            return 0;
        },
        [&](const CallArgs& a, Completion c) { return a.device->dev->setCallParams(a.call, bearer, minRate, maxRate, c); });
}

// Unlike most call functions, this one is synchronous: the device's result is returned as is, with
// no request id.
LONG lineGenerateDigits(HCALL hCall, DWORD mode, const char* digits, DWORD duration) {
    CallArgs a;
    if (LONG rc = ownedCall(hCall, a)) return rc;
    if (!isActive(a.call->state())) return LINEERR_INVALCALLSTATE;
    if (!digits) {  // cancels what is being sent
        // Cancelling succeeds without checking the mode; owner handles hear
        // LINEGENERATETERM_CANCEL.
        a.call->generateFinished(LINEGENERATETERM_CANCEL);
        return 0;
    }
    // The mode must be exactly pulse or exactly DTMF; a combination of both is rejected.
    if (mode != LINEDIGITMODE_PULSE && mode != LINEDIGITMODE_DTMF) return LINEERR_INVALDIGITMODE;
    if (!(mode & a.device->dev->caps().generateDigitModes)) return LINEERR_INVALDIGITMODE;
    const std::string d = digits;
    const std::string allowed = mode == LINEDIGITMODE_PULSE ? "0123456789" : "0123456789*#ABCDabcd!,";
    // For example, "12#" is fine for DTMF but gives LINEERR_INVALDIGITS in pulse mode.
    if (d.find_first_not_of(allowed) != std::string::npos) return LINEERR_INVALDIGITS;
    return a.device->dev->generateDigits(a.call, mode, d, duration);
}

LONG lineMonitorDigits(HCALL hCall, DWORD modes) {
    CallArgs a;
    if (LONG rc = ownedCall(hCall, a, false)) return rc;
    if (modes & ~a.device->dev->caps().monitorDigitModes) return LINEERR_INVALDIGITMODE;
    // Turning monitoring off with 0 is allowed even on an idle call.
    if (modes && a.call->state() == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
    // Modes are stored per handle. The device is told so it can read the union through
    // monitoredDigitModes.
    a.handle->digitModes = modes;
    a.device->dev->monitoringChanged(a.call);
    return 0;
}

LONG lineMonitorMedia(HCALL hCall, DWORD modes) {
    CallArgs a;
    if (LONG rc = ownedCall(hCall, a, false)) return rc;
    // LINEMEDIAMODE_UNKNOWN is accepted even if the device does not list it.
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
    // n = 0 clears the handle's list; the list ? n : 0 term keeps a null list from being offset.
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
    // If the device is gone, text is written as Unicode.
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
    // The same fixed set of states is reported for every call, whatever the device.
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
    // Connected, redirection and redirecting ids are always reported as unavailable.
    f.dwConnectedIDFlags = f.dwRedirectionIDFlags = f.dwRedirectingIDFlags = LINECALLPARTYID_UNAVAIL;
    using I = LINECALLINFO;
    std::vector<VarPart<I>> parts;
    auto text = [&](DWORD I::*size, DWORD I::*offset, const std::string& v) {
        // Empty strings add no part, so their size and offset fields keep the values from the
        // LINECALLINFO constructor.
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

}  // namespace rvx::tapi
