// The telephony service's lines: opening and closing them, the line device's reports about
// its line, and the line functions of tapi.h that do not work on a call.
#include "foundation/tapi/service_state.h"

#include <algorithm>

namespace rvx::tapi {
namespace detail {

// Records one application's open of a line device and returns the new handle. Handles come from
// nextHandle_, the counter that phoneOpen also draws from, so line and phone handles never share a
// value.
HLINE Service::openLine(DWORD appId, DWORD dev, DWORD_PTR inst, DWORD priv, DWORD media) {
    OpenLine l;
    l.h = nextHandle_++;
    l.app = appId;
    l.device = dev;
    l.instance = inst;
    l.privileges = priv;
    l.mediaModes = media;
    // This must be read before the insertion below. isOpen scans lines_, so once this entry is in,
    // the device would always count as open and opened() would never be sent.
    const bool first = !devices_[dev]->isOpen();
    lines_[l.h] = l;
    if (first) devices_[dev]->dev->opened();
    return l.h;
}

// A handle that is not open is ignored. The line's call handles are gathered first and removed in
// a second loop, because removeHandle erases entries from handles_ while the first loop walks it.
// dropCalls goes to removeHandle, which drops the last handle of a call that is not idle.
void Service::closeLine(HLINE h, bool dropCalls) {
    auto it = lines_.find(h);
    if (it == lines_.end()) return;
    // The device id is copied out now because `it` is invalid after the erase below.
    const DWORD dev = it->second.device;
    std::vector<HCALL> mine;
    for (auto& [ch, c] : handles_)
        if (c.line == h) mine.push_back(ch);
    for (HCALL ch : mine) removeHandle(ch, dropCalls);
    lines_.erase(it);
    // The entry is already erased at this point. closed() therefore reaches the device only when
    // this was its last open line, counted over all applications.
    if (Device* d = device(dev); d && !d->isOpen()) d->dev->closed();
}

// A device counts as open while any application holds a line on it. This is a linear scan over
// every open line.
bool Device::isOpen() const {
    for (auto& [h, l] : svc().lines_)
        if (l.device == id) return true;
    return false;
}

// Only opens that asked for LINEDEVSTATE_RINGING through lineSetStatusMessages are told. For
// example, with two applications on the device and one of them leaving lineStates at 0, a single
// LINE_LINEDEVSTATE is queued, carrying the ring mode as its second parameter.
void Device::ring(DWORD ringMode) {
    auto& s = svc();
    for (auto& [h, l] : s.lines_)
        if (l.device == id && (l.lineStates & LINEDEVSTATE_RINGING))
            s.queue(l.app, Msg{l.h, LINE_LINEDEVSTATE, l.instance, LINEDEVSTATE_RINGING, ringMode, 0, {}});
}

// The device closes its own line here. Each open of the device gets LINE_CLOSE queued, then
// Service::closeLine drops its calls and erases it. The last of these also sends closed() back to
// the device. The handles are gathered first because closeLine erases from lines_.
void Device::closeLine() {
    auto& s = svc();
    std::vector<HLINE> open;
    for (auto& [h, l] : s.lines_)
        if (l.device == id) open.push_back(h);
    for (HLINE h : open) {
        // This is a copy, not a reference, because closeLine erases the map entry a reference
        // would point to.
        const OpenLine l = s.lines_[h];
        s.queue(l.app, Msg{h, LINE_CLOSE, l.instance, 0, 0, 0, {}});
        s.closeLine(h, true);
    }
}

}  // namespace detail

using detail::CallHandle;
using detail::checkDevice;
using detail::Device;
using detail::fillVar;
using detail::fillVarString;
using detail::initialize;
using detail::negotiate;
using detail::OpenLine;
using detail::svc;
using detail::toLineText;
using detail::VarPart;

// The Ex form needs a version pointer and fails before any application is created when it is null.
// The non-Ex form below passes null version and parameters, which initialize takes as the plain
// form.
LONG lineInitializeExW(HLINEAPP* lphLineApp, HINSTANCE, LINECALLBACK cb, const char16_t*, DWORD* lpdwNumDevs,
                       DWORD* lpdwAPIVersion, LINEINITIALIZEEXPARAMS* params) {
    if (!lpdwAPIVersion) return LINEERR_INVALPOINTER;
    return initialize(lphLineApp, std::move(cb), lpdwNumDevs, false, lpdwAPIVersion, params);
}

LONG lineInitialize(HLINEAPP* lphLineApp, HINSTANCE, LINECALLBACK cb, const char*, DWORD* lpdwNumDevs) {
    return initialize(lphLineApp, std::move(cb), lpdwNumDevs, false, nullptr, nullptr);
}

// The `false` in app() selects line applications, so a phone application's handle is rejected.
// Every line the application opened is closed with its calls dropped, and only then is the
// application and its message queue removed.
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
    // A null version skips the version checks in checkDevice. Only the application and the device
    // id are validated before negotiate applies the range.
    if (LONG rc = checkDevice(app, false, dev, nullptr, 0, d)) return rc;
    return negotiate(low, high, version, ext, LINEERR_INCOMPATIBLEAPIVERSION, LINEERR_INVALPOINTER);
}

LONG lineGetDevCaps(HLINEAPP app, DWORD dev, DWORD version, DWORD ext, LINEDEVCAPS* out) {
    Device* d = nullptr;
    if (LONG rc = checkDevice(app, false, dev, &version, ext, d)) return rc;
    const auto& c = d->dev->caps();
    LINEDEVCAPS f;
    // The permanent line id is simply the device's index in the service.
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
    // Device classes are NUL-terminated names closed by one extra NUL. A device with wave out and
    // a phone yields "tapi/line\0wave/out\0tapi/phone\0\0".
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
    // fillVar lays the parts out right after the fixed structure in this order: provider info,
    // name, then classes. Texts that are empty get no part.
    std::vector<VarPart<LINEDEVCAPS>> parts;
    if (!c.providerInfo.empty())
        parts.push_back({&LINEDEVCAPS::dwProviderInfoSize, &LINEDEVCAPS::dwProviderInfoOffset,
                         toLineText(c.providerInfo, c.stringFormat)});
    if (!c.name.empty())
        parts.push_back({&LINEDEVCAPS::dwLineNameSize, &LINEDEVCAPS::dwLineNameOffset, toLineText(c.name, c.stringFormat)});
    parts.push_back({&LINEDEVCAPS::dwDeviceClassesSize, &LINEDEVCAPS::dwDeviceClassesOffset, classes});
    // If dwTotalSize is below the fixed size, the result is the too-small error, with dwNeededSize
    // written only when at least three DWORDs fit. If only the fixed part fits, the call succeeds
    // with dwNeededSize set and no variable data copied.
    return fillVar(out, f, parts, LINEERR_STRUCTURETOOSMALL);
}

LONG lineGetAddressCaps(HLINEAPP app, DWORD dev, DWORD address, DWORD version, DWORD ext, LINEADDRESSCAPS* out) {
    Device* d = nullptr;
    if (LONG rc = checkDevice(app, false, dev, &version, ext, d)) return rc;
    const auto& c = d->dev->caps();
    // Addresses are indexed from 0, so with two configured addresses only 0 and 1 are valid.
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
    // The line and address selectors find the device through the open line; the call selector
    // finds it through the call's device.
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
    // The id stays empty when the class is unknown or has no value on this device, such as
    // "tapi/phone" on a device without a phone id. Either case ends in LINEERR_INVALDEVICECLASS.
    std::optional<DWORD> id;
    if (name == "tapi/line")
        id = d->id;
    else if (name == "tapi/phone")
        id = d->phoneId;
    else if (name == "wave/out")
        id = c.waveOut;
    else if (name == "wave/in")
        id = c.waveIn;
    else if (name == "rovanix/pace" && c.callsPerSecond > 0)
        id = c.callsPerSecond;
    else if ((name == "comm/datamodem" || name == "comm") && !c.commDevice.empty()) {
        // The port's handle, then its device name.
        const int fd = d->dev->commHandle();
        // A negative handle means the port is not available.
        if (fd < 0) return LINEERR_OPERATIONFAILED;
        // The result is the handle's bytes from dwordBytes, then the device name, then a
        // terminating NUL, all returned as one binary block.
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
    // Privileges must be nonzero and use only known bits, and NONE must stand alone. For example,
    // NONE|MONITOR is rejected while MONITOR|OWNER passes.
    if (!privileges || (privileges & ~known) ||
        ((privileges & LINECALLPRIVILEGE_NONE) && privileges != LINECALLPRIVILEGE_NONE))
        return LINEERR_INVALPRIVSELECT;
    if (privileges & LINECALLPRIVILEGE_OWNER) {
        // An owner must name at least one media mode, and all of them must be within the device's
        // media modes. Other opens keep whatever media modes they pass.
        if (!mediaModes || (mediaModes & ~d->dev->caps().mediaModes)) return LINEERR_INVALMEDIAMODE;
    }
    *lphLine = s.openLine(app, dev, instance, privileges, mediaModes);
    return 0;
}

LONG lineClose(HLINE hLine) {
    auto& s = svc();
    if (!s.line(hLine)) return LINEERR_INVALLINEHANDLE;
    // Closing from the application drops the line's calls and sends the device closed() when no
    // other open remains.
    s.closeLine(hLine, true);
    return 0;
}

LONG lineSetStatusMessages(HLINE hLine, DWORD lineStates, DWORD addressStates) {
    OpenLine* l = svc().line(hLine);
    if (!l) return LINEERR_INVALLINEHANDLE;
    // A bit outside either mask fails the whole call without changing anything. A valid call
    // replaces both earlier settings at once.
    if (lineStates & ~0x01FFFFFFu) return LINEERR_INVALLINESTATE;
    if (addressStates & ~0x1FFu) return LINEERR_INVALADDRESSSTATE;
    l->lineStates = lineStates;
    l->addressStates = addressStates;
    return 0;
}

namespace {

// A null class, an empty class and the three named classes all address the device's configuration.
bool isConfigClass(const char* cls) {
    if (!cls) return true;
    const std::string c = cls;
    return c.empty() || c == "tapi/line" || c == "comm" || c == "comm/datamodem";
}

}  // namespace

LONG lineGetDevConfig(DWORD dev, VARSTRING* out, const char* cls) {
    // These calls take a device id without an application handle, so ensureLines runs before the
    // lookup.
    svc().ensureLines();
    Device* d = svc().device(dev);
    if (!d) return LINEERR_BADDEVICEID;
    if (!isConfigClass(cls)) return LINEERR_INVALDEVICECLASS;
    const auto cfg = d->dev->devConfig();
    // The device's configuration bytes are returned unchanged as a binary VARSTRING.
    return fillVarString(out, STRINGFORMAT_BINARY, std::string(cfg.begin(), cfg.end()), LINEERR_STRUCTURETOOSMALL);
}

LONG lineSetDevConfig(DWORD dev, const void* data, DWORD size, const char* cls) {
    svc().ensureLines();
    Device* d = svc().device(dev);
    if (!d) return LINEERR_BADDEVICEID;
    if (!isConfigClass(cls)) return LINEERR_INVALDEVICECLASS;
    // A size of 0 with null data is allowed and passed on to the device.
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

}  // namespace rvx::tapi
