// KDPhone call control: placing, picking up, answering and dropping calls, hold, transfers,
// conference, consultation calls, digits, tones and the passthrough switch.
#include "phone/kdphone.h"

#include "phone/kdphone_errors.h"
#include "phone/kdphone_internal.h"

#include <cstring>
#include <new>
#include <vector>

namespace rvx {

using namespace tapi;

namespace {

// Result mapping of the synchronous media requests (digits and tones).
int MediaRequestError(LONG r) { return r >= 0 ? 0 : CallDeviceError(r, -1); }

// Puts "W" in front of the dial string only when asked, e.g. (true, "123") gives "W123" and
// (false, "123") gives "123"; MakeCall uses it for dials but not pick-ups, and DialConsult for
// consultation numbers.
std::string WithDialToneWait(bool wait, const std::string& s) { return wait ? "W" + s : s; }

}  // namespace

// Builds one buffer holding the call parameters and the caller ID text, asks the line for a new
// call and registers the request with a handle holder for the service to fill later. A return of 0
// means only that the request was accepted; the call's progress is reported as events.
int KDPhone::MakeCall(const std::string& dialString, int userData, bool pickUp) {
    // The parameters and, after them, the caller ID's text (NUL ended) when one is set.
    std::vector<std::byte> paramBuffer(sizeof(LINECALLPARAMS) + (callingPartyID_.empty() ? 0 : callingPartyID_.size() + 1));
    // Placement new value-initialises the parameters inside the byte buffer, so every field not
    // set below starts at zero.
    auto& params = *new (paramBuffer.data()) LINECALLPARAMS{};
    // The total size covers the appended text, e.g. CallingPartyID "<100>" (5 characters) gives
    // sizeof(LINECALLPARAMS) + 6.
    params.dwTotalSize = static_cast<DWORD>(paramBuffer.size());
    if (!callingPartyID_.empty()) {
        std::memcpy(paramBuffer.data() + sizeof(LINECALLPARAMS), callingPartyID_.c_str(), callingPartyID_.size() + 1);
        // The offset points just past the structure, and the size counts the terminating NUL.
        params.dwCallingPartyIDOffset = sizeof(LINECALLPARAMS);
        params.dwCallingPartyIDSize = static_cast<DWORD>(callingPartyID_.size() + 1);
    }
    params.dwBearerMode = LINEBEARERMODE_VOICE;
    params.dwMinRate = 28800;
    params.dwMaxRate = 57600;
    params.dwCallParamFlags = LINECALLPARAMFLAGS_IDLE;
    params.dwAddressMode = LINEADDRESSMODE_ADDRESSID;
    params.dwAddressID = static_cast<DWORD>(addressID_);
    // Set only when WaitForDialTone is on; the dial string also gets its "W" prefix below.
    params.DialParams.dwWaitForDialtone = waitForDialTone_ ? 4 : 0;
    // The current media mode chooses the media mode, the bearer mode and the passthrough flag.
    // bearerMode_ and passthrough_ are stored because Hangup and PassthroughRequest read them
    // later for this call.
    switch (currentMediaMode_) {
        case mmVoice:
            params.dwMediaMode = 0;
            // Voice asks for UNKNOWN as well when the line lists it, and for automated voice
            // instead of interactive voice when the line supports it, e.g. capabilities with both
            // bits give UNKNOWN | AUTOMATEDVOICE.
            if (current_.mediaModes & LINEMEDIAMODE_UNKNOWN) params.dwMediaMode |= LINEMEDIAMODE_UNKNOWN;
            params.dwMediaMode |= (current_.mediaModes & LINEMEDIAMODE_AUTOMATEDVOICE)
                                      ? LINEMEDIAMODE_AUTOMATEDVOICE
                                      : LINEMEDIAMODE_INTERACTIVEVOICE;
            bearerMode_ = LINEBEARERMODE_VOICE;
            passthrough_ = false;
            break;
        case mmData:
            params.dwMediaMode = LINEMEDIAMODE_DATAMODEM;
            bearerMode_ = LINEBEARERMODE_DATA;
            passthrough_ = false;
            break;
        // Fax sets passthrough_, so a later Hangup first switches the call's parameters back
        // instead of dropping it straight away.
        case mmFax:
            params.dwMediaMode = LINEMEDIAMODE_DATAMODEM;
            params.dwBearerMode = LINEBEARERMODE_PASSTHROUGH;
            bearerMode_ = LINEBEARERMODE_PASSTHROUGH;
            passthrough_ = true;
            break;
    }
    // A pick-up passes its string unchanged (PickUp passes an empty one); only real dials get the
    // wait prefix.
    std::string address = pickUp ? dialString : WithDialToneWait(waitForDialTone_, dialString);
    // A fax call is made with an empty address, and the number goes into the modem command
    // instead, e.g. "555" gives "ATD555\r", or "ATDW555\r" with WaitForDialTone on.
    if (currentMediaMode_ == mmFax) {
        faxDialCommand_ = "ATD" + address + "\r";
        address.clear();
    }
    // The service writes the new call's handle into this holder after lineMakeCall returns, so the
    // holder's ownership moves into the pending request instead of ending with this function.
    auto holder = std::make_unique<DWORD>(0);
    // A non-negative result is the request ID whose reply comes later; a negative one is an
    // immediate refusal.
    const LONG r = lineMakeCall(line_, holder.get(), address.c_str(), 0, &params);
    if (r < 0) {
        // A few refusals map to fixed component numbers; every other one goes through
        // CallRequestError.
        if (r == LINEERR_ALLOCATED || r == LINEERR_RESOURCEUNAVAIL) return 106;
        if (r == LINEERR_INVALADDRESSID) return 114;
        if (r == LINEERR_INVALMEDIAMODE) return 162;
        return CallRequestError(r);
    }
    // Call 0 because no handle exists yet. userData passes through uint32_t so a negative value
    // keeps its 32-bit pattern, e.g. -1 is stored as 0xFFFFFFFF.
    Register(0, r, 0, std::move(holder), static_cast<std::uintptr_t>(static_cast<std::uint32_t>(userData)),
             pickUp ? rkPickUpCall : rkDial);
    return 0;
}

int KDPhone::DialNumber(const std::string& dialString, int userData) {
    if (!IsActive()) return 157;
    // Negative address IDs are refused here, before MakeCall casts the value to DWORD.
    if (addressID_ < 0) return 114;
    return MakeCall(dialString, userData, false);
}

int KDPhone::PickUp(int userData) {
    if (!IsActive()) return 157;
    if (IsConnected()) return 158;
    if (RequestPending(static_cast<int>(currentCall_))) return 160;
    const TCallState s = CallStateOf(currentCall_);
    // An offered or ringing current call is answered; otherwise a call with an empty address is
    // made on the line.
    if (s == csOffering || s == csRing) return Answer(userData);
    const int r = MakeCall("", userData, true);
    if (r != 0) return r;
    core::Scheduler::instance().processPending();
    return 0;
}

int KDPhone::Answer(int userData) {
    if (!IsActive()) return 157;
    const TCallState s = CallStateOf(currentCall_);
    if (s != csOffering && s != csRing) return 110;
    if (RequestPending(static_cast<int>(currentCall_))) return 160;
    const DWORD call = currentCall_;
    // Only the fixed part of the call information is asked for, since the bearer mode is the only
    // field used.
    std::vector<std::byte> buf(sizeof(LINECALLINFO) + 2);
    auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
    info->dwTotalSize = sizeof(LINECALLINFO);
    // Any failure of the information query returns -1 before the bearer mode or the user data
    // change.
    if (lineGetCallInfo(call, info) != 0) return -1;
    bearerMode_ = info->dwBearerMode;
    LONG r;
    // Fax does not use lineAnswer: it switches the offered call to a passthrough bearer at a fixed
    // 19200, as PassthroughRequest does when asked for a fixed rate.
    if (currentMediaMode_ == mmFax) {
        passthrough_ = true;
        bearerMode_ = LINEBEARERMODE_PASSTHROUGH;
        r = lineSetCallParams(call, LINEBEARERMODE_PASSTHROUGH, 19200, 19200, nullptr);
    } else {
        passthrough_ = false;
        r = lineAnswer(call, nullptr, 0);
    }
    if (r < 0) {
        if (r == LINEERR_CALLUNAVAIL) return 107;
        if (r == LINEERR_INVALCALLHANDLE) return 115;
        if (r == LINEERR_NOTOWNER) return 116;
        return 109;
    }
    // User data is stored only after the request is accepted, so a refused answer leaves the
    // call's value as it was.
    SetUserData(call, userData);
    // Data answers register 40000 extra milliseconds for their request; the other modes add none.
    Register(call, r, currentMediaMode_ == mmData ? 40000 : 0, nullptr, 0, rkAnswer);
    return 0;
}

int KDPhone::Hangup() {
    faxDialCommand_.clear();
    const DWORD call = currentCall_;
    const TCallState s = CallStateOf(call);
    // Calls that are already down or on their way out count as success, and no request is made.
    if (s == csDisconnected || s == csWaitingDisconnection) return 0;
    const TConsultCallState c = ConsultStateOf(call);
    // 161 is returned only when both the call and its consultation are in error.
    if (c == ccsError && s == csError) return 161;
    if (c == ccsWaitingDisconnection || c == ccsDisconnected) return 0;

    DWORD target = call;
    std::uintptr_t level = 0;
    bool consultCase = false;
    DWORD primary = call;
    // A primary call with an open consultation drops the outermost call first: the conference
    // (level 2), or else the consult call (level 1). The level is passed on so that
    // ContinueDropChain can drop the rest one step at a time.
    if (auto* rec = ConsultByPrimary(call); rec && (rec->conferenceHandle() != 0 || rec->consultHandle() != 0)) {
        if (rec->conferenceHandle() != 0) {
            target = rec->conferenceHandle();
            level = 2;
        } else {
            target = rec->consultHandle();
            level = 1;
        }
    } else if (auto* crec = ConsultByConsultCall(call)) {
        consultCase = true;
        primary = crec->primary;
    }

    // Raised before any request is made, while the call list still shows the call in its old
    // state.
    RaiseBeforeDisconnect(call);

    // The waiting notification: the call (or consultation) is on its way out.
    auto notifyWaiting = [&](DWORD requestID) {
        if (!consultCase) {
            SetCallState(call, csWaitingDisconnection);
            RaiseCallState(csWaitingDisconnection, 0, 0, call);
        } else if (auto* crec = ConsultByConsultCall(call)) {
            crec->state = ccsWaitingDisconnection;
            crec->completed = true;
            RaiseConsultCallState(ccsWaitingDisconnection, static_cast<int>(requestID), call, primary);
        }
    };

    int result = 0;
    // A passthrough call at level 0 is first switched back to its bearer mode (user value 1) and
    // Hangup returns without dropping. If that switch is refused, the code falls through to a
    // direct drop, and a successful drop then returns -1.
    if (level == 0 && passthrough_ && !destroying_) {
        const LONG r = lineSetCallParams(call, bearerMode_, 0, 111000, nullptr);
        if (r >= 0) {
            Register(call, r, 0, nullptr, 1, rkDrop);
            notifyWaiting(static_cast<DWORD>(r));
            return 0;
        }
        result = -1;
    }
    const LONG r = lineDrop(target, nullptr, 0);
    // NOTOWNER gives 116; every other refusal goes through CallDeviceError with 111.
    if (r < 0) return r == LINEERR_NOTOWNER ? 116 : CallDeviceError(r, 111);
    // The drop is registered against the original call, not the target, so RequestPending(call)
    // sees it, and the level tells the reply how much of the chain remains.
    Register(call, r, 0, nullptr, level, rkDrop);
    notifyWaiting(static_cast<DWORD>(r));
    core::Scheduler::instance().processPending();
    return result;
}

// Starting at the given level and counting down, finds the next call that still exists: the
// consult at level 2, or the primary at level 1 if it is still listed. It drops that call and
// registers the drop one level lower, e.g. at level 2 with no consult handle it drops the primary
// and registers level 0, which ends the chain.
void KDPhone::ContinueDropChain(DWORD primary, std::uintptr_t level) {
    if (level < 1) return;
    DWORD consult = 0;
    if (level >= 2) {
        if (auto* rec = ConsultByPrimary(primary)) consult = rec->consultHandle();
    }
    DWORD handle = 0;
    std::uintptr_t foundAt = 0;
    for (std::uintptr_t l = level; l >= 1; --l) {
        if (l == 2 && consult != 0) {
            handle = consult;
            foundAt = 2;
            break;
        }
        if (l == 1 && FindCall(primary)) {
            handle = primary;
            foundAt = 1;
            break;
        }
    }
    if (handle == 0) return;
    const LONG r = lineDrop(handle, nullptr, 0);
    if (r == LINEERR_INVALCALLSTATE) {
        // The line already reports the call idle (a conference's parties end with it): it
        // needs no drop, and the chain goes on with the next call.
        ContinueDropChain(primary, foundAt - 1);
        return;
    }
    if (r < 0) {
        // Any other refusal reports csError with 111 on the primary, and the chain stops there.
        RaiseCallState(csError, 111, 0, primary);
        return;
    }
    Register(primary, r, 0, nullptr, foundAt - 1, rkDrop);
}

// Hold and Unhold share the checks: the line is active, the current call is connected, and no
// request is pending on it.
int KDPhone::HoldRequest(bool hold) {
    if (!IsActive()) return 157;
    if (!IsConnected()) return 161;
    if (RequestPending(static_cast<int>(currentCall_))) return 160;
    const LONG r = hold ? lineHold(currentCall_) : lineUnhold(currentCall_);
    if (r < 0) return r == LINEERR_ALLOCATED || r == LINEERR_RESOURCEUNAVAIL ? 106 : TransferError(r);
    Register(currentCall_, r, 0, nullptr, 0, rkHold);
    return 0;
}

int KDPhone::Hold() { return HoldRequest(true); }
int KDPhone::Unhold() { return HoldRequest(false); }

int KDPhone::Transfer(const std::string& destination) {
    if (!IsActive()) return 157;
    if (!IsConnected()) return 161;
    if (RequestPending(static_cast<int>(currentCall_))) return 160;
    const DWORD call = currentCall_;
    const LONG r = lineBlindTransfer(call, destination.c_str(), 0);
    if (r < 0) return TransferError(r);
    Register(call, r, 0, nullptr, 0, rkBlindTransfer);
    // The transferred call is marked as dropping as soon as the request is accepted, and a
    // consultation it belongs to is marked completed.
    MarkDropping(call);
    if (auto* rec = ConsultByConsultCall(call)) rec->completed = true;
    return 0;
}

int KDPhone::TransferAToB(int callA, int callB) {
    if (!IsActive()) return 157;
    if (!IsCallConnected(callA) || !IsCallConnected(callB)) return 161;
    if (RequestPending(callA) || RequestPending(callB)) return 160;
    // Transfer mode creates no new call, so no handle holder is passed.
    const LONG r = lineCompleteTransfer(static_cast<DWORD>(callA), static_cast<DWORD>(callB), nullptr,
                                        LINETRANSFERMODE_TRANSFER);
    if (r < 0) return TransferError(r);
    Register(static_cast<DWORD>(callA), r, 0, nullptr, 0, rkTransferAToB);
    MarkDropping(static_cast<DWORD>(callA));
    MarkDropping(static_cast<DWORD>(callB));
    return 0;
}

int KDPhone::CreateConferenceCall(int callA, int callB, int userData) {
    if (!IsActive()) return 157;
    if (!IsCallConnected(callA) || !IsCallConnected(callB)) return 161;
    if (RequestPending(callA) || RequestPending(callB)) return 160;
    auto holder = std::make_unique<DWORD>(0);
    // Conference mode does create a call: the service writes the conference's handle into the
    // holder, so the request is registered under call 0 with the holder.
    const LONG r = lineCompleteTransfer(static_cast<DWORD>(callA), static_cast<DWORD>(callB), holder.get(),
                                        LINETRANSFERMODE_CONFERENCE);
    if (r < 0) return TransferError(r);
    Register(0, r, 0, std::move(holder), static_cast<std::uintptr_t>(static_cast<std::uint32_t>(userData)),
             rkConference);
    return 0;
}

int KDPhone::ConsultCallDialNumber(bool forTransfer, const std::string& dialString) {
    if (!IsConnected()) return 161;
    if (RequestPending(static_cast<int>(currentCall_))) return 160;
    // The service fills the consult holder (and the conference holder, for a conference) when the
    // set-up completes. The number is dialed later by DialConsult.
    auto rec = std::make_unique<TConsults>();
    rec->consult = std::make_unique<DWORD>(0);
    if (!forTransfer) rec->conference = std::make_unique<DWORD>(0);
    rec->transfer = forTransfer;
    const LONG r = forTransfer ? lineSetupTransfer(currentCall_, rec->consult.get(), nullptr)
                               : lineSetupConference(currentCall_, line_, rec->conference.get(), rec->consult.get(),
                                                     3, nullptr);
    // On refusal the record is freed here, because it was never added to consults_.
    if (r < 0) return CallSetupError(r);
    rec->primary = currentCall_;
    rec->number = dialString;
    // The consult holder's address is the request's user value, which lets the reply find this
    // record.
    const auto holderKey = reinterpret_cast<std::uintptr_t>(rec->consult.get());
    consults_.push_back(std::move(rec));
    Register(currentCall_, r, 0, nullptr, holderKey, rkConsultSetup);
    return 0;
}

int KDPhone::DialConsult(TConsults& rec) {
    const DWORD consult = rec.consultHandle();
    const DWORD primary = rec.primary;
    const std::string number = WithDialToneWait(waitForDialTone_, rec.number);
    const LONG r = lineDial(consult, number.c_str(), 0);
    if (r < 0) {
        // An invalid address gives 155, an invalid media mode 162, and anything else 108; the code
        // is both raised as ccsError and returned.
        const int code = r == LINEERR_INVALADDRESS ? 155 : r == LINEERR_INVALMEDIAMODE ? 162 : 108;
        RaiseConsultCallState(ccsError, code, consult, primary);
        return code;
    }
    Register(consult, r, 0, nullptr, 0, rkConsultDial);
    return 0;
}

int KDPhone::ConsultCallComplete() {
    if (!IsActive()) return 157;
    auto* rec = ConsultByPrimary(currentCall_);
    if (!rec || rec->consultHandle() == 0) return 170;
    const DWORD consult = rec->consultHandle();
    if (RequestPending(static_cast<int>(consult))) return 160;
    LONG r;
    // A transfer joins the primary to the consult and marks the primary dropping. A conference
    // adds the consult to the conference call and returns -1 if that handle is not filled yet.
    if (rec->transfer) {
        r = lineCompleteTransfer(rec->primary, consult, nullptr, LINETRANSFERMODE_TRANSFER);
    } else {
        if (rec->conferenceHandle() == 0) return -1;
        r = lineAddToConference(rec->conferenceHandle(), consult);
    }
    if (r < 0) return TransferError(r);
    Register(consult, r, 0, nullptr, 0, rkConsultFinish);
    rec->completed = true;
    if (rec->transfer) MarkDropping(rec->primary);
    return 0;
}

int KDPhone::ConsultCallCancel() {
    auto* rec = ConsultByPrimary(currentCall_);
    if (!rec || rec->consultHandle() == 0) return 170;
    // A consultation already in error or disconnected cannot be cancelled; every drop refusal
    // returns -1.
    if (rec->state == ccsError || rec->state == ccsDisconnected) return 170;
    const DWORD consult = rec->consultHandle();
    const LONG r = lineDrop(consult, nullptr, 0);
    if (r < 0) return -1;
    Register(consult, r, 0, nullptr, 0, rkConsultFinish);
    return 0;
}

int KDPhone::GenerateDTMFDigits(const std::string& digits) {
    if (!IsConnected()) return 161;
    // Digits are a synchronous request: any non-negative result maps to 0.
    return MediaRequestError(lineGenerateDigits(currentCall_, LINEDIGITMODE_DTMF, digits.c_str(), 0));
}

int KDPhone::MonitorTones(int refNum, int duration, int freq1, int freq2, int freq3) {
    if (!IsConnected()) return 161;
    LINEMONITORTONE tone;
    // The reference number travels in dwAppSpecific, so the tone detection can report it back.
    tone.dwAppSpecific = static_cast<DWORD>(refNum);
    tone.dwDuration = static_cast<DWORD>(duration);
    tone.dwFrequency1 = static_cast<DWORD>(freq1);
    tone.dwFrequency2 = static_cast<DWORD>(freq2);
    tone.dwFrequency3 = static_cast<DWORD>(freq3);
    return MediaRequestError(lineMonitorTones(currentCall_, &tone, 1));
}

int KDPhone::MonitorTonesCancel() {
    if (!IsConnected()) return 161;
    // An empty tone list cancels the tone monitoring on the call.
    return MediaRequestError(lineMonitorTones(currentCall_, nullptr, 0));
}

int KDPhone::Passthrough(bool on) { return PassthroughRequest(on, false, nullptr); }

int KDPhone::PassthroughRequest(bool on, bool fixedRate, core::MessageSink* window) {
    if (!IsConnected()) return 161;
    if (RequestPending(static_cast<int>(currentCall_))) return 160;
    // Nothing changes when the flag already matches or the bearer is already passthrough; the
    // window, if one was given, still gets its notification at once.
    if (on == passthrough_ || bearerMode_ == LINEBEARERMODE_PASSTHROUGH) {
        if (window) window->post(WM_KDPHONE_PASSTHROUGH, 0, 0);
        return 0;
    }
    const DWORD call = currentCall_;
    LONG r;
    if (on) {
        // A fixed rate uses the 19200 of the fax answer; otherwise the 28800..57600 range that
        // MakeCall uses.
        r = fixedRate ? lineSetCallParams(call, LINEBEARERMODE_PASSTHROUGH, 19200, 19200, nullptr)
                      : lineSetCallParams(call, LINEBEARERMODE_PASSTHROUGH, 28800, 57600, nullptr);
    } else {
        // Switching off restores the call's stored bearer mode.
        r = lineSetCallParams(call, bearerMode_, 28800, 57600, nullptr);
    }
    if (r < 0) return CallSetupError(r);
    // User value 1 marks switching on and 2 switching off; the window is kept with the request.
    Register(call, r, 0, nullptr, on ? 1 : 2, rkSetCallParams, window);
    return 0;
}

}  // namespace rvx
