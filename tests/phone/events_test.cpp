// Incoming calls and rings, caller ID, fax tones, digits and the request time-outs.
#include "phone_fixture.h"

namespace rvx::phone_test {
namespace {

class RingCountTest : public PhoneTest, public ::testing::WithParamInterface<int> {};

// The simulated caller rings every 5 s and gives up after 3 rings, so within the 60 s limit the
// log holds one offering, three rings and the drop, in that order.
TEST_P(RingCountTest, AnIncomingCallRingsAndIsDroppedWhenTheCallerGivesUp) {
    auto& line = addLine();
    phone().SetInitialRingNumber(GetParam());
    activate();
    sim::Incoming in;
    in.number = "02188776655";
    in.ringEvery = core::seconds(5);
    in.giveUpAfterRings = 3;
    line.incoming(in);
    ASSERT_TRUE(runUntilEvent("csOfferedCallDropped", core::seconds(60)));
    EXPECT_EQ(names(), (V{"csOffering", "csRing", "csRing", "csRing", "csOfferedCallDropped"}));
    // Entry 0 is csOffering, so entries 1 to 3 are the rings. Their Param1 counts up from the
    // initial ring number: with the parameter 5 they read 5, 6 and 7.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(GetParam() + i, log[1 + static_cast<std::size_t>(i)].p1);
    // The dropped offer leaves no active call behind.
    EXPECT_EQ(0, phone().NumberOfActiveCalls());
}

INSTANTIATE_TEST_SUITE_P(InitialRingNumber, RingCountTest, ::testing::Values(1, 5));

TEST_F(PhoneTest, AnsweringAnIncomingCallConnectsIt) {
    auto& line = addLine();
    activate();
    sim::Incoming in;
    in.number = "0912";
    line.incoming(in);
    ASSERT_TRUE(runUntilEvent("csRing"));
    // Answer returns 0 as soon as the request is sent. The reply comes later from the simulated
    // line.
    EXPECT_EQ(0, phone().Answer(5));
    EXPECT_EQ(160, phone().Answer(5));  // the answer is still pending
    ASSERT_TRUE(runUntilEvent("csConnected"));
    // The csConnected Param2 carries the value that was passed to Answer, here 5.
    EXPECT_EQ(5, first("csConnected")->p2);
}

TEST_F(PhoneTest, ARingForTheOnlyCallIsReportedWhateverItsState) {
    addLine();
    activate();
    // dialUntil drives the call to csConnected, so the ring below arrives for a call that is no
    // longer offering.
    dialUntil("5551238", "csConnected");
    // Clearing the log leaves only what the injected message produces.
    log.clear();
    // A line-level ringing message with ring count 1 turns into one csRing with Param1 1, although
    // the only call is already connected.
    phone().LineMessage(0, LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING, 1, 0);
    EXPECT_EQ(names(), (V{"csRing"}));
    EXPECT_EQ(1, log[0].p1);
}

TEST_F(PhoneTest, TheSameCallerIDIsReportedOnce) {
    auto& line = addLine();
    std::vector<Ev> ids;
    // The handler keeps the error in p1, the call in call and the name in name2 of an Ev, so the
    // checks below read those fields.
    phone().OnCallerID = [&](TComponent*, int error, const std::wstring& number, const std::wstring& name, int call) {
        ids.push_back({"callerID", error, 0, call, number, name});
    };
    activate();
    sim::Incoming in;
    in.number = "02188776655";
    in.name = "Sara";
    line.incoming(in);
    ASSERT_TRUE(runUntilEvent("csOffering"));
    // The extra 100 ms lets any caller-ID report that follows the offering arrive before the
    // reports are counted.
    run(core::ms(100));
    ASSERT_EQ(1u, ids.size());
    EXPECT_EQ(0, ids[0].p1);
    EXPECT_EQ(L"02188776655", ids[0].number);
    EXPECT_EQ(L"Sara", ids[0].name2);
    const auto h = static_cast<DWORD>(ids[0].call);
    // Repeating the caller-ID change message for the same call, with its information unchanged,
    // must not fire OnCallerID again.
    phone().LineMessage(h, LINE_CALLINFO, LINECALLINFOSTATE_CALLERID, 0, 0);
    EXPECT_EQ(1u, ids.size());
}

struct IDCase {
    DWORD flags;
    int error;
};

// Each generated case is named by its flag value, so a failure shows which case it was.
void PrintTo(const IDCase& c, std::ostream* os) { *os << "flags_" << c.flags; }

class CallerIDFlagsTest : public PhoneTest, public ::testing::WithParamInterface<IDCase> {};

TEST_P(CallerIDFlagsTest, WithheldOrUnavailableCallerIDIsAnError) {
    auto& line = addLine();
    std::vector<int> errors;
    // Every case expects an empty number, so only the error code tells the flags apart.
    phone().OnCallerID = [&](TComponent*, int error, const std::wstring& number, const std::wstring&, int) {
        errors.push_back(error);
        EXPECT_TRUE(number.empty());
    };
    activate();
    sim::Incoming in;
    in.callerIDFlags = GetParam().flags;
    line.incoming(in);
    ASSERT_TRUE(runUntilEvent("csOffering"));
    run(core::ms(100));
    const auto h = static_cast<DWORD>(phone().CurrentCall());
    // Only the last report is checked, because OnCallerID may already have fired once during the
    // offering.
    phone().LineMessage(h, LINE_CALLINFO, LINECALLINFOSTATE_CALLERID, 0, 0);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(GetParam().error, errors.back());
}

// Blocked, out-of-area and unknown caller IDs give 153, while an unavailable one gives 154.
INSTANTIATE_TEST_SUITE_P(Flags, CallerIDFlagsTest,
                         ::testing::Values(IDCase{LINECALLPARTYID_BLOCKED, 153}, IDCase{LINECALLPARTYID_OUTOFAREA, 153},
                                           IDCase{LINECALLPARTYID_UNKNOWN, 153},
                                           IDCase{LINECALLPARTYID_UNAVAIL, 154}));

// The G3 tone at 1 s is reported. The G4 tone at 3 s, only 2 s later, and the data-modem tone at
// the same instant are not. The G3 tone at 4.1 s comes 3.1 s after the reported tone and is
// reported, so suppressed tones do not restart the window.
TEST_F(PhoneTest, FaxTonesWithinThreeSecondsAreReportedOnce) {
    addLine();
    int tones = 0;
    phone().OnFaxToneDetected = [&](TComponent*, int) { ++tones; };
    activate();
    run(core::seconds(1));
    phone().LineMessage(9, LINE_MONITORMEDIA, LINEMEDIAMODE_G3FAX, 0, 0);
    run(core::seconds(2));
    phone().LineMessage(9, LINE_MONITORMEDIA, LINEMEDIAMODE_G4FAX, 0, 0);
    phone().LineMessage(9, LINE_MONITORMEDIA, LINEMEDIAMODE_DATAMODEM, 0, 0);
    EXPECT_EQ(1, tones);
    run(core::ms(1100));
    phone().LineMessage(9, LINE_MONITORMEDIA, LINEMEDIAMODE_G3FAX, 0, 0);
    EXPECT_EQ(2, tones);
}

TEST_F(PhoneTest, ADialWithoutReplyTimesOutEvery150ms) {
    auto& line = addLine();
    activate();
    // The MakeCall request is never answered, so only the request time-out can act on it.
    line.failNext(RequestKind::MakeCall, sim::Fault{sim::Fault::When::Never});
    const core::TimePoint start = clock().now();
    ASSERT_EQ(0, phone().DialNumber("5551230", 0));
    // 10600 ms covers the default 10000 ms time-out plus at least three more 150 ms ticks.
    run(core::ms(10600));
    std::vector<core::TimePoint> at;
    for (const auto& e : log) {
        EXPECT_EQ("lsError", e.name);
        EXPECT_EQ(113, e.p1);
        at.push_back(e.at - start);
    }
    ASSERT_GE(at.size(), 3u);
    // The first error comes after the 10000 ms time-out but no later than the next 150 ms tick.
    EXPECT_GT(at[0], core::ms(10000));
    EXPECT_LE(at[0], core::ms(10150));
    // Once timed out, the error repeats on every 150 ms tick for as long as the request stays
    // pending.
    for (std::size_t i = 1; i < at.size(); ++i) EXPECT_EQ(core::ms(150), at[i] - at[i - 1]);
    // Reporting the time-out does not remove the request.
    EXPECT_EQ(1, phone().PendingRequestCount());
}

struct AnswerCase {
    bool dataLine;
    TMediaMode mode;
    int deadlineMs;
};

// Cases are named by their media mode as a number.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << "mode_" << int(c.mode); }

class AnswerTimeOutTest : public PhoneTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTimeOutTest, AnAnswerWithoutReplyHangsUpAtItsDeadline) {
    const AnswerCase c = GetParam();
    // The voice case uses the default line with a 10000 ms deadline. The data case uses dataLine
    // and waits 50000 ms.
    auto& line = c.dataLine ? dataLine() : addLine();
    phone().SetMediaMode(c.mode);
    activate();
    sim::Incoming in;
    in.number = "0912";
    line.incoming(in);
    ASSERT_TRUE(runUntilEvent("csOffering"));
    // The fault is set only after the offering, so it affects the Answer request alone.
    line.failNext(RequestKind::Answer, sim::Fault{sim::Fault::When::Never});
    const core::TimePoint start = clock().now();
    ASSERT_EQ(0, phone().Answer(0));
    ASSERT_TRUE(runUntilEvent("csError", core::seconds(120)));
    const Ev* err = first("csError");
    EXPECT_EQ(113, err->p1);
    // The error falls within one 150 ms tick after the deadline. For voice that is between 10000
    // and 10150 ms.
    EXPECT_GT(err->at - start, core::ms(c.deadlineMs));
    EXPECT_LE(err->at - start, core::ms(c.deadlineMs + 150));
    // The time-out hung the call up before reporting.
    EXPECT_TRUE(seen("before"));
    EXPECT_TRUE(seen("csWaitingDisconnection"));
}

INSTANTIATE_TEST_SUITE_P(Modes, AnswerTimeOutTest,
                         ::testing::Values(AnswerCase{false, mmVoice, 10000}, AnswerCase{true, mmData, 50000}));

TEST_F(PhoneTest, TheRequestTimerRunsOnlyWhileRequestsArePending) {
    addLine();
    activate();
    dialUntil("5551238", "csConnected");
    EXPECT_EQ(0, phone().PendingRequestCount());
    // With no request pending nothing ticks: the clock runs dry.
    EXPECT_TRUE(clock().runUntilIdle(core::seconds(60)));
    EXPECT_EQ(0, phone().Hangup());
    // Hangup adds one pending request, which keeps the timer running until the reply clears it.
    EXPECT_EQ(1, phone().PendingRequestCount());
    EXPECT_TRUE(clock().runUntilIdle(core::seconds(60)));
    EXPECT_EQ(0, phone().PendingRequestCount());
}

TEST_F(PhoneTest, TimeOutIgnoresNegativeValues) {
    // A negative time-out is ignored, so the default of 10000 ms stays in place.
    phone().SetTimeOut(-5);
    EXPECT_EQ(10000, phone().TimeOut());
    phone().SetTimeOut(2000);
    EXPECT_EQ(2000, phone().TimeOut());
}

TEST_F(PhoneTest, MessageInterfaceHangsUpTheGivenCall) {
    addLine();
    activate();
    dialUntil("5551238", "csConnected");
    const int call = phone().CurrentCall();
    log.clear();
    // lParam carries the call handle. The hang-up events are already in the log when send returns.
    EXPECT_EQ(0, phone().MessageWindow().send(WM_KDPHONE_HANGUP, 0, call));
    EXPECT_EQ(names(), (V{"before", "csWaitingDisconnection"}));

    // wParam 3 reports the current call connected again, with Param1 2.
    log.clear();
    phone().MessageWindow().send(WM_KDPHONE_LINE, 3, 0);
    ASSERT_EQ(names(), (V{"csConnected"}));
    EXPECT_EQ(2, log[0].p1);
}

TEST_F(PhoneTest, AFaxCallStaysInPassthrough) {
    dataLine();
    phone().SetMediaMode(mmFax);
    activate();
    dialUntil("5551238", "csDialTone");
    // The connected state is forced by message, because the fax call's dial stopped at csDialTone.
    phone().LineMessage(static_cast<DWORD>(phone().CurrentCall()), LINE_CALLSTATE, LINECALLSTATE_CONNECTED, 0, 0);
    ASSERT_TRUE(phone().IsConnected());
    std::vector<std::uint32_t> got;
    core::MessageSink sink([&](core::Message& m) { got.push_back(m.msg); });
    // The sink's address travels in lParam, and the answer is delivered to that sink instead of
    // being returned.
    const auto lParam = reinterpret_cast<std::intptr_t>(&sink);
    const std::vector<std::uint32_t> answered{WM_KDPHONE_PASSTHROUGH};

    // A fax call is in passthrough already: answered without a request.
    EXPECT_EQ(0, phone().MessageWindow().send(WM_KDPHONE_PASSTHROUGH, 1, lParam));
    EXPECT_EQ(0, phone().PendingRequestCount());
    // The answer reaches the sink only after 10 ms of the clock have run.
    run(core::ms(10));
    EXPECT_EQ(got, answered);

    // Its bearer mode is passthrough: it stays so.
    EXPECT_EQ(0, phone().Passthrough(false));
    EXPECT_EQ(0, phone().PendingRequestCount());
}

TEST_F(PhoneTest, AnExceptionInAHandlerGoesToTheExceptionHandler) {
    addLine();
    // Every call-state event throws, so each report of the dial goes through the exception path.
    phone().OnCallState = [](TComponent*, TCallState, int, int, int) { throw std::runtime_error("handler failed"); };
    activate();
    ASSERT_EQ(0, phone().DialNumber("5551238", 0));
    run(core::seconds(10));
    EXPECT_FALSE(rvx::test::recordedUi().exceptions.empty());
    // One exception per report does not stop the dial: the call still counts as active.
    EXPECT_EQ(1, phone().NumberOfActiveCalls());  // processing went on
}

}  // namespace
}  // namespace rvx::phone_test
