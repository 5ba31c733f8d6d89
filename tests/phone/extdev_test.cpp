// Handset and speaker devices, their levels, and the external phone's ring, lamps and display.
#include "phone_fixture.h"

namespace rvx::phone_test {
namespace {

// ScaleLevel maps 0..10 onto 0..65535 as v × 65535 / 10, rounding halves to even. Level 1 gives
// 6553.5, which rounds up to 6554. Level 3 gives 19660.5, which rounds down to 19660. Level 5
// gives 32767.5, which rounds up to 32768.
TEST(LevelScaling, TiesGoToTheEvenNumber) {
    const std::uint32_t expected[] = {0, 6554, 13107, 19660, 26214, 32768, 39321, 45874, 52428, 58982, 65535};
    for (int v = 0; v <= 10; ++v) EXPECT_EQ(expected[v], ScaleLevel(v)) << v;
}

struct LevelCase {
    bool speaker;  // SpeakerVolume, else MicGain
    int value;
    const char* refusal;  // nullptr: accepted
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << (c.speaker ? "SpeakerVolume_" : "MicGain_") << c.value; }

class LevelPropertyTest : public PhoneTest, public ::testing::WithParamInterface<LevelCase> {};

// A refused value shows exactly one message and leaves the level at 10. An accepted value shows
// nothing and is read back as set.
TEST_P(LevelPropertyTest, OutOfRangeLevelsAreRefusedWithTheirMessage) {
    const LevelCase c = GetParam();
    addLine();
    activate();
    TExtDev& dev = phone().ExtDevHandSet();
    if (c.speaker) dev.SetSpeakerVolume(c.value);
    else dev.SetMicGain(c.value);
    const int now = c.speaker ? dev.SpeakerVolume() : dev.MicGain();
    auto& shown = rvx::test::recordedUi().messages;
    if (c.refusal) {
        ASSERT_EQ(1u, shown.size());
        EXPECT_EQ(c.refusal, shown[0]);
        EXPECT_EQ(10, now);
    } else {
        EXPECT_TRUE(shown.empty());
        EXPECT_EQ(c.value, now);
    }
}

// For each property, the values just outside 0..10 on both sides are refused, while 3 and 0 are
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Values, LevelPropertyTest,
    ::testing::Values(LevelCase{true, 11, "SpeakerVolume property must be set to a value ranging from 0 to 10"},
                      LevelCase{true, -1, "SpeakerVolume property must be set to a value ranging from 0 to 10"},
                      LevelCase{false, 11, "MicGain property must be set to a value ranging from 0 to 10"},
                      LevelCase{false, -1, "MicGain property must be set to a value ranging from 0 to 10"},
                      LevelCase{true, 3, nullptr}, LevelCase{false, 0, nullptr}));

struct HookCase {
    sim::PhoneKind phone;
    bool handset;
    int result;
};

void PrintTo(const HookCase& c, std::ostream* os) { *os << (c.handset ? "handset_" : "speaker_") << c.result; }

class HookStateTest : public PhoneTest, public ::testing::WithParamInterface<HookCase> {};

// Before activation every query returns 157. After activation, a speaker query on a handset-only
// phone gives 151, a handset query on a line without a phone gives 152, and a device the line has
// gives 0.
TEST_P(HookStateTest, DevicesTheLineDoesNotHaveAreRefused) {
    sim::LineOptions o;
    o.phone = GetParam().phone;
    addLine(o);
    TExtDev& dev = GetParam().handset ? phone().ExtDevHandSet() : phone().ExtDevAux();
    int state = -1;
    EXPECT_EQ(157, dev.GetMicSpeakerState(state));
    activate();
    EXPECT_EQ(GetParam().result, dev.GetMicSpeakerState(state));
}

INSTANTIATE_TEST_SUITE_P(Devices, HookStateTest,
                         ::testing::Values(HookCase{sim::PhoneKind::Handset, false, 151},
                                           HookCase{sim::PhoneKind::None, true, 152},
                                           HookCase{sim::PhoneKind::Handset, true, 0},
                                           HookCase{sim::PhoneKind::HandsetAndSpeaker, false, 0}));

TEST_F(PhoneTest, ChangingTheHandsetStateIsARequest) {
    auto& line = addLine();
    activate();
    TExtDev& handset = phone().ExtDevHandSet();
    int state = -1;
    ASSERT_EQ(0, handset.GetMicSpeakerState(state));
    // Setting the state the handset already has sends no request.
    EXPECT_EQ(0, handset.SetMicSpeakerState(state));  // already so: nothing is sent
    EXPECT_EQ(0, phone().PendingRequestCount());
    // A state above 3 is refused with -10 and sends no request.
    EXPECT_EQ(-10, handset.SetMicSpeakerState(4));

    // A new state queues one request, and the simulated line answers it within the second run
    // below.
    EXPECT_EQ(0, handset.SetMicSpeakerState(3));
    EXPECT_EQ(1, phone().PendingRequestCount());
    run(core::seconds(1));
    EXPECT_EQ(0, phone().PendingRequestCount());
    ASSERT_EQ(0, handset.GetMicSpeakerState(state));
    EXPECT_EQ(3, state);

    // Here the phone device's reply fails. The set call still returns 0, and the failure arrives
    // later as an error event with code 156.
    line.failNext(RequestKind::PhoneHookSwitch, sim::Fault{sim::Fault::When::Reply, PHONEERR_OPERATIONFAILED});
    EXPECT_EQ(0, handset.SetMicSpeakerState(0));
    run(core::seconds(1));
    EXPECT_EQ(names(), (V{"lsError 156"}));
}

TEST_F(PhoneTest, TheUserLiftingTheHandsetIsReportedOnce) {
    auto& line = addLine();
    std::vector<bool> hooks;
    int handsetChanges = 0;
    phone().OnHookState = [&](TComponent*, bool onHook) { hooks.push_back(onHook); };
    phone().OnExtDevHandsetChanged = [&](TComponent*) { ++handsetChanges; };
    activate();
    run(core::ms(100));  // opening puts the handset on hook
    hooks.clear();
    handsetChanges = 0;
    // MICSPEAKER lifts the handset, MIC keeps it off hook and ONHOOK puts it back. That makes
    // three handset changes but only two hook reports, false then true.
    line.userSetHookSwitch(PHONEHOOKSWITCHDEV_HANDSET, PHONEHOOKSWITCHMODE_MICSPEAKER);
    run(core::ms(100));
    line.userSetHookSwitch(PHONEHOOKSWITCHDEV_HANDSET, PHONEHOOKSWITCHMODE_MIC);
    run(core::ms(100));
    line.userSetHookSwitch(PHONEHOOKSWITCHDEV_HANDSET, PHONEHOOKSWITCHMODE_ONHOOK);
    run(core::ms(100));
    EXPECT_EQ(3, handsetChanges);
    EXPECT_EQ(hooks, (std::vector<bool>{false, true}));
}

struct ExtPhoneCase {
    const char* what;
    std::function<int(KDPhone&)> op;
    int withPhone;     // result on the demo line (3 ring modes, 2 lamps, display 2 x 20)
    int withoutPhone;  // result on a line without phone device
};

// Spaces in the case label become underscores so that it forms a valid test name.
void PrintTo(const ExtPhoneCase& c, std::ostream* os) {
    std::string name = c.what;
    std::replace(name.begin(), name.end(), ' ', '_');
    *os << name;
}

class ExtPhoneTest : public PhoneTest, public ::testing::WithParamInterface<ExtPhoneCase> {};

TEST_P(ExtPhoneTest, ExternalPhoneBounds) {
    const ExtPhoneCase c = GetParam();
    addLine();
    sim::LineOptions none;
    none.phone = sim::PhoneKind::None;
    addLine(none);
    EXPECT_EQ(157, c.op(phone())) << c.what;
    activate(0);
    EXPECT_EQ(c.withPhone, c.op(phone())) << c.what;
    activate(1);
    EXPECT_EQ(c.withoutPhone, c.op(phone())) << c.what;
}

// Ring modes and display coordinates accept the count itself, such as mode 3 of 3 or position (2,
// 20) on a 2 × 20 display. Lamps stop one below the count: lamp 1 of 2 is accepted and lamp 2 is
// not. A ring volume of 65536 gives -10. Every operation gives 164 on the line without a phone
// device.
INSTANTIATE_TEST_SUITE_P(
    Operations, ExtPhoneTest,
    ::testing::Values(
        ExtPhoneCase{"ring mode = number of modes", [](KDPhone& p) { return p.ExtPhoneSetRing(3, 100); }, 0, 164},
        ExtPhoneCase{"ring mode above", [](KDPhone& p) { return p.ExtPhoneSetRing(4, 100); }, -10, 164},
        ExtPhoneCase{"ring volume above", [](KDPhone& p) { return p.ExtPhoneSetRing(1, 65536); }, -10, 164},
        ExtPhoneCase{"last lamp", [](KDPhone& p) { return p.ExtPhoneSetLamp(1, PHONELAMPMODE_STEADY); }, 0, 164},
        ExtPhoneCase{"lamp above", [](KDPhone& p) { return p.ExtPhoneSetLamp(2, PHONELAMPMODE_STEADY); }, -10, 164},
        ExtPhoneCase{"display corner", [](KDPhone& p) { return p.ExtPhoneSetDisplay(2, 20, L"x"); }, 0, 164},
        ExtPhoneCase{"display row above", [](KDPhone& p) { return p.ExtPhoneSetDisplay(3, 0, L"x"); }, -10, 164},
        ExtPhoneCase{"read ring", [](KDPhone& p) { int m, v; return p.ExtPhoneGetRing(m, v); }, 0, 164},
        ExtPhoneCase{"read lamp", [](KDPhone& p) { int m; return p.ExtPhoneGetLamp(0, m); }, 0, 164},
        ExtPhoneCase{"read display", [](KDPhone& p) { std::wstring t; return p.ExtPhoneGetDisplay(t); }, 0, 164}));

TEST_F(PhoneTest, PhoneStateChangesAreReportedInOrder) {
    addLine();
    std::vector<TExtPhoneState> states;
    int aux = 0;
    phone().OnExtPhoneChanged = [&](TComponent*, TExtPhoneState s) { states.push_back(s); };
    phone().OnExtDevAuxChanged = [&](TComponent*) { ++aux; };
    activate();
    // Four state bits arrive together in one message.
    phone().PhoneMessage(1, PHONE_STATE,
                         PHONESTATE_RINGVOLUME | PHONESTATE_DISPLAY | PHONESTATE_SPEAKERHOOKSWITCH | PHONESTATE_LAMP,
                         0, 0);
    // Reports come as display, lamp, ring volume whatever the bit order. The speaker hook-switch
    // bit goes to OnExtDevAuxChanged instead.
    EXPECT_EQ(states, (std::vector<TExtPhoneState>{tpsDisplay, tpsLamp, tpsRingVolume}));
    EXPECT_EQ(1, aux);
}

TEST_F(PhoneTest, TheDisplayTextComesBack) {
    addLine();
    activate();
    ASSERT_EQ(0, phone().ExtPhoneSetDisplay(0, 0, L"\x0633\x0644\x0627\x0645"));
    // Setting the display is a request, so the clock runs before the text is read back.
    run(core::seconds(1));
    std::wstring text;
    ASSERT_EQ(0, phone().ExtPhoneGetDisplay(text));
    // The text only has to start at position 0, since the display read back may hold more than was
    // written.
    EXPECT_EQ(0u, text.find(L"\x0633\x0644\x0627\x0645"));
}

}  // namespace
}  // namespace rvx::phone_test
