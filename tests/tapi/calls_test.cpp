// Requests, replies and call states of outgoing and incoming calls on the simulated line.
#include "tapi_fixture.h"

#include "foundation/wave/wave.h"

#include <cstring>

namespace rvx::tapi::test {
namespace {

using core::ms;
using core::seconds;

// SetUp adds one simulated line, initialises the application and opens the line. Tests that need
// other line options call resetService and then repeat these three steps themselves.
class Calls : public TapiTest {
protected:
    // This is reassigned whenever a test calls resetService and adds a line again.
    sim::Line* line = nullptr;
    HLINEAPP app = 0;
    HLINE hLine = 0;

    void SetUp() override {
        TapiTest::SetUp();
        line = &sim::addLine();
        app = init();
        hLine = open(app);
    }
    // Returns lineMakeCall's result: a positive request id whose LINE_REPLY comes later, or an
    // error when the fault is at once. `holder` is written only with the reply.
    LONG dial(const std::string& number, HCALL* holder) {
        LINECALLPARAMS p;
        p.dwTotalSize = sizeof p;
        p.dwBearerMode = LINEBEARERMODE_VOICE;
        p.dwMediaMode = LINEMEDIAMODE_UNKNOWN | LINEMEDIAMODE_AUTOMATEDVOICE;
        p.dwAddressMode = LINEADDRESSMODE_ADDRESSID;
        return lineMakeCall(hLine, holder, number.c_str(), 0, &p);
    }
    // Dials "19", whose party answers after 4 s and hangs up 4 s later, and plays `sound`
    // on the call's "wave/out" device from the answer on.
    void playDuringCall(const std::vector<char>& sound);
};

TEST_F(Calls, OutgoingCallRepliesFirstThenRunsThroughItsStatesAndReportsDigits) {
    // The party answers 4 s after ringback and presses 1 five seconds after the answer; the timing
    // checks below verify both.
    line->script("5551230", sim::Party::answers(seconds(4)).press('1', seconds(5)));
    HCALL call = 0;
    const LONG id = dial("5551230", &call);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(events.empty()) << "nothing is delivered from inside the request";
    EXPECT_EQ(0u, call) << "the holder is written only with the reply";

    ASSERT_TRUE(runUntilState(LINECALLSTATE_CONNECTED));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(LINE_REPLY, events[0].msg);
    EXPECT_EQ(DWORD_PTR(id), events[0].p1);
    EXPECT_EQ(0u, events[0].p2);
    ASSERT_NE(0u, call);
    EXPECT_EQ((std::vector<DWORD>{LINECALLSTATE_DIALTONE, LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING,
                                  LINECALLSTATE_RINGBACK, LINECALLSTATE_CONNECTED}),
              states());
    for (const auto& e : only(LINE_CALLSTATE)) {
        EXPECT_EQ(call, e.device);
        EXPECT_EQ(77u, e.instance);
    }
    const auto connectedAt = only(LINE_CALLSTATE).back().at;
    const auto ringbackAt = only(LINE_CALLSTATE)[3].at;
    // Ringback is the fourth state (index 3), so connect minus ringback is the party's 4 s answer
    // delay.
    EXPECT_EQ(seconds(4), connectedAt - ringbackAt);

    // Digits reach only a call that monitors them, one message per key.
    ASSERT_EQ(0, lineMonitorDigits(call, LINEDIGITMODE_DTMF));
    // Six seconds of clock covers the key press, which comes 5 s after the connect.
    run(seconds(6));
    const auto digits = only(LINE_MONITORDIGITS);
    ASSERT_EQ(1u, digits.size());
    // The key sits in the low byte of p1.
    EXPECT_EQ('1', static_cast<char>(digits[0].p1 & 0xFF));
    EXPECT_EQ(DWORD_PTR(LINEDIGITMODE_DTMF), digits[0].p2);
    EXPECT_EQ(seconds(5), digits[0].at - connectedAt);

    // Hang up: the reply, then idle; then the handle can be given back, once.
    events.clear();
    const LONG drop = lineDrop(call, nullptr, 0);
    ASSERT_GT(drop, 0);
    // Deallocation is refused while the dropped call has not yet gone idle, because this
    // application is its only owner.
    EXPECT_EQ(LINEERR_INVALCALLSTATE, lineDeallocateCall(call)) << "the only owner of a live call";
    run(seconds(1));
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(LINE_REPLY, events[0].msg);
    EXPECT_EQ(DWORD_PTR(drop), events[0].p1);
    EXPECT_EQ(LINE_CALLSTATE, events[1].msg);
    EXPECT_EQ(DWORD_PTR(LINECALLSTATE_IDLE), events[1].p1);
    // Once the call is idle, its handle is given back exactly once; every later use of it is an
    // invalid handle.
    EXPECT_EQ(0, lineDeallocateCall(call));
    EXPECT_EQ(LINEERR_INVALCALLHANDLE, lineDeallocateCall(call));
    EXPECT_EQ(LINEERR_INVALCALLHANDLE, lineDrop(call, nullptr, 0));
}

// A call made without a number is off hook: it may be dialled as soon as its request is
// answered, before the line reports its dial tone; a call that has ended may not.
TEST_F(Calls, DiallingIsForACallBeingSetUpOrLiveNotForOneThatEnded) {
    HCALL call = 0;
    ASSERT_GT(dial("", &call), 0);
    // With an empty number the reply, and with it the handle, comes before any state.
    clock().runUntil([&] { return call != 0; }, seconds(5));
    ASSERT_NE(0u, call);
    EXPECT_TRUE(states().empty()) << "the dial tone has not come yet";
    // The empty dial's reply is the second LINE_REPLY, after the make-call's.
    const LONG empty = lineDial(call, "", 0);
    ASSERT_GT(empty, 0);
    ASSERT_TRUE(runUntilState(LINECALLSTATE_DIALTONE, seconds(5)));
    const auto replies = only(LINE_REPLY);
    ASSERT_EQ(2u, replies.size());
    EXPECT_EQ(DWORD_PTR(empty), replies[1].p1);
    EXPECT_EQ(0u, replies[1].p2);

    ASSERT_GT(lineDrop(call, nullptr, 0), 0);
    ASSERT_TRUE(runUntilState(LINECALLSTATE_IDLE, seconds(5)));
    // An idle call may not be dialled.
    EXPECT_EQ(LINEERR_INVALCALLSTATE, lineDial(call, "5551230", 0));
}

// Each outcome is checked three ways: by the tail of its state list, by the detail of its last
// state, and by the time from the make-call reply to that last state.
TEST_F(Calls, EveryScriptedOutcomeEndsAsScripted) {
    struct Case {
        const char* name;
        sim::Party party;
        std::vector<DWORD> tail;  // the last states
        DWORD detail;             // of the last state
        core::Duration after;     // from the reply to the last state
    };
    // The cases that reach the party end or branch 1400 ms after the reply. No answer adds 45 s,
    // and a party answering after 2 s and hanging up 3 s later adds 5 s. No dial tone ends after
    // 200 ms.
    const std::vector<Case> cases = {
        {"busy", sim::Party::busy(), {LINECALLSTATE_PROCEEDING, LINECALLSTATE_BUSY}, LINEBUSYMODE_UNKNOWN, ms(1400)},
        {"no answer", sim::Party::noAnswer(), {LINECALLSTATE_RINGBACK, LINECALLSTATE_DISCONNECTED},
         LINEDISCONNECTMODE_NOANSWER, ms(1400) + seconds(45)},
        {"unreachable", sim::Party::unreachable(), {LINECALLSTATE_PROCEEDING, LINECALLSTATE_DISCONNECTED},
         LINEDISCONNECTMODE_BADADDRESS, ms(1400)},
        {"no dial tone", sim::Party::noDialTone(), {LINECALLSTATE_DISCONNECTED}, LINEDISCONNECTMODE_NODIALTONE,
         ms(200)},
        {"hangs up", sim::Party::answers(seconds(2)).hangUp(seconds(3)),
         {LINECALLSTATE_CONNECTED, LINECALLSTATE_DISCONNECTED}, LINEDISCONNECTMODE_NORMAL, ms(1400) + seconds(5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Events are cleared per case, so events.front() is this case's make-call reply, the zero
        // point for `after`.
        events.clear();
        line->script("123", c.party);
        HCALL call = 0;
        ASSERT_GT(dial("123", &call), 0);
        // 120 s outlasts the longest case, no answer at 1.4 + 45 = 46.4 s.
        run(seconds(120));
        const auto s = states();
        ASSERT_GE(s.size(), c.tail.size());
        // Compares only the last c.tail.size() states, e.g. the last two for busy.
        EXPECT_EQ(c.tail, std::vector<DWORD>(s.end() - static_cast<long>(c.tail.size()), s.end()));
        const auto last = only(LINE_CALLSTATE).back();
        EXPECT_EQ(DWORD_PTR(c.detail), last.p2);
        EXPECT_EQ(c.after, last.at - events.front().at);
        // Each case drops and deallocates its call, so none is left over for the next case.
        ASSERT_GT(lineDrop(call, nullptr, 0), 0);
        run(seconds(1));
        EXPECT_EQ(0, lineDeallocateCall(call));
    }
}

TEST_F(Calls, ScriptedRequestFaults) {
    // A reply with an error: no call states follow and the holder stays untouched.
    line->script("1", sim::Party::answers().fail(RequestKind::MakeCall, LINEERR_CALLUNAVAIL));
    HCALL call = 0;
    const LONG id = dial("1", &call);
    ASSERT_GT(id, 0);
    run(seconds(30));
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(LINE_REPLY, events[0].msg);
    EXPECT_EQ(DWORD_PTR(DWORD(LINEERR_CALLUNAVAIL)), events[0].p2);
    EXPECT_EQ(0u, call);

    // Failing at once: the function's own result.
    line->script("2", sim::Party::answers().fail(RequestKind::MakeCall, LINEERR_INVALADDRESS, sim::Fault::When::AtOnce));
    // With When::AtOnce, lineMakeCall returns the error itself instead of a request id.
    EXPECT_EQ(LINEERR_INVALADDRESS, dial("2", &call));

    // Never replying: the request id, then silence.
    events.clear();
    // neverReply leaves the request pending with no reply and no call states.
    line->script("3", sim::Party::answers().neverReply(RequestKind::MakeCall));
    ASSERT_GT(dial("3", &call), 0);
    run(seconds(120));
    EXPECT_TRUE(events.empty());

    // A one-off fault on the line: the next drop fails in its reply, the one after works.
    resetService();
    line = &sim::addLine();
    app = init();
    hLine = open(app);
    events.clear();
    line->script("4", sim::Party::answers(seconds(1)));
    ASSERT_GT(dial("4", &call), 0);
    ASSERT_TRUE(runUntilState(LINECALLSTATE_CONNECTED));
    // failNext affects one request only: the first drop gets OPERATIONFAILED in its reply, and the
    // second goes through to idle.
    line->failNext(RequestKind::Drop, {sim::Fault::When::Reply, LINEERR_OPERATIONFAILED});
    events.clear();
    const LONG drop1 = lineDrop(call, nullptr, 0);
    run(seconds(1));
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(DWORD_PTR(drop1), events[0].p1);
    EXPECT_EQ(DWORD_PTR(DWORD(LINEERR_OPERATIONFAILED)), events[0].p2);
    ASSERT_GT(lineDrop(call, nullptr, 0), 0);
    run(seconds(1));
    EXPECT_EQ(LINECALLSTATE_IDLE, states().back());
}

// Per the table, a last digit of 0 or 3 answers and presses 1, and 4 or 5 answers and presses 2. A
// 6 is busy, a 7 or 9 disconnects, and an 8 answers without a key.
TEST_F(Calls, DemoRuleByLastDigit) {
    struct Case {
        const char* number;
        DWORD end;    // state the call settles in
        char key;     // key pressed, 0 for none
    };
    const std::vector<Case> cases = {
        {"0912000", LINECALLSTATE_CONNECTED, '1'}, {"021-3", LINECALLSTATE_CONNECTED, '1'},
        {"W554", LINECALLSTATE_CONNECTED, '2'},    {"5555", LINECALLSTATE_CONNECTED, '2'},
        {"5556", LINECALLSTATE_BUSY, 0},          {"5557", LINECALLSTATE_DISCONNECTED, 0},
        {"5558", LINECALLSTATE_CONNECTED, 0},     {"5559", LINECALLSTATE_DISCONNECTED, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        events.clear();
        HCALL call = 0;
        ASSERT_GT(dial(c.number, &call), 0);
        // Monitoring starts at dial tone, before any answer, so a key the party presses after
        // answering is reported.
        ASSERT_TRUE(runUntilState(LINECALLSTATE_DIALTONE));
        ASSERT_EQ(0, lineMonitorDigits(call, LINEDIGITMODE_DTMF));
        run(seconds(60));
        EXPECT_EQ(c.end, states().back());
        const auto keys = only(LINE_MONITORDIGITS);
        if (c.key) {
            ASSERT_EQ(1u, keys.size());
            EXPECT_EQ(c.key, static_cast<char>(keys[0].p1));
        } else {
            EXPECT_TRUE(keys.empty());
        }
        lineDrop(call, nullptr, 0);
        run(seconds(1));
        EXPECT_EQ(0, lineDeallocateCall(call));
    }
}

TEST_F(Calls, IncomingCallOffersRingsAndIsAnswered) {
    sim::Incoming in;
    in.number = "09121234567";
    in.name = "Caller";
    in.ringEvery = seconds(5);
    in.party = sim::Party::answers().press('2', seconds(1));
    ASSERT_NE(0u, line->incoming(in));
    // 11 s of clock covers rings at 0, 5 and 10 s.
    run(seconds(11));
    ASSERT_GE(events.size(), 5u);
    // The new call's handle arrives as the device of its first message, OFFERING.
    const HCALL call = events[0].device;
    EXPECT_EQ(LINE_CALLSTATE, events[0].msg);
    EXPECT_EQ(DWORD_PTR(LINECALLSTATE_OFFERING), events[0].p1);
    EXPECT_EQ(DWORD_PTR(LINECALLPRIVILEGE_OWNER), events[0].p3) << "the first message tells the new handle's privilege";
    EXPECT_EQ(LINE_CALLINFO, events[1].msg);
    EXPECT_EQ(DWORD_PTR(LINECALLINFOSTATE_CALLERID), events[1].p1);
    const auto rings = only(LINE_LINEDEVSTATE);
    ASSERT_EQ(3u, rings.size()) << "at 0, 5 and 10 s";
    EXPECT_EQ(hLine, rings[0].device);
    EXPECT_EQ(DWORD_PTR(LINEDEVSTATE_RINGING), rings[0].p1);
    EXPECT_EQ(seconds(5), rings[1].at - rings[0].at);

    // 1024 bytes leaves room after the fixed LINECALLINFO for the caller number and name, which
    // are read at the offsets the structure gives.
    std::vector<char> buf(1024);
    auto* info = reinterpret_cast<LINECALLINFO*>(buf.data());
    info->dwTotalSize = static_cast<DWORD>(buf.size());
    ASSERT_EQ(0, lineGetCallInfo(call, info));
    EXPECT_EQ(DWORD(LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME), info->dwCallerIDFlags);
    EXPECT_EQ(u"09121234567", utf16(info, info->dwCallerIDOffset, info->dwCallerIDSize));
    EXPECT_EQ(u"Caller", utf16(info, info->dwCallerIDNameOffset, info->dwCallerIDNameSize));
    EXPECT_EQ(DWORD(LINECALLORIGIN_EXTERNAL), info->dwOrigin);

    events.clear();
    const LONG id = lineAnswer(call, nullptr, 0);
    ASSERT_GT(id, 0);
    ASSERT_EQ(0, lineMonitorDigits(call, LINEDIGITMODE_DTMF));
    run(seconds(20));
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(LINE_REPLY, events[0].msg);
    EXPECT_EQ(DWORD_PTR(LINECALLSTATE_CONNECTED), events[1].p1);
    EXPECT_EQ(LINE_MONITORDIGITS, events[2].msg);
    EXPECT_EQ('2', static_cast<char>(events[2].p1));
    EXPECT_TRUE(only(LINE_LINEDEVSTATE).empty()) << "no rings after the answer";
    // A connected call cannot be answered again.
    EXPECT_EQ(LINEERR_INVALCALLSTATE, lineAnswer(call, nullptr, 0));
}

TEST_F(Calls, CallerGivingUpMakesTheOfferedCallIdle) {
    sim::Incoming in;
    in.ringEvery = seconds(4);
    // Rings come at 0 and 4 s, and the call goes idle one ring period after the second, 8 s after
    // OFFERING.
    in.giveUpAfterRings = 2;
    line->incoming(in);
    run(seconds(30));
    EXPECT_EQ((std::vector<DWORD>{LINECALLSTATE_OFFERING, LINECALLSTATE_IDLE}), states());
    EXPECT_EQ(2u, only(LINE_LINEDEVSTATE).size());
    EXPECT_EQ(seconds(8), only(LINE_CALLSTATE).back().at - only(LINE_CALLSTATE).front().at);
    // No caller ID was given: flags say unknown and no text is there.
    LINECALLINFO info;
    info.dwTotalSize = sizeof info;
    ASSERT_EQ(0, lineGetCallInfo(events[0].device, &info));
    EXPECT_EQ(DWORD(LINECALLPARTYID_UNKNOWN), info.dwCallerIDFlags);
    EXPECT_EQ(0u, info.dwCallerIDSize);
}

// One whole call: it connects after 4 s, `sound` plays from the answer, and the party hangs up 4 s
// later. The call is then dropped and deallocated.
void Calls::playDuringCall(const std::vector<char>& sound) {
    Calls& t = *this;
    events.clear();
    t.line->script("19", sim::Party::answers(seconds(4)).hangUp(seconds(4)));
    HCALL call = 0;
    ASSERT_GT(t.dial("19", &call), 0);
    ASSERT_TRUE(t.runUntilState(LINECALLSTATE_CONNECTED));
    ASSERT_TRUE(t.line->caps().waveOut);
    std::vector<char> buf(64);
    auto* id = reinterpret_cast<VARSTRING*>(buf.data());
    id->dwTotalSize = static_cast<DWORD>(buf.size());
    ASSERT_EQ(0, lineGetID(0, 0, call, LINECALLSELECT_CALL, id, "wave/out"));
    DWORD device = 0;
    // memcpy copies the device id from its byte offset inside the VARSTRING buffer.
    std::memcpy(&device, buf.data() + id->dwStringOffset, 4);
    EXPECT_EQ(*t.line->caps().waveOut, device);

    wave::WAVEFORMATEX fmt;  // 8 kHz, 16 bit, mono: 16000 bytes a second
    wave::HWAVEOUT out = nullptr;
    ASSERT_EQ(wave::MMSYSERR_NOERROR, wave::waveOutOpen(&out, device, &fmt, {}, 0, wave::CALLBACK_NULL));
    wave::WAVEHDR hdr;
    hdr.lpData = const_cast<char*>(sound.data());
    hdr.dwBufferLength = static_cast<wave::DWORD>(sound.size());
    ASSERT_EQ(wave::MMSYSERR_NOERROR, wave::waveOutPrepareHeader(out, &hdr));
    ASSERT_EQ(wave::MMSYSERR_NOERROR, wave::waveOutWrite(out, &hdr));
    // 10 s is more than the 8 s of sound, so the buffer can finish even though the call
    // disconnects after 4 s.
    t.run(seconds(10));
    EXPECT_EQ(LINECALLSTATE_DISCONNECTED, t.states().back());
    EXPECT_TRUE(hdr.dwFlags & wave::WHDR_DONE);  // the whole sound was played
    wave::waveOutReset(out);
    wave::waveOutUnprepareHeader(out, &hdr);
    wave::waveOutClose(out);
    lineDrop(call, nullptr, 0);
    t.run(seconds(1));
    EXPECT_EQ(0, lineDeallocateCall(call));
}

// Eight seconds at 16000 bytes a second, filled with i × 7 (wrapping), so a stretch can be matched
// to its place in the sound.
std::vector<char> eightSeconds() {
    std::vector<char> sound(8 * 16000);
    for (std::size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<char>(i * 7);
    return sound;
}

TEST_F(Calls, WaveOutKeepsWhatThePartyHeardWhileConnected) {
    resetService();
    sim::LineOptions keeping;
    keeping.keepAudio = true;
    // The keepAudio line replaces the one SetUp added, after a reset, so the application and line
    // handle are rebuilt for it.
    line = &sim::addLine(keeping);
    app = init();
    hLine = open(app);
    const auto sound = eightSeconds();
    playDuringCall(sound);

    const sim::CallRecord* rec = line->lastCallTo("19");
    ASSERT_NE(nullptr, rec);
    ASSERT_TRUE(rec->connected && rec->ended);
    EXPECT_EQ(seconds(4), *rec->ended - *rec->connected);
    const auto heard = line->heardBy(*rec);
    // 4 s × 16000 = 64000 bytes, the connected time; since playback began at the answer, they are
    // the first bytes of `sound`.
    ASSERT_EQ(std::size_t(4 * 16000), heard.size()) << "cut when the party hung up";
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), sound.begin()));
}

// The program's demo line plays for as long as the program runs: it keeps nothing of it.
TEST_F(Calls, DemoLineKeepsNoAudio) {
    const auto sound = eightSeconds();
    // Three calls open the line's output device three times.
    for (int i = 0; i < 3; ++i) playDuringCall(sound);
    const wave::VirtualOutputDevice& out = *line->waveOutDevice();
    ASSERT_EQ(3u, out.openCount());
    // Without keepAudio the device keeps no numbered logs, so even log 0 is out of range. lastLog
    // still records the close, but none of the audio.
    EXPECT_THROW(out.log(0), std::out_of_range);
    const wave::PlaybackLog& last = out.lastLog();
    EXPECT_TRUE(last.closedAt.has_value());
    EXPECT_EQ(0u, last.given.size() + last.heard.size() + last.spans.size());
    // heardBy refuses a line that keeps no audio.
    EXPECT_THROW(line->heardBy(line->calls().back()), std::logic_error);
}

TEST_F(Calls, WaveInCarriesWhatThePartySaysWhileConnected) {
    std::vector<char> speech(1600);  // 0.1 s at 16000 bytes a second
    // The bytes run 1 to 100 and are never 0, so the speech stands out from silence, which is
    // captured as zero bytes.
    for (std::size_t i = 0; i < speech.size(); ++i) speech[i] = static_cast<char>(1 + i % 100);
    line->script("28", sim::Party::answers(seconds(2)).says(speech).hangUp(seconds(1)));
    wave::WAVEFORMATEX fmt;
    wave::HWAVEIN in = nullptr;
    ASSERT_EQ(wave::MMSYSERR_NOERROR, wave::waveInOpen(&in, *line->caps().waveIn, &fmt, {}, 0, wave::CALLBACK_NULL));
    // Three 5 s buffers hold 15 s, more than the 13 s the test runs.
    std::vector<std::vector<char>> data(3, std::vector<char>(5 * 16000));
    std::vector<wave::WAVEHDR> hdrs(3);
    for (std::size_t i = 0; i < hdrs.size(); ++i) {
        hdrs[i].lpData = data[i].data();
        hdrs[i].dwBufferLength = static_cast<wave::DWORD>(data[i].size());
        ASSERT_EQ(wave::MMSYSERR_NOERROR, wave::waveInPrepareHeader(in, &hdrs[i]));
        ASSERT_EQ(wave::MMSYSERR_NOERROR, wave::waveInAddBuffer(in, &hdrs[i]));
    }
    ASSERT_EQ(wave::MMSYSERR_NOERROR, wave::waveInStart(in));
    run(seconds(1));  // a second of silence before the call
    HCALL call = 0;
    ASSERT_GT(dial("28", &call), 0);
    run(seconds(12));
    wave::waveInReset(in);
    std::vector<char> all;
    // Only the recorded part of each buffer is joined, in the order the buffers were queued.
    for (auto& h : hdrs) all.insert(all.end(), h.lpData, h.lpData + h.dwBytesRecorded);
    const auto at = std::search(all.begin(), all.end(), speech.begin(), speech.end());
    ASSERT_NE(all.end(), at) << "the party's speech was captured";
    // It starts when the call was answered (give or take one delivery period).
    const auto connected = *line->lastCallTo("28")->connected;
    // The byte offset is converted to time at 16000 bytes a second, e.g. 48000 bytes is 3 s.
    const auto offset = std::chrono::microseconds((at - all.begin()) * 1000000LL / 16000);
    EXPECT_LE(std::chrono::abs(offset - connected), ms(40));
    // Everything after the 0.1 s of speech is silence.
    EXPECT_TRUE(std::all_of(at + static_cast<long>(speech.size()), all.end(), [](char c) { return c == 0; }));
    for (auto& h : hdrs) wave::waveInUnprepareHeader(in, &h);
    wave::waveInClose(in);
}

TEST_F(Calls, ClosingTheLineDropsItsCallsAndRevokesTheirHandles) {
    HCALL call = 0;
    ASSERT_GT(dial("5558", &call), 0);
    ASSERT_TRUE(runUntilState(LINECALLSTATE_CONNECTED));
    // Closing the line ends its call and invalidates the call handle without any drop by the
    // application.
    ASSERT_EQ(0, lineClose(hLine));
    EXPECT_EQ(LINEERR_INVALCALLHANDLE, lineDrop(call, nullptr, 0));
    EXPECT_EQ(LINEERR_INVALLINEHANDLE, lineMakeCall(hLine, &call, "1", 0, nullptr));
    EXPECT_EQ(LINEERR_INVALLINEHANDLE, lineClose(hLine));
    const auto* rec = line->lastCallTo("5558");
    ASSERT_NE(nullptr, rec);
    EXPECT_TRUE(rec->ended.has_value());
    // The line can be opened again and calls again.
    hLine = open(app);
    ASSERT_GT(dial("5558", &call), 0);
    events.clear();
    EXPECT_TRUE(runUntilState(LINECALLSTATE_CONNECTED));
}

TEST_F(Calls, LineGoingAwayClosesItForTheApplication) {
    // The application learns of the vanished line only through LINE_CLOSE, after a millisecond of
    // clock.
    line->unplug();
    run(ms(1));
    ASSERT_EQ(1u, only(LINE_CLOSE).size());
    EXPECT_EQ(hLine, only(LINE_CLOSE)[0].device);
    EXPECT_EQ(77u, only(LINE_CLOSE)[0].instance);
    EXPECT_EQ(LINEERR_INVALLINEHANDLE, lineSetStatusMessages(hLine, 0, 0));
}

TEST_F(Calls, ShutdownDiscardsQueuedMessages) {
    HCALL call = 0;
    ASSERT_GT(dial("5558", &call), 0);
    // 100 ms lets the make-call reply be delivered before the shutdown.
    run(ms(100));
    ASSERT_EQ(0, lineShutdown(app));
    run(seconds(30));
    EXPECT_EQ(1u, events.size()) << "only the reply delivered before the shutdown";
    EXPECT_EQ(LINEERR_INVALAPPHANDLE, lineShutdown(app));
}

TEST_F(Calls, ConsultationTransferAndConference) {
    HCALL call = 0;
    ASSERT_GT(dial("5558", &call), 0);
    ASSERT_TRUE(runUntilState(LINECALLSTATE_CONNECTED));

    // Transfer: the first call waits on hold, the consult call gets dial tone and is dialled.
    events.clear();
    HCALL consult = 0;
    // The reply holds the first call pending transfer and writes the consult call's handle.
    const LONG setup = lineSetupTransfer(call, &consult, nullptr);
    ASSERT_GT(setup, 0);
    ASSERT_TRUE(runUntilState(LINECALLSTATE_DIALTONE));
    EXPECT_EQ(LINE_REPLY, events[0].msg);
    ASSERT_NE(0u, consult);
    // The last state reported for handle h, or 0 if none was reported.
    auto stateOf = [&](HCALL h) {
        DWORD s = 0;
        for (const auto& e : only(LINE_CALLSTATE))
            if (e.device == h) s = static_cast<DWORD>(e.p1);
        return s;
    };
    EXPECT_EQ(LINECALLSTATE_ONHOLDPENDTRANSFER, stateOf(call));
    ASSERT_GT(lineDial(consult, "5553", 0), 0);
    run(seconds(10));
    EXPECT_EQ(LINECALLSTATE_CONNECTED, stateOf(consult));
    EXPECT_EQ("5553", line->calls().back().number);
    // Completing in TRANSFER mode takes both calls off this line, so both go idle.
    ASSERT_GT(lineCompleteTransfer(call, consult, nullptr, LINETRANSFERMODE_TRANSFER), 0);
    run(seconds(1));
    EXPECT_EQ(LINECALLSTATE_IDLE, stateOf(call));
    EXPECT_EQ(LINECALLSTATE_IDLE, stateOf(consult));
    EXPECT_EQ(0, lineDeallocateCall(call));
    EXPECT_EQ(0, lineDeallocateCall(consult));

    // Conference: set up, dial the third party, add it; dropping the conference ends all.
    events.clear();
    ASSERT_GT(dial("5558", &call), 0);
    ASSERT_TRUE(runUntilState(LINECALLSTATE_CONNECTED));
    HCALL conf = 0;
    // `conf` becomes the conference call, `call` joins it, and `consult` gets dial tone for the
    // third party; 3 is the number of parties.
    ASSERT_GT(lineSetupConference(call, hLine, &conf, &consult, 3, nullptr), 0);
    run(seconds(1));
    ASSERT_NE(0u, conf);
    EXPECT_EQ(LINECALLSTATE_ONHOLDPENDCONF, stateOf(conf));
    EXPECT_EQ(LINECALLSTATE_CONFERENCED, stateOf(call));
    EXPECT_EQ(LINECALLSTATE_DIALTONE, stateOf(consult));
    ASSERT_GT(lineDial(consult, "5558", 0), 0);
    run(seconds(10));
    ASSERT_GT(lineAddToConference(conf, consult), 0);
    run(seconds(1));
    EXPECT_EQ(LINECALLSTATE_CONNECTED, stateOf(conf));
    EXPECT_EQ(LINECALLSTATE_CONFERENCED, stateOf(consult));
    // An unknown conference handle is refused.
    EXPECT_EQ(LINEERR_INVALCONFCALLHANDLE, lineAddToConference(99999, consult));
    // Dropping the conference call idles it and both of its member calls.
    ASSERT_GT(lineDrop(conf, nullptr, 0), 0);
    run(seconds(1));
    EXPECT_EQ(LINECALLSTATE_IDLE, stateOf(conf));
    EXPECT_EQ(LINECALLSTATE_IDLE, stateOf(call));
    EXPECT_EQ(LINECALLSTATE_IDLE, stateOf(consult));
}

}  // namespace
}  // namespace rvx::tapi::test
