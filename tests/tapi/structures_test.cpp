// Variable-size structures, capabilities of the line variants, phone devices and the error
// codes for bad handles, bad device ids and closed lines.
#include "tapi_fixture.h"

#include <cstring>

namespace rvx::tapi::test {
namespace {

using core::ms;
using core::seconds;

class Structures : public TapiTest {};

// Query into a buffer of `size` bytes with dwTotalSize = size.
template <class S, class F>
std::pair<LONG, std::vector<char>> query(DWORD size, F f) {
    // The buffer has at least the fixed size plus 16 spare bytes, all set to a fill byte, so any
    // write past dwTotalSize shows up. With size 100, the buffer holds sizeof(S)+16 bytes, but
    // only 100 of them are declared to the callee.
    std::vector<char> buf(std::max<DWORD>(size, sizeof(S)) + 16, '\x5A');
    auto* s = reinterpret_cast<S*>(buf.data());
    s->dwTotalSize = size;
    const LONG rc = f(s);
    // The buffer is returned by value, so the caller can still read it after the call.
    return {rc, buf};
}

TEST_F(Structures, TooSmallExactAndLargerBuffers) {
    sim::addLine();
    const HLINEAPP app = init();
    auto devCaps = [&](DWORD size) {
        return query<LINEDEVCAPS>(size, [&](LINEDEVCAPS* c) { return lineGetDevCaps(app, 0, TAPI_CURRENT_VERSION, 0, c); });
    };
    // Below the fixed part: refused, but the needed size is told.
    auto [rc1, small] = devCaps(100);
    // 100 bytes is below the fixed LINEDEVCAPS size.
    EXPECT_EQ(LINEERR_STRUCTURETOOSMALL, rc1);
    const auto* s1 = reinterpret_cast<const LINEDEVCAPS*>(small.data());
    // dwNeededSize is still filled in. It exceeds the fixed size because the name text comes after
    // the fixed part.
    EXPECT_GT(s1->dwNeededSize, sizeof(LINEDEVCAPS));
    EXPECT_EQ('\x5A', small[100]) << "nothing written past the given size";

    // Exactly the fixed part: success, no texts, the needed size above the total.
    auto [rc2, exact] = devCaps(sizeof(LINEDEVCAPS));
    ASSERT_EQ(0, rc2);
    const auto* s2 = reinterpret_cast<const LINEDEVCAPS*>(exact.data());
    EXPECT_EQ(sizeof(LINEDEVCAPS), s2->dwUsedSize);
    EXPECT_EQ(s1->dwNeededSize, s2->dwNeededSize);
    EXPECT_EQ(0u, s2->dwLineNameSize);
    EXPECT_EQ(0u, s2->dwLineNameOffset);
    EXPECT_EQ(DWORD(STRINGFORMAT_UNICODE), s2->dwStringFormat);
    EXPECT_EQ('\x5A', exact[sizeof(LINEDEVCAPS)]);

    // The needed size and more: everything, texts inside the buffer.
    auto [rc3, big] = devCaps(s2->dwNeededSize + 40);
    ASSERT_EQ(0, rc3);
    const auto* s3 = reinterpret_cast<const LINEDEVCAPS*>(big.data());
    EXPECT_EQ(s2->dwNeededSize, s3->dwUsedSize);
    EXPECT_EQ(u"Rovanix demo line", utf16(s3, s3->dwLineNameOffset, s3->dwLineNameSize));
    // The name text ends inside the used part of the buffer.
    EXPECT_LE(s3->dwLineNameOffset + s3->dwLineNameSize, s3->dwUsedSize);
    EXPECT_EQ(1u, s3->dwNumAddresses);

    // VARSTRING of lineGetID: 24 bytes hold no id yet, 28 do.
    HLINE line = open(app);
    auto id = [&](DWORD size) {
        return query<VARSTRING>(size, [&](VARSTRING* v) { return lineGetID(line, 0, 0, LINECALLSELECT_LINE, v, "wave/in"); });
    };
    // 24 bytes is the fixed VARSTRING, and the wave/in id is a 4-byte DWORD, so 28 bytes are
    // needed. With 24 the call succeeds but returns an empty string.
    auto [rc4, v24] = id(24);
    ASSERT_EQ(0, rc4);
    EXPECT_EQ(28u, reinterpret_cast<VARSTRING*>(v24.data())->dwNeededSize);
    EXPECT_EQ(0u, reinterpret_cast<VARSTRING*>(v24.data())->dwStringSize);
    auto [rc5, v28] = id(28);
    ASSERT_EQ(0, rc5);
    const auto* v = reinterpret_cast<const VARSTRING*>(v28.data());
    ASSERT_EQ(4u, v->dwStringSize);
    DWORD waveIn = 99;
    std::memcpy(&waveIn, v28.data() + v->dwStringOffset, 4);
    // The id read back is the line's own wave-in device.
    EXPECT_EQ(*lineDevice(0)->caps().waveIn, waveIn);
    // 12 bytes is below even the fixed part, so the call is refused.
    EXPECT_EQ(LINEERR_STRUCTURETOOSMALL, id(12).first);
}

TEST_F(Structures, AsciiLinesReportEightBitTexts) {
    sim::LineOptions o;
    o.name = "خط آزمایشی";  // UTF-8 in, UTF-8 out
    // With the ASCII string format, the name is copied as 8-bit text: non-ASCII UTF-8 passes
    // through byte for byte.
    o.stringFormat = STRINGFORMAT_ASCII;
    sim::addLine(o);
    const HLINEAPP app = init();
    auto [rc, buf] = query<LINEDEVCAPS>(1024, [&](LINEDEVCAPS* c) { return lineGetDevCaps(app, 0, TAPI_CURRENT_VERSION, 0, c); });
    ASSERT_EQ(0, rc);
    const auto* c = reinterpret_cast<const LINEDEVCAPS*>(buf.data());
    EXPECT_EQ(DWORD(STRINGFORMAT_ASCII), c->dwStringFormat);
    // The text is NUL-terminated, so it reads back as a C string. The size counts the terminator:
    // the byte length plus 1.
    EXPECT_EQ(o.name, std::string(buf.data() + c->dwLineNameOffset));
    EXPECT_EQ(o.name.size() + 1, c->dwLineNameSize);
}

TEST_F(Structures, LineVariantsReportTheirCapabilities) {
    sim::LineOptions noVoice;
    noVoice.voice = false;
    sim::LineOptions noPhone;
    noPhone.phone = sim::PhoneKind::None;
    sim::LineOptions both;
    both.phone = sim::PhoneKind::HandsetAndSpeaker;
    // Devices are numbered in the order added: 0 has no voice, 1 has no phone, 2 has both.
    sim::addLine(noVoice);
    sim::addLine(noPhone);
    sim::addLine(both);
    DWORD n = 0;
    const HLINEAPP app = init(&n);
    ASSERT_EQ(3u, n);

    LINEDEVCAPS caps;
    caps.dwTotalSize = sizeof caps;
    ASSERT_EQ(0, lineGetDevCaps(app, 0, TAPI_CURRENT_VERSION, 0, &caps));
    EXPECT_EQ(0u, caps.dwMediaModes & LINEMEDIAMODE_AUTOMATEDVOICE);
    EXPECT_NE(0u, caps.dwMonitorDigitModes & LINEDIGITMODE_DTMF);
    LINEADDRESSCAPS addr;
    addr.dwTotalSize = sizeof addr;
    ASSERT_EQ(0, lineGetAddressCaps(app, 0, 0, TAPI_CURRENT_VERSION, 0, &addr));
    EXPECT_NE(0u, addr.dwCallerIDFlags & (LINECALLPARTYID_NAME | LINECALLPARTYID_ADDRESS));
    // Each line has one address, id 0, so address id 1 is refused.
    EXPECT_EQ(LINEERR_INVALADDRESSID, lineGetAddressCaps(app, 0, 1, TAPI_CURRENT_VERSION, 0, &addr));

    // The capability query's temporary opening: monitor privilege, no media modes.
    auto idOf = [&](DWORD dev, const char* cls) -> LONG {
        HLINE l = 0;
        EXPECT_EQ(0, lineOpen(app, dev, &l, TAPI_CURRENT_VERSION, 0, 0, LINECALLPRIVILEGE_MONITOR, 0, nullptr));
        std::vector<char> buf(64);
        auto* v = reinterpret_cast<VARSTRING*>(buf.data());
        v->dwTotalSize = 64;
        LONG rc = lineGetID(l, 0, 0, LINECALLSELECT_LINE, v, cls);
        DWORD id = 0;
        if (rc == 0) std::memcpy(&id, buf.data() + v->dwStringOffset, 4);
        lineClose(l);
        // Returns the id on success and the error code otherwise. TAPI error codes are negative as
        // LONG, so they cannot be mistaken for an id.
        return rc == 0 ? static_cast<LONG>(id) : rc;
    };
    EXPECT_EQ(LINEERR_INVALDEVICECLASS, idOf(0, "wave/out"));
    EXPECT_EQ(0, idOf(0, "tapi/phone"));
    EXPECT_GE(idOf(1, "wave/out"), 0);
    EXPECT_EQ(LINEERR_INVALDEVICECLASS, idOf(1, "tapi/phone"));
    EXPECT_EQ(LINEERR_INVALDEVICECLASS, idOf(1, "comm/datamodem"));
    EXPECT_EQ(1, idOf(2, "tapi/phone")) << "phones are numbered over the lines that have one";

    // A voice line does not take the data-modem media mode; the data line does.
    HLINE l = 0;
    EXPECT_EQ(LINEERR_INVALMEDIAMODE, lineOpen(app, 1, &l, TAPI_CURRENT_VERSION, 0, 0,
                                               LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR,
                                               LINEMEDIAMODE_DATAMODEM, nullptr));
    EXPECT_EQ(0, lineOpen(app, 0, &l, TAPI_CURRENT_VERSION, 0, 0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM,
                          nullptr));
}

TEST_F(Structures, PhoneDeviceOfAHandsetAndSpeakerLine) {
    sim::LineOptions both;
    both.phone = sim::PhoneKind::HandsetAndSpeaker;
    auto& line = sim::addLine(both);
    sim::LineOptions handsetOnly;
    // Default options give this line a handset only, so it becomes phone 1.
    sim::addLine(handsetOnly);
    HPHONEAPP papp = 0;
    DWORD n = 0, version = TAPI_CURRENT_VERSION;
    PHONEINITIALIZEEXPARAMS p;
    p.dwTotalSize = sizeof p;
    p.dwOptions = PHONEINITIALIZEEXOPTION_USEHIDDENWINDOW;
    ASSERT_EQ(0, phoneInitializeExW(&papp, nullptr, recorder(), nullptr, &n, &version, &p));
    ASSERT_EQ(2u, n);
    DWORD v = 0;
    // The range asked for is 1.3 to 2.2, and the top of the range is agreed.
    ASSERT_EQ(0, phoneNegotiateAPIVersion(papp, 0, 0x00010003, 0x00020002, &v, nullptr));
    EXPECT_EQ(0x00020002u, v);
    // There are only two phones, so device id 2 is out of range.
    EXPECT_EQ(PHONEERR_BADDEVICEID, phoneNegotiateAPIVersion(papp, 2, 0x00010003, 0x00020002, &v, nullptr));

    PHONECAPS caps;
    // 100 bytes is below the fixed PHONECAPS size.
    caps.dwTotalSize = 100;
    EXPECT_EQ(PHONEERR_STRUCTURETOOSMALL, phoneGetDevCaps(papp, 0, v, 0, &caps));
    caps.dwTotalSize = sizeof caps;
    ASSERT_EQ(0, phoneGetDevCaps(papp, 0, v, 0, &caps));
    EXPECT_EQ(DWORD(PHONEHOOKSWITCHDEV_HANDSET | PHONEHOOKSWITCHDEV_SPEAKER), caps.dwHookSwitchDevs);
    EXPECT_NE(0u, caps.dwSpeakerHookSwitchModes & PHONEHOOKSWITCHMODE_MICSPEAKER);
    EXPECT_EQ(3u, caps.dwNumRingModes);
    EXPECT_EQ(2u, caps.dwDisplayNumRows);

    HPHONE phone = 0, other = 0;
    ASSERT_EQ(0, phoneOpen(papp, 0, &phone, v, 0, 5, PHONEPRIVILEGE_OWNER));
    // Once an owner holds the phone, a second owner open fails as in use, and a privilege value of
    // 3 is refused.
    EXPECT_EQ(PHONEERR_INUSE, phoneOpen(papp, 0, &other, v, 0, 5, PHONEPRIVILEGE_OWNER));
    EXPECT_EQ(PHONEERR_INVALPRIVILEGE, phoneOpen(papp, 0, &other, v, 0, 5, 3));
    // Only hook-switch changes of the handset and the speaker are reported.
    ASSERT_EQ(0, phoneSetStatusMessages(phone, PHONESTATE_HANDSETHOOKSWITCH | PHONESTATE_SPEAKERHOOKSWITCH, 0, 0));

    // Hook switch: the reply, then the state change; the status shows the new mode.
    const LONG id = phoneSetHookSwitch(phone, PHONEHOOKSWITCHDEV_SPEAKER, PHONEHOOKSWITCHMODE_MICSPEAKER);
    ASSERT_GT(id, 0);
    run(seconds(1));
    // The reply comes first, with p2 zero for success, followed by PHONE_STATE for the speaker.
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(PHONE_REPLY, events[0].msg);
    EXPECT_EQ(DWORD_PTR(id), events[0].p1);
    EXPECT_EQ(0u, events[0].p2);
    EXPECT_EQ(PHONE_STATE, events[1].msg);
    EXPECT_EQ(DWORD_PTR(PHONESTATE_SPEAKERHOOKSWITCH), events[1].p1);
    EXPECT_EQ(phone, events[1].device);
    PHONESTATUS st;
    // A 104-byte status still carries the hook-switch modes, while dwNeededSize shows there is
    // more.
    st.dwTotalSize = 104;
    ASSERT_EQ(0, phoneGetStatus(phone, &st));
    EXPECT_EQ(DWORD(PHONEHOOKSWITCHMODE_MICSPEAKER), st.dwSpeakerHookSwitchMode);
    EXPECT_EQ(DWORD(PHONEHOOKSWITCHMODE_ONHOOK), st.dwHandsetHookSwitchMode);
    EXPECT_GT(st.dwNeededSize, 104u);
    events.clear();
    ASSERT_GT(phoneSetHookSwitch(phone, PHONEHOOKSWITCHDEV_SPEAKER, PHONEHOOKSWITCHMODE_MICSPEAKER), 0);
    run(seconds(1));
    ASSERT_EQ(1u, events.size()) << "the mode in force: a reply and no state change";
    EXPECT_EQ(PHONE_REPLY, events[0].msg);

    // The user lifts the handset.
    events.clear();
    // A user action on the simulated line is reported as a state change with no request behind it,
    // so no reply is sent.
    line.userSetHookSwitch(PHONEHOOKSWITCHDEV_HANDSET, PHONEHOOKSWITCHMODE_MICSPEAKER);
    run(ms(1));
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(DWORD_PTR(PHONESTATE_HANDSETHOOKSWITCH), events[0].p1);

    // Display: the last row and column are accepted (text beyond is cut off).
    const std::u16string text = u"Hi";
    // The text is UTF-16, so "Hi" takes 4 bytes. Row 1, column 18 maps to character 1*20+18 = 38
    // of a display 20 columns wide, which is why the check below reads at byte offset 2*38.
    ASSERT_GT(phoneSetDisplay(phone, 1, 18, reinterpret_cast<const char*>(text.data()), 4), 0);
    ASSERT_GT(phoneSetDisplay(phone, 2, 20, reinterpret_cast<const char*>(text.data()), 4), 0);
    EXPECT_EQ(PHONEERR_INVALPARAM, phoneSetDisplay(phone, 3, 0, "x", 1));
    run(seconds(1));
    std::vector<char> buf(24 + 80 + 8);
    auto* disp = reinterpret_cast<VARSTRING*>(buf.data());
    disp->dwTotalSize = 24;
    ASSERT_EQ(0, phoneGetDisplay(phone, disp));
    // 2 rows × 20 columns × 2 bytes = 80 bytes of text, on top of the 24 fixed bytes.
    EXPECT_EQ(24u + 80u, disp->dwNeededSize);
    disp->dwTotalSize = static_cast<DWORD>(buf.size());
    ASSERT_EQ(0, phoneGetDisplay(phone, disp));
    EXPECT_EQ(DWORD(STRINGFORMAT_UNICODE), disp->dwStringFormat);
    EXPECT_EQ(u"Hi", utf16(disp, disp->dwStringOffset + 2 * 38, 4));

    // Ring modes up to the number the phone has; lamps below their count; levels.
    EXPECT_GT(phoneSetRing(phone, 3, 0xFFFF), 0);
    EXPECT_EQ(PHONEERR_INVALRINGMODE, phoneSetRing(phone, 4, 0));
    EXPECT_EQ(PHONEERR_INVALBUTTONLAMPID, phoneSetLamp(phone, 2, PHONELAMPMODE_STEADY));
    EXPECT_GT(phoneSetVolume(phone, PHONEHOOKSWITCHDEV_SPEAKER, 32768), 0);
    run(seconds(1));
    DWORD mode = 0, vol = 0;
    ASSERT_EQ(0, phoneGetRing(phone, &mode, &vol));
    EXPECT_EQ(3u, mode);
    ASSERT_EQ(0, phoneGetVolume(phone, PHONEHOOKSWITCHDEV_SPEAKER, &vol));
    EXPECT_EQ(32768u, vol);

    // A failing phone request replies with its error and changes nothing.
    line.failNext(RequestKind::PhoneHookSwitch, {sim::Fault::When::Reply, PHONEERR_OPERATIONFAILED});
    events.clear();
    const LONG bad = phoneSetHookSwitch(phone, PHONEHOOKSWITCHDEV_HANDSET, PHONEHOOKSWITCHMODE_ONHOOK);
    run(seconds(1));
    // Only the reply arrives, with no PHONE_STATE.
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(DWORD_PTR(bad), events[0].p1);
    EXPECT_EQ(DWORD_PTR(DWORD(PHONEERR_OPERATIONFAILED)), events[0].p2);

    // The handset-only phone has no speaker device.
    HPHONE second = 0;
    ASSERT_EQ(0, phoneOpen(papp, 1, &second, v, 0, 6, PHONEPRIVILEGE_OWNER));
    EXPECT_EQ(PHONEERR_INVALHOOKSWITCHDEV,
              phoneSetHookSwitch(second, PHONEHOOKSWITCHDEV_SPEAKER, PHONEHOOKSWITCHMODE_ONHOOK));
    EXPECT_EQ(0, phoneClose(second));
    // A second close of the same handle fails.
    EXPECT_EQ(PHONEERR_INVALPHONEHANDLE, phoneClose(second));
    EXPECT_EQ(0, phoneShutdown(papp));
    // Shutdown also invalidates the phone handle that was still open.
    EXPECT_EQ(PHONEERR_INVALPHONEHANDLE, phoneGetStatus(phone, &st));
}

TEST_F(Structures, BadHandlesDeviceIdsAndVersions) {
    sim::addLine();
    const HLINEAPP app = init();
    HLINE line = 0;
    HCALL call = 0;
    DWORD version = 0;
    LINEDEVCAPS caps;
    caps.dwTotalSize = sizeof caps;
    struct Case {
        const char* what;
        LONG got, want;
    };
    // The braced list is evaluated left to right, so every call below runs in order before any
    // result is checked. The loop then reports each mismatch with its label.
    const std::vector<Case> cases = {
        {"app", lineOpen(app + 999, 0, &line, TAPI_CURRENT_VERSION, 0, 0, LINECALLPRIVILEGE_OWNER,
                         LINEMEDIAMODE_AUTOMATEDVOICE, nullptr),
         LINEERR_INVALAPPHANDLE},
        {"device open", lineOpen(app, 1, &line, TAPI_CURRENT_VERSION, 0, 0, LINECALLPRIVILEGE_OWNER,
                                 LINEMEDIAMODE_AUTOMATEDVOICE, nullptr),
         LINEERR_BADDEVICEID},
        {"device caps", lineGetDevCaps(app, 7, TAPI_CURRENT_VERSION, 0, &caps), LINEERR_BADDEVICEID},
        {"device negotiate", lineNegotiateAPIVersion(app, 1, 0x10003, 0x20002, &version, nullptr), LINEERR_BADDEVICEID},
        {"version too new", lineNegotiateAPIVersion(app, 0, 0x30000, 0x30001, &version, nullptr),
         LINEERR_INCOMPATIBLEAPIVERSION},
        {"version range", lineNegotiateAPIVersion(app, 0, 0x20002, 0x10003, &version, nullptr),
         LINEERR_INCOMPATIBLEAPIVERSION},
        {"caps version", lineGetDevCaps(app, 0, 0x30000, 0, &caps), LINEERR_INCOMPATIBLEAPIVERSION},
        {"line", lineMakeCall(12345, &call, "1", 0, nullptr), LINEERR_INVALLINEHANDLE},
        {"line close", lineClose(12345), LINEERR_INVALLINEHANDLE},
        {"call drop", lineDrop(54321, nullptr, 0), LINEERR_INVALCALLHANDLE},
        {"call answer", lineAnswer(54321, nullptr, 0), LINEERR_INVALCALLHANDLE},
        {"call info", lineGetCallInfo(54321, nullptr), LINEERR_INVALCALLHANDLE},
        {"call digits", lineMonitorDigits(54321, LINEDIGITMODE_DTMF), LINEERR_INVALCALLHANDLE},
        {"dev config", lineGetDevConfig(3, nullptr, "comm/datamodem"), LINEERR_BADDEVICEID},
        {"config dialog", lineConfigDialog(3, nullptr, nullptr), LINEERR_BADDEVICEID},
        {"init option", [&] {
             HLINEAPP a = 0;
             DWORD n = 0, v = TAPI_CURRENT_VERSION;
             LINEINITIALIZEEXPARAMS p;
             p.dwTotalSize = sizeof p;
             // The event notification option is refused with LINEERR_INVALPARAM.
             p.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
             return lineInitializeExW(&a, nullptr, recorder(), nullptr, &n, &v, &p);
         }(),
         LINEERR_INVALPARAM},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, c.got) << c.what;
    // With a valid range and device, the top of the range, 2.2, is agreed.
    ASSERT_EQ(0, lineNegotiateAPIVersion(app, 0, 0x10003, 0x20002, &version, nullptr));
    EXPECT_EQ(0x20002u, version);

    // An invalid dial string, and a second call while the line is busy with one.
    line = open(app);
    // x is not a dial character, so the dial string is refused.
    EXPECT_EQ(LINEERR_INVALADDRESS, lineMakeCall(line, &call, "12x4", 0, nullptr));
    ASSERT_GT(lineMakeCall(line, &call, "5558", 0, nullptr), 0);
    ASSERT_TRUE(runUntilState(LINECALLSTATE_CONNECTED));
    HCALL second = 0;
    // While the line already carries a connected call, a second call is refused.
    EXPECT_EQ(LINEERR_CALLUNAVAIL, lineMakeCall(line, &second, "5558", 0, nullptr));
    EXPECT_EQ(LINEERR_INVALDIGITMODE, lineMonitorDigits(call, LINEDIGITMODE_PULSE));
    EXPECT_EQ(LINEERR_INVALDIGITS, lineGenerateDigits(call, LINEDIGITMODE_DTMF, "12x", 0));
    // Unhold is refused for a call that is not on hold.
    EXPECT_EQ(LINEERR_INVALCALLSTATE, lineUnhold(call));

    // A line closed by the application refuses everything on its handle.
    ASSERT_EQ(0, lineClose(line));
    EXPECT_EQ(LINEERR_INVALLINEHANDLE, lineMakeCall(line, &call, "1", 0, nullptr));
    EXPECT_EQ(LINEERR_INVALLINEHANDLE, lineSetStatusMessages(line, LINEDEVSTATE_RINGING, 0));
    std::vector<char> buf(64);
    auto* v = reinterpret_cast<VARSTRING*>(buf.data());
    v->dwTotalSize = 64;
    EXPECT_EQ(LINEERR_INVALLINEHANDLE, lineGetID(line, 0, 0, LINECALLSELECT_LINE, v, "wave/out"));
}

TEST_F(Structures, GeneratedDigitsAndCallParameters) {
    auto& line = sim::addLine();
    const HLINEAPP app = init();
    const HLINE hLine = open(app);
    HCALL call = 0;
    ASSERT_GT(lineMakeCall(hLine, &call, "5558", 0, nullptr), 0);
    ASSERT_TRUE(runUntilState(LINECALLSTATE_CONNECTED));
    // lineGenerateDigits returns 0 rather than a request id; completion comes later as
    // LINE_GENERATE.
    ASSERT_EQ(0, lineGenerateDigits(call, LINEDIGITMODE_DTMF, "12#", 0));
    run(seconds(1));
    ASSERT_EQ(1u, only(LINE_GENERATE).size());
    EXPECT_EQ(DWORD_PTR(LINEGENERATETERM_DONE), only(LINE_GENERATE)[0].p1);
    // The simulated far end keeps the digits it received.
    EXPECT_EQ("12#", line.lastCallTo("5558")->generatedDigits);

    // lineSetCallParams is asynchronous, so the change is checked after the clock has run.
    ASSERT_GT(lineSetCallParams(call, LINEBEARERMODE_PASSTHROUGH, 0, 111000, nullptr), 0);
    run(seconds(1));
    LINECALLINFO info;
    info.dwTotalSize = sizeof info;
    ASSERT_EQ(0, lineGetCallInfo(call, &info));
    EXPECT_EQ(DWORD(LINEBEARERMODE_PASSTHROUGH), info.dwBearerMode);
    EXPECT_EQ(hLine, info.hLine);
    EXPECT_EQ(1u, info.dwNumOwners);
    // This line refuses the DATA bearer mode.
    EXPECT_EQ(LINEERR_INVALBEARERMODE, lineSetCallParams(call, LINEBEARERMODE_DATA, 0, 0, nullptr));

    // The configuration block goes in and comes back.
    const char cfg[] = "abc";
    // The configuration is kept per device id, so no open line is needed. It is set here and read
    // back as binary.
    ASSERT_EQ(0, lineSetDevConfig(0, cfg, 3, "comm/datamodem"));
    std::vector<char> buf(40);
    auto* v = reinterpret_cast<VARSTRING*>(buf.data());
    v->dwTotalSize = 40;
    ASSERT_EQ(0, lineGetDevConfig(0, v, "comm/datamodem"));
    EXPECT_EQ(DWORD(STRINGFORMAT_BINARY), v->dwStringFormat);
    EXPECT_EQ("abc", std::string(buf.data() + v->dwStringOffset, v->dwStringSize));
    // Reading it under another device class is refused.
    EXPECT_EQ(LINEERR_INVALDEVICECLASS, lineGetDevConfig(0, v, "wave/out"));
}

}  // namespace
}  // namespace rvx::tapi::test
