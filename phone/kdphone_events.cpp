// KDPhone event dispatch: the service's line and phone messages become updates of the
// call and consultation lists and the component's events.
#include "phone/kdphone.h"

#include "phone/kdphone_internal.h"

#include <algorithm>

namespace rvx {

using namespace tapi;

// For LINE_CALLINFO, device carries the call handle and p1 the changed-info bits. Each set bit
// produces its own report, and each report reads the call info again, so two bits in one message
// mean two reads.
void KDPhone::LineMessage(DWORD device, DWORD msg, std::uintptr_t p1, std::uintptr_t p2, std::uintptr_t) {
    switch (msg) {
        case LINE_CALLINFO: {
            const auto bits = static_cast<DWORD>(p1);
            if ((bits & LINECALLINFOSTATE_CALLERID) && OnCallerID) CallerIDReport(device, false);
            if ((bits & LINECALLINFOSTATE_CALLEDID) && OnCalledID) CallerIDReport(device, true);
            if (OnCallInfo) {
                if (bits & LINECALLINFOSTATE_DISPLAY) CallInfoReport(device, tiDisplayInfo);
                if (bits & LINECALLINFOSTATE_USERUSERINFO) CallInfoReport(device, tiUserInfo);
                if (bits & LINECALLINFOSTATE_ORIGIN) CallInfoReport(device, tiOrigin);
                if (bits & LINECALLINFOSTATE_REASON) CallInfoReport(device, tiReason);
            }
            break;
        }
        case LINE_CALLSTATE:
            HandleCallState(device, static_cast<DWORD>(p1), static_cast<DWORD>(p2));
            break;
        case LINE_CLOSE:
            // The line is gone, so the state drops back to initialized and line_ is zeroed. Later
            // requests then see no open line.
            tapiState_ = tsInitialized;
            line_ = 0;
            // The phone device was opened with the line and goes with it; left open, it would
            // refuse the next activation as in use.
            ClosePhoneDevice();
            RaiseLineState(lsDeactivated, 0);
            break;
        case LINE_LINEDEVSTATE:
            HandleRinging(static_cast<DWORD>(p1));
            break;
        case LINE_MONITORDIGITS:
            // Only the low byte of p1 is taken as the digit character; device is passed on as the
            // call.
            fire(OnDigitDetected, this, static_cast<char>(p1 & 0xFF), static_cast<int>(device));
            break;
        case LINE_MONITORMEDIA:
            HandleFaxTone(device, static_cast<DWORD>(p1));
            break;
        case LINE_MONITORTONE:
            fire(OnToneDetected, this, static_cast<int>(p1), static_cast<int>(device));
            break;
        case LINE_REPLY:
            // p1 is the request id that an earlier asynchronous call returned, and p2 is that
            // request's final result.
            LineReply(static_cast<DWORD>(p1), static_cast<LONG>(p2));
            break;
        default:
            break;
    }
}

void KDPhone::PhoneMessage(DWORD device, DWORD msg, std::uintptr_t p1, std::uintptr_t p2, std::uintptr_t) {
    switch (msg) {
        case PHONE_CLOSE:
            // Only the phone device this component opened is forgotten; a close for any other
            // device is ignored.
            if (device == phone_) phone_ = 0;
            break;
        case PHONE_REPLY:
            PhoneReply(static_cast<DWORD>(p1), static_cast<LONG>(p2));
            break;
        case PHONE_STATE:
            HandlePhoneState(static_cast<DWORD>(p1));
            break;
        default:
            break;
    }
}

// bits is the PHONE_STATE mask, and every set bit raises its own event.
void KDPhone::HandlePhoneState(DWORD bits) {
    if (OnExtPhoneChanged) {
        if (bits & PHONESTATE_DISPLAY) fire(OnExtPhoneChanged, this, tpsDisplay);
        if (bits & PHONESTATE_LAMP) fire(OnExtPhoneChanged, this, tpsLamp);
        if (bits & PHONESTATE_RINGMODE) fire(OnExtPhoneChanged, this, tpsRingMode);
        if (bits & PHONESTATE_RINGVOLUME) fire(OnExtPhoneChanged, this, tpsRingVolume);
    }
    if (bits & PHONESTATE_SPEAKERHOOKSWITCH) fire(OnExtDevAuxChanged, this);
    if (bits & PHONESTATE_HANDSETHOOKSWITCH) {
        fire(OnExtDevHandsetChanged, this);
        if (OnHookState) {
            // If no hook-mode bit matches, state stays -1 and takes the off-hook branch below.
            int state = -1;
            const int r = extDevHandSet_->GetMicSpeakerState(state);
            if (r != 0) {
                RaiseLineState(lsError, r);
            } else if (state == 0) {
                // lastHook_ makes this edge-triggered. Repeated handset changes that keep the same
                // on/off-hook result fire OnHookState only once.
                if (lastHook_ != hsOnHook) {
                    lastHook_ = hsOnHook;
                    fire(OnHookState, this, true);
                }
            } else if (lastHook_ != hsOffHook) {
                lastHook_ = hsOffHook;
                fire(OnHookState, this, false);
            }
        }
    }
}

void KDPhone::StartMonitoring(DWORD h) {
    // Digit and media monitoring use the modes held in current_. The state handlers call this only
    // when a call becomes connected.
    lineMonitorDigits(h, current_.digitModes);
    lineMonitorMedia(h, current_.monitorMediaModes);
}

// The handle is deallocated first. Then any consultation that refers to it as its conference or
// consultation call gets that slot zeroed, so RemoveConsultIfDone can drop the record once nothing
// is left in it. Last, the call leaves the call list.
void KDPhone::Release(DWORD h) {
    lineDeallocateCall(h);
    if (auto* rec = ConsultByConference(h)) {
        *rec->conference = 0;
        RemoveConsultIfDone(rec);
    }
    if (auto* rec = ConsultByConsultCall(h)) {
        *rec->consult = 0;
        RemoveConsultIfDone(rec);
    }
    RemoveCall(h);
}

void KDPhone::HandleCallState(DWORD h, DWORD tapiState, DWORD detail) {
    // ---- consultation calls ----
    if (auto* rec = ConsultByConsultCall(h)) {
        TConsultCallState s;
        switch (tapiState) {
            case LINECALLSTATE_IDLE: s = ccsDisconnected; break;
            case LINECALLSTATE_DIALTONE: s = ccsDialTone; break;
            case LINECALLSTATE_DIALING: s = ccsDialing; break;
            case LINECALLSTATE_RINGBACK: s = ccsRingBack; break;
            case LINECALLSTATE_BUSY: s = ccsBusy; break;
            case LINECALLSTATE_CONNECTED:
                StartMonitoring(h);
                s = ccsConnected;
                break;
            case LINECALLSTATE_PROCEEDING: s = ccsProceeding; break;
            // Once merged into the conference, the consultation is reported as disconnected right
            // away and marked reported. The later IDLE then maps to ccsDisconnected, raises
            // nothing, and only releases the handle.
            case LINECALLSTATE_CONFERENCED: {
                rec->state = ccsDisconnected;
                rec->reported = true;
                RaiseConsultCallState(ccsDisconnected, 0, h, rec->primary);
                return;
            }
            case LINECALLSTATE_DISCONNECTED:
                if (detail == LINEDISCONNECTMODE_BUSY) s = ccsBusy;
                else if (detail == LINEDISCONNECTMODE_NODIALTONE) s = ccsNoDialTone;
                else {
                    // A plain disconnect after completion or after an earlier report is ignored,
                    // so the user sees one end per consultation.
                    if (rec->completed || rec->reported) return;
                    s = ccsRemotePartyDisconnected;
                }
                break;
            default:
                return;  // offering, hold states and the rest mean nothing for a consultation
        }
        // The primary handle and the reported flag are copied before the event is raised; the
        // steps after it use these copies.
        const DWORD primary = rec->primary;
        const bool alreadyReported = rec->reported;
        rec->state = s;
        if (s != ccsDisconnected || !alreadyReported) RaiseConsultCallState(s, 0, h, primary);
        if (s == ccsRemotePartyDisconnected || s == ccsBusy || s == ccsNoDialTone) {
            if (autoDisconnect_) {
                // ConsultCallCancel acts on currentCall_. It is pointed at the primary call for
                // the cancel and then restored.
                const DWORD previous = currentCall_;
                currentCall_ = primary;
                const int r = ConsultCallCancel();
                currentCall_ = previous;
                if (r != 0) RaiseConsultCallState(ccsError, r, h, primary);
            }
        } else if (s == ccsDisconnected) {
            Release(h);
        } else if (s == ccsDialTone) {
            // The record is looked up again instead of reusing rec, because the event handler ran
            // in between. The consultation number is dialed once the dial tone arrives.
            if (auto* again = ConsultByConsultCall(h)) DialConsult(*again);
        }
        return;
    }

    // ---- normal and conference calls ----
    TConsults* conf = ConsultByConference(h);
    TCallState s;
    switch (tapiState) {
        case LINECALLSTATE_IDLE:
            // An idle conference handle is only released; the primary call stays as it is.
            if (conf) {
                Release(h);
                return;
            }
            if (commCall_ == h) CloseCommHandle();
            callerIDKey_.clear();
            calledIDKey_.clear();
            // A call that drops while still offering or ringing was never answered, so it is
            // reported as csOfferedCallDropped rather than csDisconnected.
            s = (CallStateOf(h) == csOffering || CallStateOf(h) == csRing) ? csOfferedCallDropped : csDisconnected;
            break;
        case LINECALLSTATE_OFFERING: s = csOffering; break;
        case LINECALLSTATE_DIALTONE: s = csDialTone; break;
        case LINECALLSTATE_DIALING:
            // Calls in pickedUp_ pass through dialing without a csDialing event.
            if (std::find(pickedUp_.begin(), pickedUp_.end(), h) != pickedUp_.end()) return;
            s = csDialing;
            break;
        case LINECALLSTATE_RINGBACK: s = csRingBack; break;
        case LINECALLSTATE_BUSY: s = csBusy; break;
        case LINECALLSTATE_CONNECTED:
            if (conf) return;
            // The previous state decides what a new CONNECTED means: a return from hold, a leave
            // from a conference, or a fresh connection that also starts monitoring.
            if (CallStateOf(h) == csOnHold) s = csUnhold;
            else if (CallStateOf(h) == csInConference) s = csRemovedFromConference;
            else {
                StartMonitoring(h);
                s = csConnected;
            }
            break;
        case LINECALLSTATE_PROCEEDING: s = csProceeding; break;
        case LINECALLSTATE_ONHOLD: s = csOnHold; break;
        case LINECALLSTATE_CONFERENCED: s = csInConference; break;
        case LINECALLSTATE_ONHOLDPENDCONF:
            if (conf) return;
            s = csOnHold;
            break;
        case LINECALLSTATE_ONHOLDPENDTRANSFER: s = csOnHold; break;
        case LINECALLSTATE_DISCONNECTED:
            // Clearing the last caller-ID keys lets the next call report the same number again. A
            // conference handle's disconnect keeps them.
            if (!conf) {
                callerIDKey_.clear();
                calledIDKey_.clear();
            }
            if (detail == LINEDISCONNECTMODE_BUSY) s = csBusy;
            else if (detail == LINEDISCONNECTMODE_NODIALTONE) s = csNoDialTone;
            else {
                const auto* e = FindCall(h);
                // A remote disconnect is dropped for unknown calls and for calls this component is
                // already hanging up.
                if (!e || e->dropping) return;
                s = csRemotePartyDisconnected;
            }
            lastDisconnectMode_ = detail;
            break;
        default:
            return;
    }

    // Events on a conference handle are reported against its primary call, and currentCall_
    // follows that choice.
    if (conf) {
        currentCall_ = conf->primary;
    } else {
        currentCall_ = h;
    }
    const DWORD call = currentCall_;
    SetCallState(call, s);

    if (s == csConnected) {
        // In fax mode a connection waits for a fax command. Otherwise the second argument is 1 for
        // data mode and 0 for voice, and the call's user data is passed along.
        if (currentMediaMode_ == mmFax) RaiseCallState(csWaitingForFaxCommand, 0, 0, call);
        else RaiseCallState(csConnected, currentMediaMode_ == mmData ? 1 : 0, UserDataOf(call), call);
    } else {
        RaiseCallState(s, 0, 0, call);
    }

    switch (s) {
        case csDisconnected:
        case csOfferedCallDropped:
            // Calls that went idle are released only after their event has been raised.
            Release(call);
            break;
        case csRemotePartyDisconnected:
        case csBusy:
        case csNoDialTone:
            if (autoDisconnect_) {
                // The handler may have moved on to another call; the automatic hang-up
                // concerns the call that reported the state.
                currentCall_ = call;
                Hangup();
            }
            break;
        default:
            break;
    }
}

void KDPhone::HandleRinging(DWORD p1) {
    // Only RINGING device-state messages count. Every offering or ringing call is rung; if there
    // is none and exactly one call exists, that call is rung.
    if (p1 != LINEDEVSTATE_RINGING || calls_.empty()) return;
    auto ring = [this](DWORD h) {
        auto* e = FindCall(h);
        if (!e) return;
        currentCall_ = h;
        e->state = csRing;
        const int count = e->ringCount;
        e->ringCount = count + 1;  // counted before the handler runs: it may pump messages
        // The count raised is the value before the increment, so the first ring reports 0, the
        // second 1.
        RaiseCallState(csRing, count, 0, h);
    };
    std::vector<DWORD> ringing;
    for (const auto& e : calls_)
        if (e.state == csOffering || e.state == csRing) ringing.push_back(e.handle);
    if (ringing.empty() && calls_.size() == 1) ringing.push_back(calls_.front().handle);
    for (DWORD h : ringing) ring(h);
}

void KDPhone::HandleFaxTone(DWORD h, DWORD mode) {
    if (mode != LINEMEDIAMODE_G3FAX && mode != LINEMEDIAMODE_G4FAX) return;
    if (!OnFaxToneDetected || destroying_) return;
    const core::TimePoint now = core::Scheduler::instance().now();
    // Fax tones within three seconds of the last fired event are ignored. The timestamp moves only
    // when an event fires, so tones at 0 s, 2 s and 4 s fire at 0 s and 4 s.
    if (lastFaxTone_ && now - *lastFaxTone_ <= core::seconds(3)) return;
    lastFaxTone_ = now;
    fire(OnFaxToneDetected, this, static_cast<int>(h));
}

int KDPhone::ReadCallInfo(DWORD h, std::vector<std::byte>& buf, LONG& tapiResult) {
    // The buffer starts at LINECALLINFO's size, and VarQuery gets a second size and the too-small
    // error code for the query.
    const VarQueryResult q =
        VarQuery(buf, sizeof(LINECALLINFO), sizeof(LINECALLINFO) + 10, LINEERR_STRUCTURETOOSMALL,
                 [h](void* p) { return lineGetCallInfo(h, static_cast<LINECALLINFO*>(p)); });
    tapiResult = q.tapi;
    if (q.error) return q.error;
    // Returns VarQuery's own error if it reports one. Otherwise it returns 1 for a negative
    // service result and 0 on success.
    return q.tapi < 0 ? 1 : 0;
}

void KDPhone::CallerIDReport(DWORD h, bool called) {
    auto& handler = called ? OnCalledID : OnCallerID;
    auto& lastKey = called ? calledIDKey_ : callerIDKey_;
    std::vector<std::byte> buf;
    LONG tr = 0;
    const int q = ReadCallInfo(h, buf, tr);
    if (q != 0) {
        // Read failures reach the handler as -50 when q is -50 and as -1 for anything else, with
        // empty texts.
        fire(handler, this, q == -50 ? -50 : -1, std::wstring(), std::wstring(), static_cast<int>(h));
        return;
    }
    const auto* info = reinterpret_cast<const LINECALLINFO*>(buf.data());
    const DWORD flags = called ? info->dwCalledIDFlags : info->dwCallerIDFlags;
    // Blocked, out-of-area and unknown IDs share code 153; an unavailable ID gets 154.
    if (flags == LINECALLPARTYID_BLOCKED || flags == LINECALLPARTYID_OUTOFAREA || flags == LINECALLPARTYID_UNKNOWN) {
        fire(handler, this, 153, std::wstring(), std::wstring(), static_cast<int>(h));
        return;
    }
    if (flags == LINECALLPARTYID_UNAVAIL) {
        fire(handler, this, 154, std::wstring(), std::wstring(), static_cast<int>(h));
        return;
    }
    std::wstring number, name;
    const DWORD ns = called ? info->dwCalledIDSize : info->dwCallerIDSize;
    const DWORD no = called ? info->dwCalledIDOffset : info->dwCallerIDOffset;
    const DWORD ms = called ? info->dwCalledIDNameSize : info->dwCallerIDNameSize;
    const DWORD mo = called ? info->dwCalledIDNameOffset : info->dwCallerIDNameOffset;
    if (ns != 0 && no != 0) {
        // current_.texts16 decides whether the number and name are read as 16-bit or 8-bit text.
        if (const int r = TextOf(buf, ns, no, current_.texts16, number); r != 0) {
            fire(handler, this, r, std::wstring(), std::wstring(), static_cast<int>(h));
            return;
        }
    }
    if (ms != 0 && mo != 0) {
        if (const int r = TextOf(buf, ms, mo, current_.texts16, name); r != 0) {
            fire(handler, this, r, std::wstring(), std::wstring(), static_cast<int>(h));
            return;
        }
    }
    // The key joins handle, number and name; for handle 7 and number 555 with no name it is
    // "7555". The same key again is not reported, until a disconnect clears it.
    const std::wstring key = std::to_wstring(h) + number + name;
    if (key == lastKey) return;
    lastKey = key;
    // A call with neither number nor name is reported like a blocked ID, with 153.
    if (!number.empty() || !name.empty()) fire(handler, this, 0, number, name, static_cast<int>(h));
    else fire(handler, this, 153, std::wstring(), std::wstring(), static_cast<int>(h));
}

void KDPhone::CallInfoReport(DWORD h, TTypeOfInfo type) {
    std::vector<std::byte> buf;
    LONG tr = 0;
    const int q = ReadCallInfo(h, buf, tr);
    if (q != 0) {
        // A failed read becomes a csError call state, with -50 kept and every other failure turned
        // into -1.
        RaiseCallState(csError, q == -50 ? -50 : -1, 0, h);
        return;
    }
    const auto* info = reinterpret_cast<const LINECALLINFO*>(buf.data());
    switch (type) {
        case tiDisplayInfo:
        case tiUserInfo: {
            const DWORD size = type == tiDisplayInfo ? info->dwDisplaySize : info->dwUserUserInfoSize;
            const DWORD off = type == tiDisplayInfo ? info->dwDisplayOffset : info->dwUserUserInfoOffset;
            // Empty display or user-user info raises nothing.
            if (size == 0 || off == 0) return;
            std::wstring text;
            if (const int r = TextOf(buf, size, off, current_.texts16, text); r != 0) {
                RaiseCallState(csError, r, 0, h);
                return;
            }
            fire(OnCallInfo, this, type, text, 0, static_cast<int>(h));
            break;
        }
        case tiOrigin:
            // Origin and reason pass their numeric field in the integer slot, with empty text.
            fire(OnCallInfo, this, type, std::wstring(), static_cast<int>(info->dwOrigin), static_cast<int>(h));
            break;
        case tiReason:
            fire(OnCallInfo, this, type, std::wstring(), static_cast<int>(info->dwReason), static_cast<int>(h));
            break;
    }
}

}  // namespace rvx
