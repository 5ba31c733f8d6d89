// Consultation calls, transfer, conference and the drop chain: on the simulated line, and
// on a small switchboard line that answers everything at once and remembers the order of
// its drops by role.
#include "phone_fixture.h"

namespace rvx::phone_test {
namespace {

// A line whose calls connect at once and whose transfer and conference set-ups succeed.
// It remembers which call each drop was for, by role.
class SwitchboardLine final : public LineDevice {
public:
    // The capabilities allow up to three calls, transfer and conference set-ups, and both voice
    // and passthrough bearer modes.
    SwitchboardLine() {
        caps_.name = "Switchboard";
        caps_.mediaModes = LINEMEDIAMODE_UNKNOWN | LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE;
        caps_.monitorDigitModes = LINEDIGITMODE_DTMF;
        caps_.transferModes = LINETRANSFERMODE_TRANSFER | LINETRANSFERMODE_CONFERENCE;
        caps_.maxActiveCalls = 3;
        caps_.bearerModes = LINEBEARERMODE_VOICE | LINEBEARERMODE_PASSTHROUGH;
    }
    const LineDeviceCaps& caps() const override { return caps_; }

    // The reply completes before the call turns connected. Each call made here is recorded as
    // "primary" and remembered in primaryCall.
    LONG makeCall(const CallPtr& call, const std::string&, const LINECALLPARAMS*, Completion done) override {
        roles_.push_back({call, "primary"});
        primaryCall = call;
        done.complete(0);
        call->setState(LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE);
        return 0;
    }
    LONG dial(const CallPtr& call, const std::string&, Completion done) override {
        done.complete(0);
        call->setState(LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE);
        return 0;
    }
    LONG answer(const CallPtr& call, Completion done) override {
        done.complete(0);
        call->setState(LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE);
        return 0;
    }
    // Every drop is recorded by role before anything else. The role named in failDropOf gets a
    // failed reply and its call keeps its state; every other drop makes its call idle.
    LONG drop(const CallPtr& call, Completion done) override {
        const std::string role = roleOf(call);
        drops.push_back(role);
        if (role == failDropOf) {
            done.complete(LINEERR_OPERATIONFAILED);
            return 0;
        }
        done.complete(0);
        call->setState(LINECALLSTATE_IDLE);
        return 0;
    }
    // The new consult call is given its role and then a dial tone; the call being transferred is
    // not touched.
    LONG setupTransfer(const CallPtr&, const CallPtr& consult, Completion done) override {
        roles_.push_back({consult, "consult"});
        done.complete(0);
        consult->setState(LINECALLSTATE_DIALTONE, LINEDIALTONEMODE_NORMAL);
        return 0;
    }
    // The conference call goes on hold pending the conference, and the consult call gets a dial
    // tone. Both are recorded by role.
    LONG setupConference(const CallPtr&, const CallPtr& conference, const CallPtr& consult, DWORD,
                         Completion done) override {
        roles_.push_back({conference, "conference"});
        roles_.push_back({consult, "consult"});
        done.complete(0);
        conference->setState(LINECALLSTATE_ONHOLDPENDCONF);
        consult->setState(LINECALLSTATE_DIALTONE, LINEDIALTONEMODE_NORMAL);
        return 0;
    }

    // Only the bearer mode is recorded, so a test can read the order of passthrough on and off.
    LONG setCallParams(const CallPtr&, DWORD bearerMode, DWORD, DWORD, Completion done) override {
        bearers.push_back(bearerMode);
        done.complete(0);
        return 0;
    }

    // Drop order, by role, across the whole test.
    std::vector<std::string> drops;
    std::string failDropOf;
    std::vector<DWORD> bearers;
    CallPtr primaryCall;

private:
    // Linear search; the first matching pair wins, and a call never recorded comes back as "?".
    std::string roleOf(const CallPtr& call) const {
        for (const auto& [c, role] : roles_)
            if (c == call) return role;
        return "?";
    }
    LineDeviceCaps caps_;
    std::vector<std::pair<CallPtr, std::string>> roles_;
};

// A connected primary call and the consultations made on it.
class ConsultFixture : public PhoneTest {
protected:
    // Set up a consultation and run until its call is connected (checking the consultation
    // events on the way when `expected` is given); returns the consult call.
    int consult(bool forTransfer, const std::string& number, const V& expected = {}) {
        // The consultation is started and then awaited for up to 30 simulated seconds.
        EXPECT_EQ(0, phone().ConsultCallDialNumber(forTransfer, number));
        EXPECT_TRUE(runUntilEvent("ccsConnected", core::seconds(30)));
        if (!expected.empty()) {
            EXPECT_EQ(names(), expected);
        }
        const Ev* connected = first("ccsConnected");
        // When ccsConnected never arrives, the helper returns 0, which callers reject with
        // ASSERT_NE.
        const int call = connected ? connected->call : 0;
        if (connected) {
            // p2 of the consultation's connection names the primary call it was made on.
            EXPECT_EQ(primary, connected->p2);
        }
        log.clear();
        return call;
    }

    // True when any call, consultation or line error is in the log since it was last cleared.
    bool errorSeen() const {
        return std::any_of(log.begin(), log.end(),
                           [](const Ev& e) { return e.name == "csError" || e.name == "ccsError" || e.name == "lsError"; });
    }

    // Set by each derived SetUp once the first call is connected.
    int primary = 0;
};

class ConsultTest : public ConsultFixture {
protected:
    void SetUp() override {
        ConsultFixture::SetUp();
        // The raw pointer stays usable after ownership moves to the line registry, for reading
        // drops and bearers.
        auto owned = std::make_unique<SwitchboardLine>();
        line = owned.get();
        tapi::addLine(std::move(owned));
        activate();
        // The number is ignored by this line; makeCall connects at once.
        ASSERT_EQ(0, phone().DialNumber("100", 0));
        ASSERT_TRUE(runUntilEvent("csConnected"));
        primary = phone().CurrentCall();
        log.clear();
    }

    // This line connects the consultation at once, without dialling states.
    int consult(bool forTransfer) {
        // This line jumps from dial tone straight to connected, so exactly these three events are
        // expected.
        return ConsultFixture::consult(forTransfer, "200", V{"ccsStarted", "ccsDialTone", "ccsConnected"});
    }

    SwitchboardLine* line = nullptr;
};

TEST_F(ConsultTest, HangingUpAConferenceDropsConferenceConsultationAndPrimaryInTurn) {
    // false sets up a conference, and the current call stays the primary one.
    consult(false);
    EXPECT_EQ(primary, phone().CurrentCall());
    EXPECT_EQ(0, phone().Hangup());
    clock().runUntilIdle(core::seconds(30));
    EXPECT_EQ(line->drops, (V{"conference", "consult", "primary"}));
    EXPECT_TRUE(seen("ccsDisconnected"));
    EXPECT_EQ(names().back(), "csDisconnected");
    EXPECT_EQ(0, phone().NumberOfActiveCalls());
    EXPECT_EQ(0, phone().PendingRequestCount());
}

TEST_F(ConsultTest, AFailedDropStillContinuesTheChain) {
    consult(false);
    // The consult drop fails while the chain goes on. The failure is reported as csError 111
    // against the primary call, and the primary is still dropped last.
    line->failDropOf = "consult";
    EXPECT_EQ(0, phone().Hangup());
    clock().runUntilIdle(core::seconds(30));
    EXPECT_EQ(line->drops, (V{"conference", "consult", "primary"}));
    const Ev* err = first("csError");
    ASSERT_NE(nullptr, err);
    EXPECT_EQ(111, err->p1);
    EXPECT_EQ(primary, err->call);
    EXPECT_EQ(names().back(), "csDisconnected");
}

TEST_F(ConsultTest, CancellingTheConsultationDropsOnlyIt) {
    consult(true);
    ASSERT_EQ(0, phone().ConsultCallCancel());
    clock().runUntilIdle(core::seconds(30));
    EXPECT_EQ(line->drops, (V{"consult"}));
    EXPECT_EQ(names(), (V{"ccsDisconnected"}));
    // The consultation is over: nothing is left to cancel or complete.
    EXPECT_EQ(170, phone().ConsultCallCancel());
    EXPECT_EQ(170, phone().ConsultCallComplete());
    EXPECT_TRUE(phone().IsConnected());
}

TEST_F(ConsultTest, HangingUpTheConsultationCallReportsItWaiting) {
    const int consultCall = consult(true);
    ASSERT_NE(0, consultCall);
    // lParam carries the consult call's handle, and the drop goes to that call instead of the
    // current one.
    EXPECT_EQ(0, phone().MessageWindow().send(WM_KDPHONE_HANGUP, 0, consultCall));
    // Hanging up pumps the pending messages once: this line answers at once.
    ASSERT_EQ(names(), (V{"before", "ccsWaitingDisconnection", "ccsDisconnected"}));
    EXPECT_GT(log[1].p1, 0);  // the drop's request id
    EXPECT_EQ(primary, log[1].p2);
    clock().runUntilIdle(core::seconds(30));
    EXPECT_EQ(line->drops, (V{"consult"}));
    EXPECT_EQ(names().back(), "ccsDisconnected");
}

TEST_F(ConsultTest, CallInformationAndCalledID) {
    std::vector<std::string> infos;
    std::vector<std::wstring> texts;
    phone().OnCallInfo = [&](TComponent*, TTypeOfInfo type, const std::wstring& text, int num, int call) {
        // Every info report is for the primary call, the only one whose data changes here.
        EXPECT_EQ(primary, call);
        // Recorded as type:num: display comes with 0, and origin and reason carry the line's own
        // values.
        infos.push_back(std::to_string(type) + ":" + std::to_string(num));
        texts.push_back(text);
    };
    int calledIDs = 0;
    phone().OnCalledID = [&](TComponent*, int error, const std::wstring& number, const std::wstring& name, int) {
        ++calledIDs;
        EXPECT_EQ(0, error);
        EXPECT_EQ(L"200", number);
        EXPECT_EQ(L"Reza", name);
    };
    line->primaryCall->updateData(
        [](CallData& d) {
            d.display = "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85";  // Persian "salam"
            d.origin = LINECALLORIGIN_EXTERNAL;
            d.reason = LINECALLREASON_TRANSFER;
            d.calledIDFlags = LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME;
            d.calledID = "200";
            d.calledIDName = "Reza";
        },
        LINECALLINFOSTATE_DISPLAY | LINECALLINFOSTATE_ORIGIN | LINECALLINFOSTATE_REASON | LINECALLINFOSTATE_CALLEDID);
    run(core::ms(100));
    EXPECT_EQ(infos, (V{"0:0", "2:" + std::to_string(LINECALLORIGIN_EXTERNAL),
                        "3:" + std::to_string(LINECALLREASON_TRANSFER)}));
    // The display's UTF-8 bytes arrive converted to the wide string.
    EXPECT_EQ(L"\x0633\x0644\x0627\x0645", texts[0]);
    EXPECT_EQ(1, calledIDs);
    // The same called ID again is not reported.
    phone().LineMessage(static_cast<DWORD>(primary), LINE_CALLINFO, LINECALLINFOSTATE_CALLEDID, 0, 0);
    EXPECT_EQ(1, calledIDs);
}

TEST_F(ConsultTest, PassthroughThroughTheMessageInterfaceAnswersTheGivenSink) {
    std::vector<std::uint32_t> got;
    core::MessageSink sink([&](core::Message& m) { got.push_back(m.msg); });
    // The sink's address travels in lParam; the answer message is delivered to it.
    const auto lParam = reinterpret_cast<std::intptr_t>(&sink);
    const std::vector<std::uint32_t> answered{WM_KDPHONE_PASSTHROUGH};

    // Entering passthrough makes one request, and the sink hears nothing until the request's
    // reply.
    EXPECT_EQ(0, phone().MessageWindow().send(WM_KDPHONE_PASSTHROUGH, 1, lParam));
    EXPECT_EQ(1, phone().PendingRequestCount());
    EXPECT_TRUE(got.empty());
    run(core::seconds(1));
    EXPECT_EQ(got, answered);
    EXPECT_EQ(0, phone().PendingRequestCount());

    // Already on: answered at once, without a request.
    got.clear();
    EXPECT_EQ(0, phone().MessageWindow().send(WM_KDPHONE_PASSTHROUGH, 0, lParam));
    EXPECT_EQ(0, phone().PendingRequestCount());
    run(core::ms(10));
    EXPECT_EQ(got, answered);

    // Leaving goes back to the call's own bearer mode; hanging up afterwards needs no exit.
    EXPECT_EQ(0, phone().Passthrough(false));
    run(core::seconds(1));
    // Leaving passthrough sets the voice bearer mode recorded for the call, after the earlier
    // passthrough.
    EXPECT_EQ(line->bearers, (std::vector<DWORD>{LINEBEARERMODE_PASSTHROUGH, LINEBEARERMODE_VOICE}));
    EXPECT_EQ(0, phone().Hangup());
    EXPECT_EQ(line->drops, (V{"primary"}));
}

TEST_F(ConsultTest, HangingUpInPassthroughLeavesItBeforeTheDrop) {
    ASSERT_EQ(0, phone().Passthrough(true));
    run(core::seconds(1));
    EXPECT_EQ(0, phone().Hangup());
    // Hangup first sends the request that leaves passthrough; the drop is issued only after that
    // reply arrives.
    EXPECT_TRUE(line->drops.empty());  // the drop follows the reply
    clock().runUntilIdle(core::seconds(30));
    EXPECT_EQ(line->bearers, (std::vector<DWORD>{LINEBEARERMODE_PASSTHROUGH, LINEBEARERMODE_VOICE}));
    EXPECT_EQ(line->drops, (V{"primary"}));
    EXPECT_EQ(names().back(), "csDisconnected");
}

// ---------------------------------------------------------------------------------------
// The simulated line

class SimConsultTest : public ConsultFixture {
protected:
    void SetUp() override {
        ConsultFixture::SetUp();
        line = &addLine();
        // Each number answers after one simulated second, so the calls go through the dialling
        // states.
        for (const char* number : {"100", "200", "300"}) line->script(number, sim::Party::answers(core::seconds(1)));
        activate();
        dialUntil("100", "csConnected");
        primary = phone().CurrentCall();
        log.clear();
    }

    // Without expected events, because the simulated line passes through more states than the
    // switchboard.
    int consult(bool forTransfer) { return ConsultFixture::consult(forTransfer, "200"); }

    sim::Line* line = nullptr;
};

TEST_F(SimConsultTest, CompletedTransferHandsThePrimaryCallOverAndEndsBoth) {
    const int consultCall = consult(true);
    ASSERT_NE(0, consultCall);
    ASSERT_EQ(0, phone().ConsultCallComplete());
    clock().runUntilIdle(core::seconds(30));
    // Completing the transfer ends the primary call first and then the consultation.
    EXPECT_EQ(names(), (V{"csDisconnected", "ccsDisconnected"}));
    EXPECT_EQ(primary, log[0].call);
    EXPECT_EQ(consultCall, log[1].call);
    EXPECT_EQ(0, phone().NumberOfActiveCalls());
    EXPECT_EQ(0, phone().PendingRequestCount());
    // No consultation is left to complete afterwards.
    EXPECT_EQ(170, phone().ConsultCallComplete());
}

// A second call answered while the first is connected: two calls of the call list that
// are joined or handed over to each other.
class SimTwoCallsTest : public SimConsultTest {
protected:
    void SetUp() override {
        SimConsultTest::SetUp();
        sim::Incoming caller;
        caller.number = "5550199";
        // While the primary call is connected, a caller rings the line; its call is answered as
        // the second entry of the call list.
        line->incoming(caller);
        ASSERT_TRUE(runUntilEvent("csOffering", core::seconds(5)));
        second = phone().CurrentCall();
        ASSERT_EQ(0, phone().Answer(0));
        ASSERT_TRUE(runUntilEvent("csConnected", core::seconds(5)));
        ASSERT_EQ(2, phone().NumberOfActiveCalls());
        log.clear();
    }
    int second = 0;
};

TEST_F(SimTwoCallsTest, TransferringOneCallToTheOther) {
    // Transferring the primary to the second call ends both calls without any error.
    ASSERT_EQ(0, phone().TransferAToB(primary, second));
    clock().runUntilIdle(core::seconds(30));
    EXPECT_FALSE(errorSeen());
    EXPECT_EQ(names(), (V{"csDisconnected", "csDisconnected"}));
    EXPECT_EQ(0, phone().NumberOfActiveCalls());
    EXPECT_EQ(0, phone().PendingRequestCount());
}

TEST_F(SimTwoCallsTest, ConferenceOfTwoCallsThenHangingUpTheConference) {
    // 5 is user data that comes back as p2 of the new conference call.
    ASSERT_EQ(0, phone().CreateConferenceCall(primary, second, 5));
    clock().runUntilIdle(core::seconds(30));
    // Both parties join; the conference call is new and carries the caller's user data.
    ASSERT_EQ(names(), (V{"csInConference", "csInConference", "csConnected"}));
    EXPECT_EQ(5, log[2].p2);
    const int conference = log[2].call;
    EXPECT_EQ(conference, phone().CurrentCall());
    EXPECT_EQ(3, phone().NumberOfActiveCalls());
    log.clear();

    ASSERT_EQ(0, phone().Hangup());
    clock().runUntilIdle(core::seconds(30));
    EXPECT_FALSE(errorSeen());
    EXPECT_EQ(0, phone().NumberOfActiveCalls());
    EXPECT_EQ(0, phone().PendingRequestCount());
}

// Hanging up the conference drops the conference call; the line ends its parties with it,
// so the rest of the chain finds them idle already, which is no failure.
TEST_F(SimConsultTest, ConferenceJoinsTheConsultationAndHangingUpEndsEveryCall) {
    // false asks for a conference; completing it joins the consultation to the primary.
    const int consultCall = consult(false);
    ASSERT_EQ(0, phone().ConsultCallComplete());
    clock().runUntilIdle(core::seconds(30));
    EXPECT_EQ(names(), (V{"ccsDisconnected"}));  // the consultation became part of the conference
    EXPECT_EQ(consultCall, log[0].call);
    log.clear();

    EXPECT_EQ(primary, phone().CurrentCall());
    ASSERT_EQ(0, phone().Hangup());
    clock().runUntilIdle(core::seconds(30));
    EXPECT_EQ(names(), (V{"before", "csWaitingDisconnection", "csDisconnected"}));
    EXPECT_EQ(0, phone().NumberOfActiveCalls());
    EXPECT_EQ(0, phone().PendingRequestCount());
    // Every call the simulated line took part in must have ended.
    for (const auto& call : line->calls()) EXPECT_TRUE(call.ended) << call.number;
}

// A consultation whose set-up the line refuses in its reply leaves nothing behind: the next
// consultation can be completed, cancelled or hung up as if the first had never been.
enum class Then { Complete, Cancel, Hangup };

class FailedSetUpTest : public SimConsultTest, public ::testing::WithParamInterface<Then> {};

TEST_P(FailedSetUpTest, LeavesNothingForTheNextConsultation) {
    // Only the next set-up fails in its reply; the consultation made afterwards succeeds.
    line->failNext(RequestKind::SetupTransfer, sim::Fault{sim::Fault::When::Reply, LINEERR_OPERATIONFAILED});
    ASSERT_EQ(0, phone().ConsultCallDialNumber(true, "300"));
    clock().runUntilIdle(core::seconds(5));
    ASSERT_EQ(names(), (V{"ccsError"}));
    // p1 is -1 for the refused set-up, and p2 still names the primary call.
    EXPECT_EQ(-1, log[0].p1);
    EXPECT_EQ(primary, log[0].p2);
    log.clear();

    // A second consultation, to 200, made after the refused one.
    const int consultCall = consult(true);
    ASSERT_NE(0, consultCall);
    switch (GetParam()) {
        case Then::Complete:
            ASSERT_EQ(0, phone().ConsultCallComplete());
            clock().runUntilIdle(core::seconds(30));
            EXPECT_EQ(names(), (V{"csDisconnected", "ccsDisconnected"}));
            break;
        case Then::Cancel:
            ASSERT_EQ(0, phone().ConsultCallCancel());
            clock().runUntilIdle(core::seconds(30));
            EXPECT_EQ(names(), (V{"ccsDisconnected"}));
            EXPECT_TRUE(phone().IsConnected());
            break;
        case Then::Hangup:
            // Hangup must end the primary call and the second consultation together, and the
            // line's last call to 200 must have ended.
            ASSERT_EQ(0, phone().Hangup());
            clock().runUntilIdle(core::seconds(30));
            EXPECT_FALSE(errorSeen());
            EXPECT_EQ(0, phone().NumberOfActiveCalls());
            ASSERT_NE(nullptr, line->lastCallTo("200"));
            EXPECT_TRUE(line->lastCallTo("200")->ended) << "the consultation call was left connected";
            break;
    }
    EXPECT_EQ(0, phone().PendingRequestCount());
}

INSTANTIATE_TEST_SUITE_P(Consult, FailedSetUpTest, ::testing::Values(Then::Complete, Then::Cancel, Then::Hangup));

}  // namespace
}  // namespace rvx::phone_test
