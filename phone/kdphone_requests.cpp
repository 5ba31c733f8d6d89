// KDPhone asynchronous requests: registration with a deadline, replies finished by kind,
// and the request timer that checks deadlines every 150 ms.
#include "phone/kdphone.h"

#include "phone/kdphone_errors.h"
#include "phone/kdphone_internal.h"

#include "foundation/core/ui_services.h"

#include <algorithm>

namespace rvx {

using namespace tapi;

// ---------------------------------------------------------------------------------------
// TKDTimer

TKDTimer::TKDTimer(KDPhone& owner)
    : owner_(owner), window_(std::make_unique<core::MessageSink>([this](core::Message& m) { WindowProc(m); })) {}

// The timer is stopped while the message sink still exists; only then is the sink destroyed.
TKDTimer::~TKDTimer() {
    Enable(false);
    window_.reset();
}

// Does nothing when the state does not change. The timer is set only when Interval is non-zero and
// OnTick is assigned. Otherwise, or when setting fails (reported to the owner as a -50 line
// error), enabled_ stays true with no timer running, and a further Enable(true) does nothing until
// Enable(false).
void TKDTimer::Enable(bool flag) {
    if (flag == enabled_) return;
    enabled_ = flag;
    window_->killTimer(1);
    if (flag && Interval != 0 && OnTick) {
        if (!window_->setTimer(1, Interval)) owner_.RaiseLineState(lsError, -50);
    }
}

// Only timer messages run OnTick, on a copy as fire() does, so a handler may reassign it. Any
// exception is reported and not passed back into the message loop.
void TKDTimer::WindowProc(core::Message& m) {
    if (m.msg != core::WM_TIMER) return;
    try {
        if (OnTick) {
            auto tick = OnTick;
            tick();
        }
    } catch (...) {
        core::reportException(std::current_exception());
    }
}

// ---------------------------------------------------------------------------------------
// Pending requests

void KDPhone::Register(DWORD call, LONG requestID, int extraMs, std::unique_ptr<DWORD> holder,
                       std::uintptr_t userValue, TRequestKind kind, core::MessageSink* window) {
    // Records an issued request whose deadline is now plus timeOut_ plus extraMs; for example,
    // 5000 + 2000 gives 7 seconds. The record takes over holder, where the service writes a new
    // call handle, and keeps a reference to window so later code can test whether the window still
    // exists. Registering asks the timer to run until the list is empty.
    TPendingRequest r;
    r.requestID = static_cast<DWORD>(requestID);
    r.deadline = core::Scheduler::instance().now() + core::ms(static_cast<std::int64_t>(timeOut_) + extraMs);
    r.call = call;
    r.kind = kind;
    r.userValue = userValue;
    r.holder = std::move(holder);
    r.window = window;
    if (window) r.windowRef = window->ref();
    pending_.push_back(std::move(r));
    timer_->Enable(true);
}

// True when any pending request was issued for this call handle.
bool KDPhone::RequestPending(int callHandle) const {
    const auto h = static_cast<DWORD>(callHandle);
    return std::any_of(pending_.begin(), pending_.end(), [h](const TPendingRequest& r) { return r.call == h; });
}

// Moving the holder to orphanHolders_ keeps that memory alive after the record is gone.
void KDPhone::FinishOrphan(TPendingRequest& r) {
    // The service may still write the new call's handle into the holder.
    if (r.holder) orphanHolders_.push_back(std::move(r.holder));
}

namespace {

// OPERATIONUNAVAIL gives 105; any other failure of a consultation set-up or finish gives -1.
int ConsultRequestError(LONG r) { return r == LINEERR_OPERATIONUNAVAIL ? 105 : -1; }

}  // namespace

// Finishes the request with this ID according to its kind. A reply whose ID is not pending is
// ignored, but it still stops the timer when nothing is pending.
void KDPhone::LineReply(DWORD requestID, LONG result) {
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [requestID](const TPendingRequest& r) { return r.requestID == requestID; });
    if (it == pending_.end()) {
        if (pending_.empty()) timer_->Enable(false);
        return;
    }
    // Taken off the list before anything is raised: handlers see the request finished.
    TPendingRequest r = std::move(*it);
    pending_.erase(it);
    if (pending_.empty()) timer_->Enable(false);
    const bool ok = result >= 0;
    // The user value is cut to its low 32 bits for SetUserData.
    const int user = static_cast<int>(static_cast<std::uint32_t>(r.userValue));

    switch (r.kind) {
        case rkDial:
            if (ok) {
                // A zero holder means the service gave no call handle, so there is nothing to
                // attach the user value to.
                if (*r.holder != 0) SetUserData(*r.holder, user);
            } else {
                RaiseLineState(lsError, CallRequestError(result));
            }
            break;
        case rkConsultDial:
            if (!ok) {
                if (auto* rec = ConsultByConsultCall(r.call))
                    RaiseConsultCallState(ccsError, CallRequestError(result), r.call, rec->primary);
            }
            break;
        case rkHold:
        case rkBlindTransfer:
            if (!ok) {
                // The failed call becomes current before the error is raised, so handlers that
                // read currentCall_ see it.
                currentCall_ = r.call;
                RaiseCallState(csError, CallRequestError(result), 0, r.call);
            }
            break;
        case rkConsultSetup:
            // The consultation is found through the holder address kept in userValue.
            if (auto* rec = ConsultByHolder(r.userValue)) {
                const DWORD consult = rec->consultHandle();
                const DWORD primary = rec->primary;
                if (ok) {
                    rec->state = ccsStarted;
                    RaiseConsultCallState(ccsStarted, 0, consult, primary);
                } else {
                    // The record is looked up again before removal, since the raised event runs
                    // handlers that may change the consultation list.
                    RaiseConsultCallState(ccsError, ConsultRequestError(result), consult, primary);
                    // The set-up made no calls: a record left without handles would be found
                    // first by the primary's next consultation and block it.
                    if (auto* failed = ConsultByHolder(r.userValue)) RemoveConsultIfDone(failed);
                }
            }
            break;
        case rkConsultFinish:
            if (!ok) {
                if (auto* rec = ConsultByConsultCall(r.call))
                    RaiseConsultCallState(ccsError, ConsultRequestError(result), r.call, rec->primary);
            }
            break;
        case rkPickUpCall:
            if (ok && *r.holder != 0) {
                const DWORD call = *r.holder;
                SetUserData(call, user);
                // A picked-up call is dialled with an empty string. That dial is registered as its
                // own request with no extra time, and the call is remembered in pickedUp_.
                const LONG d = lineDial(call, "", 0);
                if (d >= 0) {
                    Register(call, d, 0, nullptr, 0, rkPickUpDial);
                    pickedUp_.push_back(call);
                } else {
                    RaiseLineState(lsError, 113);
                }
            } else {
                RaiseLineState(lsError, 113);
            }
            break;
        case rkDrop:
            if (!ok) {
                currentCall_ = r.call;
                RaiseCallState(csError, 111, 0, r.call);
            }
            // The drop chain continues whether the drop succeeded or failed.
            ContinueDropChain(r.call, r.userValue);
            break;
        case rkSetCallParams:
            if (ok) {
                // userValue 1 turns pass-through on and stops digit and media monitoring. Any
                // other value restores the modes that CapabilityQuery found for the current line.
                if (r.userValue == 1) {
                    lineMonitorDigits(r.call, 0);
                    lineMonitorMedia(r.call, 0);
                    passthrough_ = true;
                } else {
                    lineMonitorDigits(r.call, current_.digitModes);
                    lineMonitorMedia(r.call, current_.monitorMediaModes);
                    passthrough_ = false;
                }
                // The window is notified only when its reference shows it still exists.
                if (r.window && r.windowRef.alive()) r.window->send(WM_KDPHONE_PASSTHROUGH, 0, 0);
            } else {
                currentCall_ = r.call;
                RaiseCallState(csError, result == LINEERR_NOMEM ? -50 : -1, 0, r.call);
            }
            break;
        case rkConference:
            if (ok) {
                if (*r.holder != 0) SetUserData(*r.holder, user);
            } else {
                currentCall_ = r.call;
                // Unlike the other call errors, this one names no call.
                RaiseCallState(csError, CallRequestError(result), 0, 0);
            }
            break;
        default:
            if (!ok) {
                // Not-owner gives 116, no memory -50 and anything else -1. A request without a
                // call reports a line error instead.
                const int code = result == LINEERR_NOMEM ? -50 : result == LINEERR_NOTOWNER ? 116 : -1;
                if (r.call != 0) {
                    currentCall_ = r.call;
                    RaiseCallState(csError, code, 0, r.call);
                } else {
                    RaiseLineState(lsError, code);
                }
            }
            break;
    }
}

// Phone requests may share an ID, so every record with it is removed. On failure each removed
// record raises its own line error: 156 for a hookswitch request and 164 for any other.
void KDPhone::PhoneReply(DWORD requestID, LONG result) {
    std::vector<TPendingRequest> done;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->requestID == requestID) {
            done.push_back(std::move(*it));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    if (pending_.empty()) timer_->Enable(false);
    if (result < 0)
        for (const auto& r : done) RaiseLineState(lsError, r.kind == rkHookSwitch ? 156 : 164);
}

// Runs on timer ticks and handles requests past their deadline. Consultation requests raise only a
// consultation error, answers and picked-up dials hang up their call, and drops and pick-ups are
// removed from the list. The others then raise error 113 for their call, or for the line when the
// request has no call.
void KDPhone::DeadlineCheck() {
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        // The clock is read again for each entry.
        if (core::Scheduler::instance().now() <= pending_[i].deadline) continue;
        const DWORD h = pending_[i].call;
        const TRequestKind kind = pending_[i].kind;
        bool report = true;
        switch (kind) {
            case rkConsultDial:
            case rkConsultFinish: {
                auto* rec = ConsultByConsultCall(h);
                RaiseConsultCallState(ccsError, 113, h, rec ? rec->primary : 0);
                report = false;
                break;
            }
            case rkPickUpDial:
            case rkAnswer: {
                const DWORD previous = currentCall_;
                // Hangup is aimed at the late call by making it current for the call, and the
                // previous call is restored afterwards.
                currentCall_ = h;
                Hangup();
                currentCall_ = previous;
                if (kind == rkPickUpDial) pickedUp_.erase(std::remove(pickedUp_.begin(), pickedUp_.end(), h),
                                                          pickedUp_.end());
                break;
            }
            case rkDrop:
            case rkPickUpCall: {
                // The record is moved out before erasing, so the drop chain and the holder can
                // still use it.
                TPendingRequest r = std::move(pending_[i]);
                pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
                if (kind == rkDrop) ContinueDropChain(r.call, r.userValue);
                FinishOrphan(r);
                break;
            }
            default:
                break;
        }
        if (report) {
            if (h == 0) {
                RaiseLineState(lsError, 113);
            } else {
                // Unlike around Hangup, currentCall_ is left on the late call after the error is
                // raised.
                currentCall_ = h;
                RaiseCallState(csError, 113, 0, h);
            }
        }
    }
    // The timer stops once no request is pending.
    if (pending_.empty()) timer_->Enable(false);
}

}  // namespace rvx
