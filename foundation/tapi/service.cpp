// The telephony service: its devices, applications and start-up, with the helpers every
// part of the service shares.
#include "foundation/tapi/service_internal.h"
#include "foundation/tapi/service_state.h"

#include <QString>

#include <algorithm>
#include <iostream>

namespace rvx::tapi {
namespace detail {

// For Unicode or DBCS the UTF-8 is converted to UTF-16 code units in host byte order, two bytes
// each, plus a two-byte terminator; otherwise the bytes get one NUL. E.g. "ab" gives 6 bytes as
// Unicode, 3 otherwise.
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

// An empty string passes, since all_of over no characters is true.
bool validDialString(const std::string& s) {
    static const std::string allowed = "0123456789*#ABCDabcd!PpTtWw@$?,;+-() .";
    return std::all_of(s.begin(), s.end(), [](char c) { return allowed.find(c) != std::string::npos; });
}

// The bytes become the VARSTRING's one variable part; fillVar lays it out and answers with
// `tooSmall` when it must.
LONG fillVarString(VARSTRING* out, DWORD format, std::string bytes, LONG tooSmall) {
    VARSTRING v;
    v.dwStringFormat = format;
    return fillVar<VARSTRING>(out, v, {{&VARSTRING::dwStringSize, &VARSTRING::dwStringOffset, std::move(bytes)}},
                              tooSmall);
}

// The four raw bytes of the value in host byte order.
std::string dwordBytes(DWORD v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

// The scheduler's clock in milliseconds, truncated to 32 bits, so it wraps after about 49.7 days.
DWORD nowMs() {
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(core::Scheduler::instance().now()).count());
}

// Both ends of the range are accepted.
bool versionOk(DWORD v) { return v >= TAPI_LOWEST_VERSION && v <= TAPI_CURRENT_VERSION; }

std::unique_ptr<Service> Service::instance_;

Service::~Service() {
    // Devices go last: they may still look at calls while they are destroyed.
    apps_.clear();
    handles_.clear();
    calls_.clear();
    devices_.clear();
}

// Loading happens once: load sets linesReady_ even when the configuration yields no lines, so a
// bad file is not read again on every call.
void Service::ensureLines() {
    if (linesReady_) return;
    load(defaultConfigurationPath());
}

// Each pass closes the first remaining line, so the loop ends only when closeLine removes that
// entry from lines_.
DWORD Service::load(const std::string& path) {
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
    // The messages are kept for configurationMessages and also echoed to standard error.
    for (const auto& m : messages_) std::cerr << m << '\n';
    for (auto& l : cfg.lines) add(std::move(l));
    // After the clearing above, the device count equals the number of lines the configuration
    // added.
    return static_cast<DWORD>(devices_.size());
}

// A device's id is its index in devices_, and a phone id is an index into phones_, which maps back
// to the device id.
DWORD Service::add(std::unique_ptr<LineDevice> dev) {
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
        // The display holds rows × columns units; for Unicode each unit's first byte is a space
        // and the second is zero, so 2 rows of 20 give 80 bytes and 40 spaces.
        d->phone.display.assign(std::size_t(caps.phone->displayRows) * caps.phone->displayColumns * unit, '\0');
        for (std::size_t i = 0; i < d->phone.display.size(); i += unit) d->phone.display[i] = ' ';
    }
    Device* raw = d.get();
    devices_.push_back(std::move(d));
    // The device is told of its record only after it is stored, so it is already reachable by id.
    raw->dev->attached(raw);
    return raw->id;
}

DWORD Service::newApp(LINECALLBACK cb, bool phone) {
    auto a = std::make_unique<App>();
    a->id = nextHandle_++;
    a->phone = phone;
    a->callback = std::move(cb);
    const DWORD id = a->id;
    // The sink captures the app's id rather than its pointer, so each delivery looks the app up
    // again.
    a->window = std::make_unique<core::MessageSink>([this, id](core::Message&) { deliverOne(id); });
    apps_[id] = std::move(a);
    return id;
}

// An app registered for the other kind (line versus phone) counts as unknown.
App* Service::app(DWORD id, bool phone) {
    auto it = apps_.find(id);
    return it != apps_.end() && it->second->phone == phone ? it->second.get() : nullptr;
}

LONG initialize(DWORD* appOut, LINECALLBACK cb, DWORD* numDevs, bool phone, DWORD* version,
                LINEINITIALIZEEXPARAMS* params) {
    // The checks run in order: output pointers, version with its params, callback, then params'
    // size and option; the first failure decides the error.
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
        // The hidden-window option is the only one accepted.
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
    // The caller's range must overlap the supported one; the result is the highest version in
    // both, e.g. a caller range above the current version still gets the current one.
    if (low > high || high < TAPI_LOWEST_VERSION || low > TAPI_CURRENT_VERSION) return incompatible;
    *version = std::min(high, TAPI_CURRENT_VERSION);
    // No extensions exist, so the extension ID is zeroed.
    if (ext) *ext = LINEEXTENSIONID{};
    return 0;
}

LONG checkDevice(DWORD app, bool phone, DWORD dev, const DWORD* version, DWORD ext, Device*& d) {
    auto& s = svc();
    if (!s.app(app, phone)) return phone ? PHONEERR_INVALAPPHANDLE : LINEERR_INVALAPPHANDLE;
    // `d` is set even when a later version check fails.
    d = phone ? s.phoneDevice(dev) : s.device(dev);
    if (!d) return phone ? PHONEERR_BADDEVICEID : LINEERR_BADDEVICEID;
    if (version && !detail::versionOk(*version))
        return phone ? PHONEERR_INCOMPATIBLEAPIVERSION : LINEERR_INCOMPATIBLEAPIVERSION;
    // Any nonzero extension version is refused when a version is given.
    if (version && ext) return phone ? PHONEERR_INCOMPATIBLEEXTVERSION : LINEERR_INCOMPATIBLEEXTVERSION;
    return 0;
}

}  // namespace detail

using detail::Service;
using detail::svc;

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
// Phone requests succeed at once by default, completing before the call returns.
LONG LineDevice::phoneRequest(RequestKind, Completion done) {
    done.complete(0);
    return 0;
}
// The configuration blob is stored byte for byte.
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
    // Reached only for a value outside the enumerators.
    return "?";
}

// ---------------------------------------------------------------------------------------
// Service set-up

DWORD loadConfiguration(const std::string& path) { return svc().load(path); }
DWORD addLine(std::unique_ptr<LineDevice> device) { return svc().add(std::move(device)); }
// Null for an unknown id; unlike lineCount this does not load the lines first.
LineDevice* lineDevice(DWORD id) {
    auto* d = svc().device(id);
    return d ? d->dev.get() : nullptr;
}
DWORD lineCount() {
    // Loads the default configuration first when no lines have been set up yet.
    svc().ensureLines();
    return svc().lineCount();
}
void resetService() { Service::reset(); }
const std::vector<std::string>& configurationMessages() { return svc().messages(); }

}  // namespace rvx::tapi
