// Placing, answering and hanging up calls, automatic disconnection, fax mode and the
// preconditions of the call operations.
#include "phone_fixture.h"

#include <optional>

namespace rvx::phone_test {
namespace {

TEST_F(PhoneTest, TheWholeLifeOfAnAnsweredCall) {
    addLine();
    activate();
    // The third argument is user data that comes back as p2 of csConnected. The dial runs until
    // the first received digit, "digit 1".
    dialUntil("5551230", "digit 1", 42);
    EXPECT_EQ(names(), (V{"csDialTone", "csDialing", "csProceeding", "csRingBack", "csConnected", "digit 1"}));
    const Ev* connected = first("csConnected");
    EXPECT_EQ(0, connected->p1);   // voice
    EXPECT_EQ(42, connected->p2);  // the caller's user data
    EXPECT_TRUE(phone().IsConnected());
    // The digit event belongs to the same call as the connection.
    EXPECT_EQ(connected->call, log.back().call);
    log.clear();

    EXPECT_EQ(0, phone().Hangup());
    // Hangup first raises "before" and then the waiting state; the final disconnection arrives
    // later, from the simulation.
    EXPECT_EQ(names(), (V{"before", "csWaitingDisconnection"}));
    EXPECT_EQ(0, phone().Hangup());  // already on its way out: nothing more
    ASSERT_TRUE(runUntilEvent("csDisconnected"));
    EXPECT_EQ(names(), (V{"before", "csWaitingDisconnection", "csDisconnected"}));
    EXPECT_EQ(0, phone().NumberOfActiveCalls());
    // Once the clock has nothing left to run, no request may still be waiting for its reply.
    clock().runUntilIdle(core::seconds(1));
    EXPECT_EQ(0, phone().PendingRequestCount());
}

// The parameter is the call state to reach before hanging up, from dial tone through connected.
class HangupInStateTest : public PhoneTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HangupInStateTest, HangingUpEndsTheCall) {
    addLine();
    activate();
    dialUntil("5551238", GetParam());
    log.clear();
    EXPECT_EQ(0, phone().Hangup());
    EXPECT_EQ(names(), (V{"before", "csWaitingDisconnection"}));
    // The far end's disconnection of a call being dropped is not reported.
    ASSERT_TRUE(runUntilEvent("csDisconnected"));
    EXPECT_EQ(names(), (V{"before", "csWaitingDisconnection", "csDisconnected"}));
    EXPECT_EQ(0, phone().NumberOfActiveCalls());
    // Once released, the call is no longer known, and another Hangup returns the same 161 as when
    // there is no call at all.
    EXPECT_EQ(161, phone().Hangup());  // the released call is no longer known
}

INSTANTIATE_TEST_SUITE_P(States, HangupInStateTest,
                         ::testing::Values("csDialTone", "csDialing", "csProceeding", "csRingBack", "csConnected"));

TEST_F(PhoneTest, HangupWithoutACallReportsItDisconnected) {
    addLine();
    activate();
    // With no call, Hangup returns 161 and raises no event.
    EXPECT_EQ(161, phone().Hangup());
    EXPECT_TRUE(log.empty());
}

TEST_F(PhoneTest, ADisconnectionOfACallBeingDroppedIsNotReported) {
    addLine();
    activate();
    dialUntil("5551238", "csConnected");
    // The handle is taken before Hangup so that a disconnected notice can be injected for the call
    // being dropped.
    const auto h = static_cast<DWORD>(phone().CurrentCall());
    ASSERT_EQ(0, phone().Hangup());
    log.clear();
    phone().LineMessage(h, LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL, 0);
    EXPECT_TRUE(log.empty());
}

struct EndCase {
    const char* number;
    bool autoDisconnect;
    V tail;  // the events from the far end's state on
    std::optional<sim::Party> party = std::nullopt;  // else the demo rule
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.number << (c.autoDisconnect ? "_auto" : "_manual"); }

class FarEndTest : public PhoneTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(FarEndTest, TheFarEndEndingTheCall) {
    const EndCase c = GetParam();
    auto& line = addLine();
    // A scripted party replaces the demo behaviour for that number; without one, the number's demo
    // rule decides.
    if (c.party) line.script(c.number, *c.party);
    activate();
    phone().SetAutoDisconnect(c.autoDisconnect);
    ASSERT_EQ(0, phone().DialNumber(c.number, 0));
    // Twenty simulated seconds are enough for every case to reach its last event.
    run(core::seconds(20));
    const V all = names();
    ASSERT_GE(all.size(), c.tail.size());
    // Only the last tail.size() events are compared, so the states leading up to the ending may
    // vary.
    EXPECT_EQ(V(all.end() - static_cast<std::ptrdiff_t>(c.tail.size()), all.end()), c.tail);
    // With automatic disconnection, the ended call is dropped from the list; without it, the call
    // stays listed.
    EXPECT_EQ(c.autoDisconnect ? 0 : 1, phone().NumberOfActiveCalls());
}

// 5551236 ends busy and 5551239 is disconnected by the far end after connecting. A scripted
// no-dial-tone party ends in csNoDialTone, and an unreachable party is reported as a remote
// disconnection.
INSTANTIATE_TEST_SUITE_P(
    Ends, FarEndTest,
    ::testing::Values(EndCase{"5551236", true, {"csBusy", "before", "csWaitingDisconnection", "csDisconnected"}},
                      EndCase{"5551236", false, {"csProceeding", "csBusy"}},
                      EndCase{"5551239", true,
                              {"csRemotePartyDisconnected", "before", "csWaitingDisconnection", "csDisconnected"}},
                      EndCase{"5551239", false, {"csConnected", "csRemotePartyDisconnected"}},
                      EndCase{"5550001", true, {"csNoDialTone", "before", "csWaitingDisconnection", "csDisconnected"},
                              sim::Party::noDialTone()},
                      EndCase{"5550002", true,
                              {"csRemotePartyDisconnected", "before", "csWaitingDisconnection", "csDisconnected"},
                              sim::Party::unreachable()}));

TEST_F(PhoneTest, TheMessageInterfaceReportsBusyOrNoDialToneForTheCurrentCall) {
    addLine();
    activate();
    dialUntil("5551238", "csConnected");
    log.clear();
    // wParam 1 reports busy on the current call. Automatic disconnection is still on, so the
    // hang-up sequence follows at once.
    phone().MessageWindow().send(WM_KDPHONE_LINE, 1, 0);
    EXPECT_EQ(names(), (V{"csBusy", "before", "csWaitingDisconnection"}));
    log.clear();
    phone().SetAutoDisconnect(false);
    // wParam 2 reports no dial tone; with automatic disconnection off, no hang-up follows.
    phone().MessageWindow().send(WM_KDPHONE_LINE, 2, 0);
    EXPECT_EQ(names(), (V{"csNoDialTone"}));
}

TEST_F(PhoneTest, TonesAreMonitoredByTheirReference) {
    auto& line = addLine();
    std::vector<int> refs;
    phone().OnToneDetected = [&](TComponent*, int ref, int) { refs.push_back(ref); };
    // The party plays 440 and then 950; only 440 is monitored, under reference 7.
    line.script("5550003", sim::Party::answers(core::seconds(1)).tone(440, core::seconds(2)).tone(950, core::seconds(3)));
    activate();
    dialUntil("5550003", "csConnected");
    EXPECT_EQ(0, phone().MonitorTones(7, 100, 440, 0, 0));
    run(core::seconds(5));
    // A single entry shows the monitored tone was reported once with its reference, and the 950
    // tone not at all.
    EXPECT_EQ(refs, (std::vector<int>{7}));
    EXPECT_EQ(0, phone().MonitorTonesCancel());
}

TEST_F(PhoneTest, CallListQueries) {
    addLine();
    activate();
    TCallState s = csError;
    int h = 0;
    // Index 0 with an empty call list, index 1 with one call and index -1 all return -10.
    EXPECT_EQ(-10, phone().GetCallState(0, s));
    EXPECT_EQ(-10, phone().GetCallHandle(0, h));
    dialUntil("5551238", "csConnected");
    EXPECT_EQ(0, phone().GetCallState(0, s));
    EXPECT_EQ(csConnected, s);
    EXPECT_EQ(0, phone().GetCallHandle(0, h));
    EXPECT_EQ(phone().CurrentCall(), h);
    EXPECT_EQ(-10, phone().GetCallState(1, s));
    EXPECT_EQ(-10, phone().GetCallHandle(-1, h));
}

TEST_F(PhoneTest, AHandlerMayHangUpAndDialAgainFromTheDisconnection) {
    addLine();
    activate();
    int dialled = 0;
    // The handler hangs up as soon as a call connects. On each disconnection it redials until
    // `dialled` reaches 2, so two whole calls are run from inside the event handler.
    phone().OnCallState = [&](TComponent*, TCallState s, int, int, int) {
        add({CallStateName(s)});
        if (s == csConnected) {
            EXPECT_EQ(0, phone().Hangup());
        }
        if (s == csDisconnected && ++dialled < 2) {
            EXPECT_EQ(0, phone().DialNumber("5551238", 0));
        }
    };
    ASSERT_EQ(0, phone().DialNumber("5551238", 0));
    // Runs until nothing is scheduled, with at most 60 simulated seconds as the bound.
    clock().runUntilIdle(core::seconds(60));
    const V all = names();
    EXPECT_EQ(2, std::count(all.begin(), all.end(), std::string("csDisconnected")));
    EXPECT_EQ(0, phone().NumberOfActiveCalls());
    EXPECT_EQ(0, phone().PendingRequestCount());
}

TEST_F(PhoneTest, FaxModeDialsThroughTheFaxCommand) {
    dataLine();
    // Fax mode on the data line, with waiting for the dial tone switched on.
    phone().SetMediaMode(mmFax);
    phone().SetWaitForDialTone(true);
    activate();
    dialUntil("5551230", "csDialTone");
    // The fax dial command is held pending until it is sent; it is built from the dialled number
    // and ends in a carriage return.
    EXPECT_EQ("ATDW5551230\r", phone().PendingFaxDialCommand());
    const auto h = static_cast<DWORD>(phone().CurrentCall());

    // A connected fax call waits for its fax command and counts as connected.
    phone().LineMessage(h, LINE_CALLSTATE, LINECALLSTATE_CONNECTED, 0, 0);
    ASSERT_TRUE(seen("csWaitingForFaxCommand"));
    EXPECT_FALSE(seen("csConnected"));
    EXPECT_TRUE(phone().IsConnected());

    // Hanging up leaves passthrough first, then drops the call.
    log.clear();
    EXPECT_EQ(0, phone().Hangup());
    // Hangup clears the pending fax command before the drop.
    EXPECT_EQ("", phone().PendingFaxDialCommand());
    ASSERT_TRUE(runUntilEvent("csDisconnected"));
    EXPECT_EQ(names(), (V{"before", "csWaitingDisconnection", "csDisconnected"}));
}

TEST_F(PhoneTest, DataModeDialsOnAModemLine) {
    dataLine();
    phone().SetMediaMode(mmData);
    activate();
    ASSERT_EQ(0, phone().DialNumber("5551230", 0));
    EXPECT_TRUE(runUntilEvent("csConnected"));
    EXPECT_EQ(0, phone().Hangup());
    EXPECT_TRUE(runUntilEvent("csDisconnected"));
}

struct ReplyFailure {
    // The line error injected into the dial's reply; `code` is the component's code expected as p1
    // of lsError.
    LONG error;
    int code;
};

void PrintTo(const ReplyFailure& c, std::ostream* os) { *os << "code_" << c.code; }

class DialReplyTest : public PhoneTest, public ::testing::WithParamInterface<ReplyFailure> {};

TEST_P(DialReplyTest, AFailedDialReplyIsALineError) {
    auto& line = addLine();
    activate();
    // The next MakeCall fails in its reply rather than in the call itself, so DialNumber still
    // returns 0.
    line.failNext(RequestKind::MakeCall, sim::Fault{sim::Fault::When::Reply, GetParam().error});
    ASSERT_EQ(0, phone().DialNumber("5551230", 0));
    run(core::seconds(5));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("lsError", log.front().name);
    EXPECT_EQ(GetParam().code, log.front().p1);
    // The failed dial leaves neither a call nor a request behind.
    EXPECT_EQ(0, phone().NumberOfActiveCalls());
    EXPECT_EQ(0, phone().PendingRequestCount());
}

INSTANTIATE_TEST_SUITE_P(Errors, DialReplyTest,
                         ::testing::Values(ReplyFailure{LINEERR_CALLUNAVAIL, 107},
                                           ReplyFailure{LINEERR_INVALADDRESS, 155},
                                           ReplyFailure{LINEERR_OPERATIONFAILED, 108}));

TEST_F(PhoneTest, PreconditionsOfTheCallOperations) {
    auto& line = addLine();
    // Before activation, dialling, answering and holding all return 157.
    EXPECT_EQ(157, phone().DialNumber("5551230", 0));
    EXPECT_EQ(157, phone().Answer(0));
    EXPECT_EQ(157, phone().Hold());
    activate();
    // An address id of -1 makes dialling fail with 114 before any request is made.
    phone().SetAddressID(-1);
    EXPECT_EQ(114, phone().DialNumber("5551230", 0));
    phone().SetAddressID(0);
    // With no call yet, Hold and DTMF generation return 161.
    EXPECT_EQ(161, phone().Hold());
    EXPECT_EQ(161, phone().GenerateDTMFDigits("1"));

    dialUntil("5551238", "csConnected");
    // On an outgoing connected call, Answer returns 110 and PickUp 158; the consultation
    // operations return 170 because no consultation exists.
    EXPECT_EQ(110, phone().Answer(0));
    EXPECT_EQ(158, phone().PickUp(0));
    EXPECT_EQ(170, phone().ConsultCallComplete());
    EXPECT_EQ(170, phone().ConsultCallCancel());
    EXPECT_EQ(0, phone().GenerateDTMFDigits("12#"));
    // The hold request never gets a reply, so it stays pending. The next Hold and Passthrough are
    // refused with 160, the same code as a reactivation during a pending dial.
    line.failNext(RequestKind::Hold, sim::Fault{sim::Fault::When::Never});
    EXPECT_EQ(0, phone().Hold());
    EXPECT_EQ(160, phone().Hold());
    EXPECT_EQ(160, phone().Passthrough(true));
}

TEST_F(PhoneTest, PickUpTakesTheLineOffHookWithoutDialling) {
    auto& line = addLine();
    activate();
    // 7 is passed as the call's user data; no number is given.
    EXPECT_EQ(0, phone().PickUp(7));
    run(core::seconds(3));
    // The reply's empty dial reaches the line and is answered; nothing is reported failed.
    EXPECT_EQ(names(), (V{"csDialTone"}));
    EXPECT_EQ(0, phone().PendingRequestCount());
    ASSERT_EQ(1u, line.calls().size());
    const auto& requests = line.calls()[0].requests;
    ASSERT_EQ(2u, requests.size());
    // The call carries two requests, and the second is the empty dial sent after the first one's
    // reply.
    EXPECT_EQ(RequestKind::Dial, requests[1].first);
    EXPECT_EQ(1, phone().NumberOfActiveCalls());
}

}  // namespace
}  // namespace rvx::phone_test
