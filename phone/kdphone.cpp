// KDPhone: the component object, start-up of the telephony service, activation of a line,
// the call and consultation lists, and the message window.
#include "phone/kdphone.h"

#include "phone/kdphone_errors.h"
#include "phone/kdphone_internal.h"

#include <algorithm>
#include <cstring>

namespace rvx {

using namespace tapi;

namespace {

// Indexed by the state's numeric value, so the order here has to follow the enumeration's;
// CallStateName gives an empty name to any value past the end.
constexpr const char* kCallStateNames[] = {
    "csDisconnected",   "csConnected",    "csProceeding",  "csDialing",        "csRemotePartyDisconnected",
    "csBusy",           "csOffering",     "csRing",        "csError",          "csOfferedCallDropped",
    "csWaitingDisconnection", "csNoDialTone", "csDialTone", "csRingBack",      "csOnHold",
    "csUnhold",         "csInConference", "csRemovedFromConference", "csWaitingForFaxCommand",
};
// Indexed by TConsultCallState value, in the enumeration's order, for ConsultCallStateName.
constexpr const char* kConsultStateNames[] = {
    "ccsStarted", "ccsProceeding", "ccsDialing",      "ccsConnected",    "ccsRemotePartyDisconnected", "ccsBusy",
    "ccsError",   "ccsWaitingDisconnection", "ccsDisconnected", "ccsNoDialTone", "ccsDialTone", "ccsRingBack",
};
// Indexed by TLineState value for LineStateName.
constexpr const char* kLineStateNames[] = {"lsActivated", "lsDeactivated", "lsError"};

}  // namespace

// A value at or past the table's size yields the empty string instead of reading past the array.
const char* CallStateName(TCallState s) {
    return s < std::size(kCallStateNames) ? kCallStateNames[s] : "";
}
const char* ConsultCallStateName(TConsultCallState s) {
    return s < std::size(kConsultStateNames) ? kConsultStateNames[s] : "";
}
const char* LineStateName(TLineState s) { return s < std::size(kLineStateNames) ? kLineStateNames[s] : ""; }

// ---------------------------------------------------------------------------------------
// Life

KDPhone::KDPhone(TComponent* owner) : TTEL_ComponentVCL(owner) {
    // The two hook-switch devices and the modem speaker belong to the component; OpenLine applies
    // the hook-switch devices only after a phone device has opened, and ApplyModemSettings reads
    // the speaker.
    extDevAux_ = std::make_unique<TExtDev>(*this, PHONEHOOKSWITCHDEV_SPEAKER);
    modemSpeaker_ = std::make_unique<TModemSpeaker>(*this);
    extDevHandSet_ = std::make_unique<TExtDev>(*this, PHONEHOOKSWITCHDEV_HANDSET);
    timer_ = std::make_unique<TKDTimer>(*this);
    // The tick runs DeadlineCheck on this component, which is why the destructor resets the timer
    // before clearing the lists it may touch.
    timer_->OnTick = [this] { DeadlineCheck(); };
    lineBlock_ = std::make_unique<TEventBlock>();
    phoneBlock_ = std::make_unique<TEventBlock>();
    // Both blocks report to the component's own message window. The callbacks fill a block and
    // then send that window a message.
    lineBlock_->window = &MessageWindow();
    phoneBlock_->window = &MessageWindow();
}

KDPhone::~KDPhone() {
    // Set first so that the events CloseLine raises while shutting down reach no handler.
    destroying_ = true;
    // Only a started service is shut down. CloseLine does nothing unless a line is open, and both
    // the line and the phone applications are released.
    if (tapiState_ != tsNone) {
        CloseLine();
        lineShutdown(lineApp_);
        phoneShutdown(phoneApp_);
        tapiState_ = tsNone;
    }
    // The service is gone: no callback can reach the blocks or the holders any more.
    timer_.reset();
    pending_.clear();
    consults_.clear();
    orphanHolders_.clear();
}

// ---------------------------------------------------------------------------------------
// Events

void KDPhone::RaiseLineState(TLineState s, int p1) {
    // Every Raise method drops its event once destruction has begun, so handlers never run against
    // a component that is being destroyed.
    if (!destroying_) fire(OnLineState, this, s, p1);
}

void KDPhone::RaiseCallState(TCallState s, int p1, int p2, DWORD call) {
    if (!destroying_) fire(OnCallState, this, s, p1, p2, static_cast<int>(call));
}

void KDPhone::RaiseConsultCallState(TConsultCallState s, int p1, DWORD consult, DWORD primary) {
    if (!destroying_) fire(OnConsultCallState, this, s, p1, static_cast<int>(consult), static_cast<int>(primary));
}

void KDPhone::RaiseBeforeDisconnect(DWORD call) {
    if (!destroying_) fire(OnBeforeDisconnect, this, static_cast<int>(call));
}

// ---------------------------------------------------------------------------------------
// Telephony service start-up

int KDPhone::InitTapi() {
    // A second start returns 0 and changes nothing. numLines_ is cleared first, so a failed start
    // leaves a count of zero lines.
    if (tapiState_ != tsNone) return 0;
    numLines_ = 0;
    LINEINITIALIZEEXPARAMS params;
    params.dwTotalSize = sizeof(params);
    params.dwUsedSize = sizeof(params);
    params.dwOptions = LINEINITIALIZEEXOPTION_USEHIDDENWINDOW;
    DWORD count = 0;
    DWORD version = TAPI_VERSION2_2;
    // Both lambdas capture this, so every message from the service reaches the static handlers
    // together with this component.
    const LINECALLBACK lineCallback = [this](DWORD dev, DWORD msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR p2,
                                             DWORD_PTR p3) { LineCallback(this, dev, msg, inst, p1, p2, p3); };
    const PHONECALLBACK phoneCallback = [this](DWORD dev, DWORD msg, DWORD_PTR inst, DWORD_PTR p1, DWORD_PTR p2,
                                               DWORD_PTR p3) { PhoneCallback(this, dev, msg, inst, p1, p2, p3); };
    // Version 2.2 is tried first; if that fails, the older initialisation without version
    // negotiation is used.
    LONG r = lineInitializeExW(&lineApp_, nullptr, lineCallback, nullptr, &count, &version, &params);
    if (r != 0) {
        r = lineInitialize(&lineApp_, nullptr, lineCallback, nullptr, &count);
        // Out of memory maps to -50, and any other failure to 99.
        if (r != 0) return r == LINEERR_NOMEM ? -50 : 99;
    }
    numLines_ = static_cast<int>(count);

    PHONEINITIALIZEEXPARAMS pparams;
    pparams.dwTotalSize = sizeof(pparams);
    pparams.dwUsedSize = sizeof(pparams);
    pparams.dwOptions = PHONEINITIALIZEEXOPTION_USEHIDDENWINDOW;
    DWORD phones = 0;
    // Reset because the line start may have overwritten the in/out version value.
    version = TAPI_VERSION2_2;
    r = phoneInitializeExW(&phoneApp_, nullptr, phoneCallback, nullptr, &phones, &version, &pparams);
    if (r != 0) {
        r = phoneInitialize(&phoneApp_, nullptr, phoneCallback, nullptr, &phones);
        if (r != 0) {
            // If the phone side cannot start, the line side is shut down again, so the state stays
            // tsNone and nothing is held.
            lineShutdown(lineApp_);
            return r == PHONEERR_NOMEM ? -50 : 99;
        }
    }
    tapiState_ = tsInitialized;
    return 0;
}

namespace {

// Keep the callback's values in the event block its instance points to and hand them to the
// block's window at once.
template <class Block>
void Deliver(Block* block, std::uint32_t windowMsg, tapi::DWORD device, tapi::DWORD msg, std::uintptr_t p1,
             std::uintptr_t p2, std::uintptr_t p3) {
    // The block keeps only the latest message. MessageWindowProc copies it before acting, because
    // handling one message can lead to another callback filling the same block.
    block->device = device;
    block->msg = msg;
    block->p1 = p1;
    block->p2 = p2;
    block->p3 = p3;
    block->window->send(windowMsg, 0, 0);
}

}  // namespace

void KDPhone::LineCallback(KDPhone* self, DWORD device, DWORD msg, std::uintptr_t instance, std::uintptr_t p1,
                           std::uintptr_t p2, std::uintptr_t p3) {
    // Messages of a line or call carry the instance given to lineOpen; a zero instance
    // belongs to the lines opened only to read their devices and is ignored. Replies name
    // no line (their instance is 0) and belong to the application: to this component.
    if (!instance) {
        if (msg != LINE_REPLY) return;
        instance = reinterpret_cast<std::uintptr_t>(self->lineBlock_.get());
    }
    // instance is either the block address given to lineOpen or the component's own line block for
    // replies; the cast back relies on every nonzero instance having come from a TEventBlock.
    Deliver(reinterpret_cast<TEventBlock*>(instance), WM_KDPHONE_LINE, device, msg, p1, p2, p3);
}

void KDPhone::PhoneCallback(KDPhone* self, DWORD device, DWORD msg, std::uintptr_t instance, std::uintptr_t p1,
                            std::uintptr_t p2, std::uintptr_t p3) {
    // The same routing as LineCallback, for phone devices: a reply without an instance goes to the
    // component's phone block, and any other zero-instance message is dropped.
    if (!instance) {
        if (msg != PHONE_REPLY) return;
        instance = reinterpret_cast<std::uintptr_t>(self->phoneBlock_.get());
    }
    Deliver(reinterpret_cast<TEventBlock*>(instance), WM_KDPHONE_PHONE, device, msg, p1, p2, p3);
}

int KDPhone::NumberOfLines() {
    // Starts the service on demand. A failure is reported as an lsError line event carrying the
    // start code, and the count returned is 0.
    const int r = InitTapi();
    if (r != 0) {
        RaiseLineState(lsError, r);
        return 0;
    }
    return numLines_;
}

bool KDPhone::IsActive() const { return tapiState_ == tsLineOpen; }

// ---------------------------------------------------------------------------------------
// Activation

int KDPhone::LineActive(int id, bool activate) {
    // Asking for the activation state and line already in force returns 0 at once.
    if (activate == IsActive() && id == lineID_) return 0;
    // Switching lines while active first deactivates the current line through a recursive call; if
    // that fails, its code is returned and lineID_ stays unchanged.
    if (activate && IsActive()) {
        const int r = LineActive(lineID_, false);
        if (r != 0) return r;
    }
    // Deactivating a line other than the current one is ignored.
    if (!activate && id != lineID_) return 0;
    lineID_ = id;
    if (activate) {
        // This CloseLine does nothing unless a line is still open.
        CloseLine();
        return OpenLine();
    }
    return CloseLine();
}

int KDPhone::OpenLine() {
    // The service is started if needed; 101 is returned when it reports no lines, and any nonzero
    // CapabilityQuery result stops the open before anything is opened.
    if (tapiState_ == tsLineOpen) return 0;
    if (tapiState_ == tsNone) {
        const int r = InitTapi();
        if (r != 0) return r;
    }
    if (numLines_ == 0) return 101;
    DWORD bits = 0;
    int r = CapabilityQuery(lineID_, bits);
    if (r != 0) return r;

    // The modem configuration is written before the line is opened.
    ApplyModemSettings();

    DWORD media = 0;
    // Voice asks for every media mode in current_. Any other mode asks for the data modem only,
    // plus unknown when current_ allows it.
    if (mediaMode_ == mmVoice) {
        media = current_.mediaModes;
    } else {
        media = LINEMEDIAMODE_DATAMODEM;
        if (current_.mediaModes & LINEMEDIAMODE_UNKNOWN) media |= LINEMEDIAMODE_UNKNOWN;
    }
    // Owner asks for both owner and monitor privileges; anything else asks for monitor only.
    const DWORD privileges = linePrivilege_ == lpOwner ? (LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR)
                                                       : LINECALLPRIVILEGE_MONITOR;
    HLINE h = 0;
    // lineBlock_'s address is the callback instance, which is how LineCallback finds the block for
    // this line's messages.
    LONG lr = lineOpen(lineApp_, static_cast<DWORD>(lineID_), &h, current_.lineApiVersion, 0,
                       reinterpret_cast<DWORD_PTR>(lineBlock_.get()), privileges, media, nullptr);
    if (lr != 0) {
        // Open failures map to codes: in use 106, bad device 102, bad media mode 162, no memory
        // -50, and anything else 105.
        if (IsInUseError(lr)) return 106;
        if (lr == LINEERR_BADDEVICEID) return 102;
        if (lr == LINEERR_INVALMEDIAMODE) return 162;
        if (lr == LINEERR_NOMEM) return -50;
        return 105;
    }
    line_ = h;
    // An open that succeeds but yields a zero handle is answered with 101.
    if (line_ == 0) {
        CloseLine();
        return 101;
    }
    // The requested mode and privilege are recorded as the ones in force only once the line is
    // open.
    currentMediaMode_ = mediaMode_;
    currentLinePrivilege_ = linePrivilege_;
    // Set before the status requests, so that the CloseLine calls made when they fail really close
    // the line.
    tapiState_ = tsLineOpen;

    // Only ringing device-state messages are requested for the line.
    if (lineSetStatusMessages(line_, LINEDEVSTATE_RINGING, 0) != 0) {
        CloseLine();
        return 105;
    }
    // A negative phoneID skips the phone device and with it all hook-switch handling.
    if (current_.phoneID >= 0) {
        HPHONE ph = 0;
        lr = phoneOpen(phoneApp_, static_cast<DWORD>(current_.phoneID), &ph, current_.phoneApiVersion, 0,
                       reinterpret_cast<DWORD_PTR>(phoneBlock_.get()),
                       linePrivilege_ == lpMonitor ? PHONEPRIVILEGE_MONITOR : PHONEPRIVILEGE_OWNER);
        if (lr != 0) {
            CloseLine();
            // A privilege refusal maps to 106, the same as a line in use; other failures map to
            // 105. In both cases the line opened above is closed again.
            return lr == PHONEERR_INVALPRIVILEGE ? 106 : 105;
        }
        phone_ = ph;
        if (phoneSetStatusMessages(phone_, PHONESTATE_HANDSETHOOKSWITCH | PHONESTATE_SPEAKERHOOKSWITCH, 0, 0) != 0) {
            CloseLine();
            return 105;
        }
        // The handset and speaker settings are applied only once the phone device is open and
        // reporting hook-switch changes.
        extDevHandSet_->Apply();
        extDevAux_->Apply();
    }
    // A quiet reactivation leaves out the activated event.
    if (!suppressLineEvents_) RaiseLineState(lsActivated, -1);
    return 0;
}

namespace {

// The modem configuration a line keeps (the string part of its "comm/datamodem" device
// configuration): the offsets of the fields activation writes.
namespace modem_config {
// Byte offsets from the start of the configuration string.
constexpr DWORD kOptions = 8;           // 16-bit option flags
constexpr DWORD kProviderSubtype = 48;  // 32-bit; the fields below exist for kModemSubtype only
constexpr DWORD kSpeakerVolume = 84;    // 32-bit, low 7 bits
constexpr DWORD kSpeakerMode = 88;      // 32-bit, low 7 bits
// The speaker and option fields are written only when the subtype word equals this value.
constexpr std::uint32_t kModemSubtype = 6;
// The only option bit written. The whole 16-bit field is replaced, so every other option bit ends
// up clear.
constexpr std::uint16_t kShowIconOption = 8;
}  // namespace modem_config

}  // namespace

void KDPhone::ApplyModemSettings() {
    namespace mc = modem_config;
    // dwTotalSize tells the service that only kSize bytes are available; the buffer holds two
    // bytes beyond that.
    constexpr DWORD kSize = 2048;
    std::vector<std::byte> buf(kSize + 2);
    auto* vs = reinterpret_cast<VARSTRING*>(buf.data());
    vs->dwTotalSize = kSize;
    vs->dwStringFormat = STRINGFORMAT_BINARY;
    // If the configuration cannot be read, the line opens with whatever configuration the device
    // already has.
    if (lineGetDevConfig(static_cast<DWORD>(lineID_), vs, "comm/datamodem") != 0) return;
    const DWORD off = vs->dwStringOffset;
    const DWORD size = vs->dwStringSize;
    // Rejects a string that starts inside the header or runs past the buffer. Writing size > kSize
    // - off avoids the overflow off + size could give. Example: off 100 with size 1948 passes (100
    // + 1948 = 2048); size 1949 fails.
    if (off < sizeof(VARSTRING) || off > kSize || size > kSize - off) return;
    std::byte* cfg = buf.data() + off;
    // Gives the 32-bit field at a byte offset only when all four of its bytes lie inside the
    // string. Example: with size 88 the volume at 84 is present (84 + 4 = 88), but the mode at 88
    // is absent.
    auto word = [&](DWORD at) -> std::uint32_t* {
        return at + 4 <= size ? reinterpret_cast<std::uint32_t*>(cfg + at) : nullptr;
    };
    if (auto* subtype = word(mc::kProviderSubtype); subtype && *subtype == mc::kModemSubtype) {
        // A default speaker mode or volume leaves the stored field untouched. Any other value is
        // written as its enumeration value masked to seven bits.
        if (auto* mode = word(mc::kSpeakerMode); mode && modemSpeaker_->Mode() != smDefault)
            *mode = static_cast<std::uint32_t>(modemSpeaker_->Mode()) & 0x7F;
        if (auto* volume = word(mc::kSpeakerVolume); volume && modemSpeaker_->Volume() != svDefault)
            *volume = static_cast<std::uint32_t>(modemSpeaker_->Volume()) & 0x7F;
        const std::uint16_t options = showModemIcon_ ? mc::kShowIconOption : 0;
        if (mc::kOptions + sizeof options <= size) std::memcpy(cfg + mc::kOptions, &options, sizeof options);
    }
    // Written back in every case; when the subtype did not match, the configuration goes back
    // unchanged.
    lineSetDevConfig(static_cast<DWORD>(lineID_), cfg, size, "comm/datamodem");
}

int KDPhone::CloseLine() {
    // With no open line there is nothing to do, and 0 is returned.
    if (tapiState_ != tsLineOpen) return 0;
    // The loop indexes by position and copies each entry because a handler may change calls_ while
    // the event runs. Each call not already disconnected or dropping becomes currentCall_ while
    // its event fires, and the data-modem handle is forgotten if it belongs to that call.
    for (std::size_t i = 0; i < calls_.size(); ++i) {
        const TCallEntry e = calls_[i];
        if (e.state == csDisconnected || e.state == csWaitingDisconnection) continue;
        currentCall_ = e.handle;
        RaiseBeforeDisconnect(e.handle);
        if (commCall_ == e.handle) CloseCommHandle();
    }
    // The phone device is closed before the line.
    ClosePhoneDevice();
    int result = 0;
    // Only a successful lineClose returns the state to tsInitialized; a failed one stays
    // tsLineOpen and returns 112.
    if (lineClose(line_) == 0) {
        tapiState_ = tsInitialized;
        line_ = 0;
    } else {
        result = 112;
    }
    // The deactivated event fires even when the close failed, unless events are suppressed.
    if (!suppressLineEvents_) RaiseLineState(lsDeactivated, 1);
    return result;
}

void KDPhone::ClosePhoneDevice() {
    if (phone_ == 0) return;
    phoneClose(phone_);
    phone_ = 0;
}

int KDPhone::LineReactivate(bool quiet) {
    // Refused with 158 while any call is not disconnected, and with 160 while requests are
    // pending.
    if (AnyCallNotDisconnected()) return 158;
    if (!pending_.empty()) return 160;
    // quiet suppresses the events of the close and the reopen. The flag is cleared afterwards
    // whatever the result.
    suppressLineEvents_ = quiet;
    int r = LineActive(lineID_, false);
    if (r == 0) r = LineActive(lineID_, true);
    suppressLineEvents_ = false;
    // A line left closed is reported even in quiet mode, so listeners learn that the reopen
    // failed.
    if (tapiState_ != tsLineOpen) RaiseLineState(lsDeactivated, 0);
    return r;
}

void KDPhone::CloseCommHandle() {
    // The data-modem handle is a number the service handed out; there is nothing to
    // release on our side beyond forgetting it.
    commHandle_ = -1;
    commCall_ = 0;
}

// ---------------------------------------------------------------------------------------
// Call list

KDPhone::TCallEntry* KDPhone::FindCall(DWORD h) {
    for (auto& e : calls_)
        if (e.handle == h) return &e;
    return nullptr;
}

const KDPhone::TCallEntry* KDPhone::FindCall(DWORD h) const {
    for (const auto& e : calls_)
        if (e.handle == h) return &e;
    return nullptr;
}

KDPhone::TCallEntry& KDPhone::FindOrAppend(DWORD h) {
    // A handle not yet listed gets a new entry in csDisconnected, with the initial ring count.
    if (auto* e = FindCall(h)) return *e;
    TCallEntry e;
    e.handle = h;
    e.state = csDisconnected;
    e.ringCount = initialRingNumber_;
    calls_.push_back(e);
    return calls_.back();
}

// An unknown handle reads as csError.
TCallState KDPhone::CallStateOf(DWORD h) const {
    const auto* e = FindCall(h);
    return e ? e->state : csError;
}

int KDPhone::UserDataOf(DWORD h) const {
    const auto* e = FindCall(h);
    return e ? e->userData : 0;
}

// Setting user data on an unknown handle creates an entry for it.
void KDPhone::SetUserData(DWORD h, int v) { FindOrAppend(h).userData = v; }

void KDPhone::SetCallState(DWORD h, TCallState s) {
    auto& e = FindOrAppend(h);
    e.state = s;
    // csWaitingDisconnection also marks the call as dropping; nothing here clears that mark when
    // the state moves on.
    if (s == csWaitingDisconnection) e.dropping = true;
}

void KDPhone::MarkDropping(DWORD h) {
    // Unlike SetCallState, an unknown handle is not added.
    if (auto* e = FindCall(h)) e->dropping = true;
}

void KDPhone::RemoveCall(DWORD h) {
    // Removes every entry with this handle.
    calls_.erase(std::remove_if(calls_.begin(), calls_.end(), [h](const TCallEntry& e) { return e.handle == h; }),
                 calls_.end());
}

bool KDPhone::AnyCallNotDisconnected() const {
    // An empty list counts as all disconnected.
    return std::any_of(calls_.begin(), calls_.end(), [](const TCallEntry& e) { return e.state != csDisconnected; });
}

int KDPhone::GetCallState(int index, TCallState& state) const {
    // A position outside the list gives -10 and leaves the output untouched.
    if (index < 0 || index >= static_cast<int>(calls_.size())) return -10;
    state = calls_[static_cast<std::size_t>(index)].state;
    return 0;
}

int KDPhone::GetCallHandle(int index, int& handle) const {
    if (index < 0 || index >= static_cast<int>(calls_.size())) return -10;
    handle = static_cast<int>(calls_[static_cast<std::size_t>(index)].handle);
    return 0;
}

bool KDPhone::IsCallConnected(int callHandle) const {
    // Held, unheld and conference states also count as connected. An unknown handle reads as
    // csError, and so as not connected.
    switch (CallStateOf(static_cast<DWORD>(callHandle))) {
        case csConnected:
        case csOnHold:
        case csUnhold:
        case csInConference:
        case csRemovedFromConference:
            return true;
        default:
            return false;
    }
}

bool KDPhone::IsConnected() const { return IsCallConnected(static_cast<int>(currentCall_)); }

// ---------------------------------------------------------------------------------------
// Consultation list

KDPhone::TConsults* KDPhone::ConsultByConsultCall(DWORD h) {
    // Zero never matches, so a record whose consultation call has ended is not found here.
    if (h == 0) return nullptr;
    for (auto& r : consults_)
        if (r->consultHandle() == h) return r.get();
    return nullptr;
}

KDPhone::TConsults* KDPhone::ConsultByPrimary(DWORD h) {
    // Unlike the other lookups, this one has no zero guard, so a zero primary handle can match.
    for (auto& r : consults_)
        if (r->primary == h) return r.get();
    return nullptr;
}

KDPhone::TConsults* KDPhone::ConsultByConference(DWORD h) {
    if (h == 0) return nullptr;
    for (auto& r : consults_)
        if (r->conferenceHandle() == h) return r.get();
    return nullptr;
}

KDPhone::TConsults* KDPhone::ConsultByHolder(std::uintptr_t holder) {
    // holder is compared with the address of a record's consult holder, the same value
    // RemoveConsultIfDone looks for as a pending set-up's user value.
    for (auto& r : consults_)
        if (reinterpret_cast<std::uintptr_t>(r->consult.get()) == holder) return r.get();
    return nullptr;
}

TConsultCallState KDPhone::ConsultStateOf(DWORD h) {
    // An unknown or zero handle reads as ccsError.
    auto* r = ConsultByConsultCall(h);
    return r ? r->state : ccsError;
}

void KDPhone::RemoveConsultIfDone(TConsults* rec) {
    // A record is removed only once both its consultation and conference handles are zero; a null
    // record is ignored.
    if (!rec || rec->consultHandle() != 0 || rec->conferenceHandle() != 0) return;
    // A holder the service may still fill (set-up not yet answered) outlives the record.
    for (auto& p : pending_)
        if (p.kind == rkConsultSetup && p.userValue == reinterpret_cast<std::uintptr_t>(rec->consult.get())) {
            // Moving the holders keeps their memory alive while the pending set-up still refers to
            // its address; the destructor clears orphanHolders_.
            orphanHolders_.push_back(std::move(rec->consult));
            if (rec->conference) orphanHolders_.push_back(std::move(rec->conference));
            break;
        }
    // rec points at the record erased here and must not be used afterwards.
    consults_.erase(std::remove_if(consults_.begin(), consults_.end(),
                                   [rec](const std::unique_ptr<TConsults>& r) { return r.get() == rec; }),
                    consults_.end());
}

// ---------------------------------------------------------------------------------------
// Message window

void KDPhone::MessageWindowProc(core::Message& m) {
    // The base class handles every message first.
    TTEL_ComponentVCL::MessageWindowProc(m);
    try {
        switch (m.msg) {
            case WM_KDPHONE_LINE:
                // wParam 0 carries a callback from the line block. Values 1 to 3 act on
                // currentCall_: busy, disconnected with no dial tone, and a connected event.
                switch (m.wParam) {
                    case 0: {
                        const TEventBlock b = *lineBlock_;  // nested messages may overwrite it
                        LineMessage(b.device, b.msg, b.p1, b.p2, b.p3);
                        break;
                    }
                    case 1:
                        HandleCallState(currentCall_, LINECALLSTATE_BUSY, 0);
                        break;
                    case 2:
                        HandleCallState(currentCall_, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NODIALTONE);
                        break;
                    case 3:
                        RaiseCallState(csConnected, 2, UserDataOf(currentCall_), currentCall_);
                        break;
                    default:
                        break;
                }
                break;
            case WM_KDPHONE_PHONE: {
                const TEventBlock b = *phoneBlock_;
                PhoneMessage(b.device, b.msg, b.p1, b.p2, b.p3);
                break;
            }
            case WM_KDPHONE_HANGUP:
                // Only wParam 0 hangs up. The call handle arrives in lParam and becomes the
                // current call first.
                if (m.wParam == 0) {
                    currentCall_ = static_cast<DWORD>(m.lParam);
                    m.result = Hangup();
                }
                break;
            case WM_KDPHONE_PASSTHROUGH:
                // lParam carries the sink pointer; wParam 1 passes true as the second flag.
                m.result = PassthroughRequest(true, m.wParam == 1, reinterpret_cast<core::MessageSink*>(m.lParam));
                break;
            default:
                m.result = 0;  // nothing else is handled here
                break;
        }
    } catch (...) {
        // No exception escapes into the window's dispatch; each one goes to
        // HandleMessageException.
        HandleMessageException();
    }
}

}  // namespace rvx
