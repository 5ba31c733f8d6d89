// KDPhone external devices: handset and speaker hook-switch devices of the line's phone
// device, and the ring, lamps and display of an external telephone set.
#include "phone/kdphone.h"

#include "phone/kdphone_internal.h"

#include "foundation/core/ui_services.h"

#include <QString>

#include <cmath>

namespace rvx {

using namespace tapi;

namespace {

// Indexed by the component's hook state 0–3: on hook, mic, speaker, mic and speaker.
constexpr DWORD kHookModes[] = {PHONEHOOKSWITCHMODE_ONHOOK, PHONEHOOKSWITCHMODE_MIC, PHONEHOOKSWITCHMODE_SPEAKER,
                                PHONEHOOKSWITCHMODE_MICSPEAKER};

}  // namespace

std::uint32_t ScaleLevel(int v) {
    // Maps 0–10 linearly onto 0–65535; 5 gives 32767.5, which rounds to 32768.
    return static_cast<std::uint32_t>(std::nearbyint(static_cast<double>(v) / 10.0 * 65535.0));
}

TExtDev::TExtDev(KDPhone& owner, std::uint32_t device) : owner_(owner), device_(device) {}

// An unchanged value does nothing. An out-of-range value shows the refusal text and leaves level
// as it was. A valid value is stored even while no phone device is open, and it is sent only when
// phone_ is set.
void TExtDev::SetLevel(int& level, int v, const char* refusal, SendLevel send) {
    if (v == level) return;
    if (v > 10 || v < 0) {
        core::ui().showMessage(refusal);
        return;
    }
    level = v;
    if (owner_.phone_ != 0) send(owner_.phone_, device_, ScaleLevel(v));
}

void TExtDev::SetSpeakerVolume(int v) {
    SetLevel(speakerVolume_, v, "SpeakerVolume property must be set to a value ranging from 0 to 10",
             &tapi::phoneSetVolume);
}

void TExtDev::SetMicGain(int v) {
    SetLevel(micGain_, v, "MicGain property must be set to a value ranging from 0 to 10", &tapi::phoneSetGain);
}

void TExtDev::Apply() {
    // The stored hook state, volume and gain are sent again. The mask keeps the index inside
    // kHookModes.
    phoneSetHookSwitch(owner_.phone_, device_, kHookModes[requestedState_ & 3]);
    phoneSetVolume(owner_.phone_, device_, ScaleLevel(speakerVolume_));
    phoneSetGain(owner_.phone_, device_, ScaleLevel(micGain_));
}

int TExtDev::GetMicSpeakerState(int& state) {
    if (!owner_.IsActive()) return 157;
    std::uint32_t caps = 0;
    if (const int r = owner_.GetLineCaps(owner_.lineID_, caps); r != 0) return r;
    // The line capabilities must allow the device asked for; missing support gives 152 for the
    // handset and 151 for the speaker.
    if (device_ == PHONEHOOKSWITCHDEV_HANDSET && !(caps & 0x2000)) return 152;
    if (device_ == PHONEHOOKSWITCHDEV_SPEAKER && !(caps & 0x40)) return 151;
    if (owner_.phone_ == 0) return -1;
    PHONESTATUS status;
    status.dwTotalSize = sizeof(PHONESTATUS);
    // status is sized only as PHONESTATUS itself, and any nonzero result counts as failure (156).
    if (phoneGetStatus(owner_.phone_, &status) != 0) return 156;
    const DWORD mode =
        device_ == PHONEHOOKSWITCHDEV_HANDSET ? status.dwHandsetHookSwitchMode : status.dwSpeakerHookSwitchMode;
    for (int s = 0; s < 4; ++s)
        if (mode & kHookModes[s]) state = s;  // the last matching bit wins
    return 0;
}

int TExtDev::SetMicSpeakerState(int state) {
    if (!owner_.IsActive()) return 157;
    // A request still pending for the current call blocks a new hook-switch change with 160.
    if (owner_.RequestPending(static_cast<int>(owner_.currentCall_))) return 160;
    if (state < 0 || state > 3) return -10;
    int current = -1;
    if (const int r = GetMicSpeakerState(current); r != 0) return r;
    // Asking for the state already in place returns 0 without a request.
    if (current == state) return 0;
    requestedState_ = static_cast<std::uint8_t>(state);
    const LONG r = phoneSetHookSwitch(owner_.phone_, device_, kHookModes[state]);
    if (r < 0) return 156;
    // A non-negative r is the asynchronous request id. It is registered under rkHookSwitch so the
    // later PHONE_REPLY can be matched to it.
    owner_.Register(owner_.currentCall_, r, 0, nullptr, 0, rkHookSwitch);
    return 0;
}

int KDPhone::ExtPhoneSetRing(int ringMode, int volume) {
    if (!IsActive()) return 157;
    if (current_.numRingModes == 0) return 164;
    // The limits are checked here, before anything is sent: ring modes 0 to numRingModes, volume
    // 0–65535.
    if (ringMode < 0 || ringMode > static_cast<int>(current_.numRingModes) || volume < 0 || volume > 65535)
        return -10;
    const LONG r = phoneSetRing(phone_, static_cast<DWORD>(ringMode), static_cast<DWORD>(volume));
    if (r < 0) return 164;
    Register(currentCall_, r, 0, nullptr, 0, rkExtPhone);
    return 0;
}

int KDPhone::ExtPhoneSetLamp(int lampID, int lampMode) {
    if (!IsActive()) return 157;
    if (current_.numLamps == 0) return 164;
    if (lampID < 0 || lampID >= static_cast<int>(current_.numLamps)) return -10;
    const LONG r = phoneSetLamp(phone_, static_cast<DWORD>(lampID), static_cast<DWORD>(lampMode));
    if (r < 0) return 164;
    Register(currentCall_, r, 0, nullptr, 0, rkExtPhone);
    return 0;
}

int KDPhone::ExtPhoneSetDisplay(int row, int column, const std::wstring& text) {
    if (!IsActive()) return 157;
    if (current_.displayRows == 0 && current_.displayCols == 0) return 164;
    if (row < 0 || column < 0 || row > static_cast<int>(current_.displayRows) ||
        column > static_cast<int>(current_.displayCols))
        return -10;
    const QString q = QString::fromStdWString(text);
    LONG r;
    if (current_.texts16) {
        // The converted text goes into a member rather than a local, so its buffer stays alive
        // after this method returns.
        displayText16_ = q.toStdU16String();
        r = phoneSetDisplay(phone_, static_cast<DWORD>(row), static_cast<DWORD>(column),
                            reinterpret_cast<const char*>(displayText16_.data()),
                            static_cast<DWORD>(2 * displayText16_.size()));
    } else {
        displayText8_ = q.toStdString();
        r = phoneSetDisplay(phone_, static_cast<DWORD>(row), static_cast<DWORD>(column), displayText8_.data(),
                            static_cast<DWORD>(displayText8_.size()));
    }
    if (r < 0) return 164;
    Register(currentCall_, r, 0, nullptr, 0, rkExtPhone);
    return 0;
}

int KDPhone::ExtPhoneGetRing(int& ringMode, int& volume) {
    if (!IsActive()) return 157;
    DWORD mode = 0, vol = 0;
    const LONG r = phoneGetRing(phone_, &mode, &vol);
    if (r < 0) return 164;
    ringMode = static_cast<int>(mode);
    volume = static_cast<int>(vol);
    return r;
}

int KDPhone::ExtPhoneGetLamp(int lampID, int& lampMode) {
    if (!IsActive()) return 157;
    DWORD mode = 0;
    const LONG r = phoneGetLamp(phone_, static_cast<DWORD>(lampID), &mode);
    if (r < 0) return 164;
    lampMode = static_cast<int>(mode);
    return r;
}

int KDPhone::ExtPhoneGetDisplay(std::wstring& text) {
    text.clear();
    if (!IsActive()) return 157;
    const DWORD rows = current_.displayRows, cols = current_.displayCols;
    if (rows == 0 && cols == 0) return 164;
    // Display size is rows × cols when both are set, otherwise the one that is nonzero: 2 rows of
    // 20 give 40, and 0 rows of 20 give 20.
    const DWORD displaySize = (rows != 0 && cols != 0) ? rows * cols : (rows != 0 ? rows : cols);
    std::vector<std::byte> buf;
    const DWORD first = displaySize + sizeof(VARSTRING);
    const auto q = VarQuery(
        buf, first, first + 10, PHONEERR_STRUCTURETOOSMALL,
        [this](void* p) { return phoneGetDisplay(phone_, static_cast<VARSTRING*>(p)); }, 1);
    if (q.error != 0) return q.error;
    if (q.tapi < 0) return 164;
    const auto* vs = reinterpret_cast<const VARSTRING*>(buf.data());
    // The string's size and offset from VARSTRING are read as 16-bit or 8-bit text according to
    // current_.texts16.
    return TextOf(buf, vs->dwStringSize, vs->dwStringOffset, current_.texts16, text);
}

}  // namespace rvx
