// The telephony service's phones: opening them, their state (hook switches, levels, ring,
// lamps and display) and the PHONE_STATE messages that report it.
#include "foundation/tapi/service_state.h"

#include <algorithm>

namespace rvx::tapi {
namespace detail {

// Each open of the device's phone whose phoneStates include `state` gets one PHONE_STATE. Callers
// must pass a device that has a phone id, since it is dereferenced here.
void Service::phoneState(Device& d, DWORD state, DWORD detail) {
    for (auto& [h, p] : openPhones_)
        if (p.phone == *d.phoneId && (p.phoneStates & state))
            queue(p.app, Msg{p.h, PHONE_STATE, p.instance, state, detail, 0, {}});
}

// A hook-switch device changed mode: one PHONE_STATE per device whose mode really changed.
void Device::phoneHookSwitchChanged(DWORD hookDev, DWORD mode) {
    // A hook report on a device without a phone is dropped. The handset and speaker are tested
    // separately, so a report naming both can queue two messages. A mode equal to the current one
    // queues none.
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

}  // namespace detail

using detail::checkDevice;
using detail::Device;
using detail::fillVar;
using detail::fillVarString;
using detail::initialize;
using detail::negotiate;
using detail::svc;
using detail::toLineText;
using detail::VarPart;

namespace {

// These are the open phone, its device and its phone capabilities, resolved once by phoneArgs for
// each call.
struct PhoneArgs {
    detail::OpenPhone* open = nullptr;
    Device* device = nullptr;
    const PhoneDeviceCaps* caps = nullptr;
};

// The lookups run from handle to open phone, to device, to the phone capabilities, so each failure
// gets its own error. The ownership test comes last and applies only to setters.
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
    // Every request here needs an owner. The `check` callback runs synchronously, so invalid
    // arguments fail before any request id is issued.
    PhoneArgs a;
    if (LONG rc = phoneArgs(h, a, true)) return rc;
    if (check)
        if (LONG rc = check(a)) return rc;
    auto& s = svc();
    auto r = s.newRequest(kind, true, a.open->app);
    const DWORD dev = a.device->id;
    // This runs after phoneRequest has returned, so it looks the device up again by id instead of
    // using the local `a`. The phone's state changes only on success, which means the getters keep
    // returning old values until the reply.
    r->afterReply = [apply, dev](LONG result) {
        Device* d = svc().device(dev);
        if (result != 0 || !d) return;
        auto [state, detail] = apply(*d);
        if (state) svc().phoneState(*d, state, detail);
    };
    // The lambda captures `a` by reference, which holds only as long as start calls it before
    // returning.
    return s.start(r, [&](Completion c) { return a.device->dev->phoneRequest(kind, c); });
}

// Only a single handset or speaker bit selects a level. Any other value, including both bits
// together, gives null.
DWORD* levelOf(detail::PhoneState& p, DWORD dev, bool volume) {
    if (dev == PHONEHOOKSWITCHDEV_HANDSET) return volume ? &p.handsetVolume : &p.handsetGain;
    if (dev == PHONEHOOKSWITCHDEV_SPEAKER) return volume ? &p.speakerVolume : &p.speakerGain;
    return nullptr;
}

// v & (v - 1) clears the lowest set bit. For 4 that gives 4 & 3 = 0, so it is true. For 6 it gives
// 6 & 5 = 4, so it is false. Zero is false.
bool singleBit(DWORD v) { return v && !(v & (v - 1)); }

}  // namespace

LONG phoneInitializeExW(HPHONEAPP* lphPhoneApp, HINSTANCE, PHONECALLBACK cb, const char16_t*, DWORD* lpdwNumDevs,
                        DWORD* lpdwAPIVersion, PHONEINITIALIZEEXPARAMS* params) {
    if (!lpdwAPIVersion) return PHONEERR_INVALPOINTER;
    // As with lines, the Ex form needs a version pointer. The `true` marks this application as a
    // phone application.
    return initialize(lphPhoneApp, std::move(cb), lpdwNumDevs, true, lpdwAPIVersion, params);
}

LONG phoneInitialize(HPHONEAPP* lphPhoneApp, HINSTANCE, PHONECALLBACK cb, const char*, DWORD* lpdwNumDevs) {
    return initialize(lphPhoneApp, std::move(cb), lpdwNumDevs, true, nullptr, nullptr);
}

LONG phoneShutdown(HPHONEAPP app) {
    auto& s = svc();
    if (!s.app(app, true)) return PHONEERR_INVALAPPHANDLE;
    // Every phone the application opened is removed without any message before the application
    // itself goes.
    std::erase_if(s.openPhones_, [&](const auto& p) { return p.second.app == app; });
    s.removeApp(app);
    return 0;
}

LONG phoneNegotiateAPIVersion(HPHONEAPP app, DWORD dev, DWORD low, DWORD high, DWORD* version, PHONEEXTENSIONID* ext) {
    Device* d = nullptr;
    if (LONG rc = checkDevice(app, true, dev, nullptr, 0, d)) return rc;
    return negotiate(low, high, version, ext, PHONEERR_INCOMPATIBLEAPIVERSION, PHONEERR_INVALPOINTER);
}

// Supported, settable and monitored hook-switch modes are all reported as the same set. The phone
// name is placed before the provider info.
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
    // There is at most one owner per phone, while any number of monitors may open it. Here `dev`
    // is the phone id, which is what openPhones_ stores.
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
    // Closing sends no message and does not touch the device's phone state.
    s.openPhones_.erase(h);
    return 0;
}

// Monitors may set these too, since needOwner is false. The two button-state masks are ignored.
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
    // Owners and monitors are counted over the opens of every application on this phone.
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
    // Lamps are copied as raw DWORD memory in index order, lamps.size() * sizeof(DWORD) bytes.
    // fillVar leaves out either part when it is empty.
    parts.push_back({&PHONESTATUS::dwLampModesSize, &PHONESTATUS::dwLampModesOffset,
                     std::string(reinterpret_cast<const char*>(p.lamps.data()), p.lamps.size() * sizeof(DWORD))});
    return fillVar(out, f, parts, PHONEERR_STRUCTURETOOSMALL);
}

LONG phoneSetHookSwitch(HPHONE h, DWORD devs, DWORD mode) {
    return phoneRequest(
        h, RequestKind::PhoneHookSwitch,
        [&](const PhoneArgs& a) -> LONG {
            // All named devices must be supported, and the mode must be a single bit that each
            // named device accepts. For example, a mode the speaker lacks fails even when the
            // handset allows it.
            if (!devs || (devs & ~a.caps->hookSwitchDevs)) return PHONEERR_INVALHOOKSWITCHDEV;
            if (!singleBit(mode)) return PHONEERR_INVALHOOKSWITCHMODE;
            if ((devs & PHONEHOOKSWITCHDEV_HANDSET) && !(mode & a.caps->handsetModes))
                return PHONEERR_INVALHOOKSWITCHMODE;
            if ((devs & PHONEHOOKSWITCHDEV_SPEAKER) && !(mode & a.caps->speakerModes))
                return PHONEERR_INVALHOOKSWITCHMODE;
            return 0;
        },
        [devs, mode](Device& d) {
            // phoneHookSwitchChanged queues its own PHONE_STATE messages, so the pair returned is
            // {0, 0}, which avoids a second report.
            d.phoneHookSwitchChanged(devs, mode);
            return std::pair<DWORD, DWORD>{0, 0};
        });
}

LONG phoneGetHookSwitch(HPHONE h, DWORD* devs) {
    PhoneArgs a;
    if (LONG rc = phoneArgs(h, a, false)) return rc;
    if (!devs) return PHONEERR_INVALPOINTER;
    *devs = 0;
    // A device counts when its mode is anything but on-hook. The result is then limited to the
    // devices the phone has.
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
            // The device must be a single bit present in volumeFlags or gainFlags, and the value
            // must be at most 0xFFFF.
            if (!singleBit(dev) || !(dev & (volume ? a.caps->volumeFlags : a.caps->gainFlags)))
                return PHONEERR_INVALHOOKSWITCHDEV;
            return value > 0xFFFF ? PHONEERR_INVALPARAM : 0;
        },
        [dev, value, volume](Device& d) {
            DWORD& level = *levelOf(d.phone, dev, volume);
            // Setting the current value reports nothing. Moving the handset volume from 0xFFFF to
            // 0x8000 reports PHONESTATE_HANDSETVOLUME with detail 0.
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
    // Validity here is judged by hookSwitchDevs, not by the volume or gain flags.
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
            // Ring modes 0 through numRingModes are all accepted, so the bound is inclusive.
            if (mode > a.caps->numRingModes) return PHONEERR_INVALRINGMODE;
            return volume > 0xFFFF ? PHONEERR_INVALPARAM : 0;
        },
        [mode, volume](Device& d) {
            const bool modeChanged = d.phone.ringMode != mode;
            const bool volumeChanged = d.phone.ringVolume != volume;
            d.phone.ringMode = mode;
            d.phone.ringVolume = volume;
            // A mode change is reported directly and a volume change through the returned pair, so
            // both messages can follow one request, mode first.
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
            // The mode must be one bit no higher than PHONELAMPMODE_UNKNOWN. The reported detail
            // is the lamp index.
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
    // The text is copied now because apply runs only at the reply, after the caller's buffer may
    // be gone.
    std::string bytes(text ? text : "", size);
    return phoneRequest(
        h, RequestKind::PhoneDisplay,
        [&](const PhoneArgs& a) -> LONG {
            if (!a.caps->displayRows && !a.caps->displayColumns) return PHONEERR_OPERATIONUNAVAIL;
            // Both limits are inclusive, so row == displayRows passes. A phone with no rows and no
            // columns has no display at all.
            return row > a.caps->displayRows || column > a.caps->displayColumns ? PHONEERR_INVALPARAM : 0;
        },
        [row, column, bytes](Device& d) {
            const auto& c = *d.dev->caps().phone;
            const std::size_t unit = d.dev->caps().stringFormat == STRINGFORMAT_UNICODE ? 2 : 1;
            // Take 2 rows of 20 columns in Unicode, writing at row 1, column 5: the offset is
            // (1*20 + 5)*2 = 50. Writing runs on linearly into the next row, and bytes past the
            // end of the display are dropped.
            const std::size_t at = (std::size_t(row) * c.displayColumns + column) * unit;
            auto& disp = d.phone.display;
            const auto before = disp;
            for (std::size_t i = 0; i < bytes.size() && at + i < disp.size(); ++i) disp[at + i] = bytes[i];
            // PHONESTATE_DISPLAY is reported only if the bytes actually changed.
            return std::pair<DWORD, DWORD>{disp != before ? PHONESTATE_DISPLAY : 0, 0};
        });
}

LONG phoneGetDisplay(HPHONE h, VARSTRING* out) {
    PhoneArgs a;
    if (LONG rc = phoneArgs(h, a, false)) return rc;
    if (!a.caps->displayRows && !a.caps->displayColumns) return PHONEERR_OPERATIONUNAVAIL;
    const auto& disp = a.device->phone.display;
    // The display is returned in the line's string format, byte for byte as stored.
    return fillVarString(out, a.device->dev->caps().stringFormat, std::string(disp.begin(), disp.end()),
                         PHONEERR_STRUCTURETOOSMALL);
}

}  // namespace rvx::tapi
