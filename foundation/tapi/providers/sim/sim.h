// The simulated telephone line: the built-in line for demos, for the operator's first run
// and for deterministic tests. Everything it does runs on the scheduler's clock.
//
// Called parties are scripted per dialled number (digits, '*', '#' and A-D of the dial
// string; dial modifiers such as "W", ",", "T", "P", "!", "@", "$", spaces and '-' are
// ignored for the lookup). A number without a script follows the demo rule by its last
// digit (see docs/telephony.md) unless the line's demo rule is off; then it is never
// answered.
//
// Outgoing call: LINE_REPLY, then DIALTONE, DIALING, PROCEEDING, RINGBACK, and then
// CONNECTED, BUSY, or DISCONNECTED (NOANSWER after the line's no-answer time, BADADDRESS
// for an unreachable number, NODIALTONE). A party that hangs up gives
// DISCONNECTED(NORMAL). Every lineDrop gives its LINE_REPLY and then IDLE.
//
// Consultation: lineSetupTransfer puts the call ONHOLDPENDTRANSFER and gives a consult call
// in DIALTONE, which lineDial dials like any number. lineSetupConference gives a conference
// call (ONHOLDPENDCONF), the first call becomes CONFERENCED and the consult call gets dial
// tone. lineCompleteTransfer in transfer mode makes both calls IDLE; in conference mode, and
// lineAddToConference, the parties become CONFERENCED and the conference call CONNECTED.
// Dropping the conference call makes its parties IDLE too.
//
// Requests to its phone device take effect at once (their PHONE_REPLY still comes from the
// message queue) unless a fault is scripted for them.
//
// Its "wave/out" device is a wave::VirtualOutputDevice. A line made with keepAudio keeps
// what was played on it, and when, in its log, and heardBy() gives what the party of one
// call heard while connected; any other line (the program's demo lines) keeps none of it.
// Its "wave/in" device is a wave::VirtualInputDevice that plays the connected party's
// `speech` (silence otherwise).
#pragma once

#include "foundation/core/scheduler.h"
#include "foundation/tapi/provider.h"
#include "foundation/wave/virtual_devices.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rvx::tapi::sim {

using core::Duration;
using core::TimePoint;

// How the line treats one request.
struct Fault {
    enum class When {
        AtOnce,  // the function itself returns `error`
        Reply,   // the function returns a request id; LINE_REPLY/PHONE_REPLY carries `error`
        Never,   // the function returns a request id; no reply ever comes
    };
    When when = When::Reply;
    LONG error = LINEERR_OPERATIONFAILED;
};

// What the party at one number does.
struct Party {
    enum class Outcome {
        Answer,      // rings for `ringFor`, then answers
        Busy,        // LINECALLSTATE_BUSY after proceeding
        NoAnswer,    // rings until the line's no-answer time, then DISCONNECTED(NOANSWER)
        Unreachable, // DISCONNECTED(BADADDRESS) after proceeding
        NoDialTone,  // DISCONNECTED(NODIALTONE) instead of dial tone
        Congestion,  // DISCONNECTED(CONGESTION) after proceeding: the network refused the call
    };
    Outcome outcome = Outcome::Answer;
    Duration ringFor = core::seconds(4);          // ring-back before answering
    // Keys pressed, times from the answer. Each key is reported in LINEDIGITMODE_DTMF at
    // that time and in LINEDIGITMODE_DTMFEND 0.1 s later, to the handles monitoring the mode.
    std::vector<std::pair<Duration, char>> keys;
    std::optional<Duration> hangUpAfter;          // from the answer
    std::vector<std::pair<Duration, DWORD>> tones;  // tone frequencies heard, from the answer
    std::vector<std::pair<Duration, DWORD>> media;  // media modes recognised (e.g. G3 fax)
    std::vector<char> speech;                     // what "wave/in" delivers while connected
    std::string name;                             // called-ID name
    std::map<RequestKind, Fault> faults;          // requests on calls to this number

    static Party answers(Duration after = core::seconds(4));
    static Party busy();
    static Party noAnswer();
    static Party unreachable();
    static Party noDialTone();
    static Party congestion();
    Party& press(char key, Duration at);
    // Each key of `keys` `gap` apart, the first at `at`.
    Party& pressKeys(const std::string& keys, Duration at, Duration gap = core::ms(300));
    Party& hangUp(Duration at);
    Party& tone(DWORD frequency, Duration at);
    Party& detectMedia(DWORD mediaMode, Duration at);
    Party& says(std::vector<char> pcm);
    Party& named(std::string calledName);
    Party& fail(RequestKind kind, LONG error, Fault::When when = Fault::When::Reply);
    Party& neverReply(RequestKind kind);
};

// A call that comes in on the line.
struct Incoming {
    std::string number;                  // caller ID number; empty = none
    std::string name;                    // caller ID name; empty = none
    DWORD callerIDFlags = 0;             // 0: derived from number and name (or BLOCKED/OUTOFAREA/...)
    Duration ringEvery = core::seconds(5);  // first ring at once, then this apart
    int giveUpAfterRings = 0;            // the caller hangs up after this many rings; 0 = never
    Party party;                         // what the caller does once answered (keys, hang-up, speech)
};

enum class PhoneKind { None, Handset, HandsetAndSpeaker };

struct LineOptions {
    std::string name = "Rovanix demo line";
    bool voice = true;                    // voice media and the two wave devices
    PhoneKind phone = PhoneKind::Handset;
    DWORD ringModes = 3, lamps = 2, displayRows = 2, displayColumns = 20;  // of the phone device
    DWORD stringFormat = STRINGFORMAT_UNICODE;  // or STRINGFORMAT_ASCII (UTF-8)
    DWORD digitModes = LINEDIGITMODE_DTMF | LINEDIGITMODE_DTMFEND;
    bool callerID = true;                 // reports caller and called ID
    DWORD addresses = 1;
    Duration noAnswerTime = core::seconds(45);
    Duration dialToneAfter = core::ms(200);  // from the reply
    Duration perDialledDigit = core::ms(100);
    Duration proceedingFor = core::ms(800);  // from the end of dialling to ring-back
    Duration replyDelay = core::ms(20);   // from a request to its reply
    bool demoRule = true;                 // unscripted numbers follow the demo rule
    bool keepAudio = false;               // keep what "wave/out" played, for heardBy() (tests)
};

// One finished or running call, as the line saw it.
struct CallRecord {
    DWORD callId = 0;
    std::string number;           // normalised dialled number (outgoing), caller number (incoming),
                                  // "conference" for a conference call
    bool incoming = false;
    TimePoint started{0};
    std::optional<TimePoint> connected;
    std::optional<TimePoint> ended;  // the call left CONNECTED or became idle
    std::string generatedDigits;     // digits sent with lineGenerateDigits
    std::vector<std::pair<RequestKind, TimePoint>> requests;  // requests the line received
};

class Line final : public LineDevice {
public:
    explicit Line(LineOptions options = {});
    ~Line() override;

    const LineOptions& options() const;

    // ---- scripting ----
    void script(const std::string& number, Party party);
    void clearScripts();
    // The next request of this kind, on any call or the phone, gets this fault.
    void failNext(RequestKind kind, Fault fault);
    // A call comes in now. Returns its call id (0 when nobody has the line open: the
    // caller rings unanswered and the line records nothing).
    DWORD incoming(Incoming call);
    // The phone's user lifts or puts down a hook-switch device (PHONE_STATE).
    void userSetHookSwitch(DWORD hookSwitchDev, DWORD mode);
    // The line goes away (LINE_CLOSE to every open handle).
    void unplug();

    // ---- what happened ----
    const std::vector<CallRecord>& calls() const;
    const CallRecord* lastCallTo(const std::string& number) const;
    // What the party of that call heard on "wave/out" while the call was connected; a
    // line without keepAudio throws std::logic_error.
    std::vector<char> heardBy(const CallRecord& call) const;
    // The line's wave devices (their logs tell what was played and when).
    wave::VirtualOutputDevice* waveOutDevice() const;  // null without voice
    wave::VirtualInputDevice* waveInDevice() const;    // null without voice

    // The demo rule's party for a number (by its last digit).
    static Party demoParty(const std::string& number);

    // ---- LineDevice ----
    const LineDeviceCaps& caps() const override;
    LONG makeCall(const CallPtr& call, const std::string& dialString, const LINECALLPARAMS* params,
                  Completion done) override;
    LONG dial(const CallPtr& call, const std::string& dialString, Completion done) override;
    LONG answer(const CallPtr& call, Completion done) override;
    LONG drop(const CallPtr& call, Completion done) override;
    LONG hold(const CallPtr& call, Completion done) override;
    LONG unhold(const CallPtr& call, Completion done) override;
    LONG blindTransfer(const CallPtr& call, const std::string& dialString, Completion done) override;
    LONG setupTransfer(const CallPtr& call, const CallPtr& consult, Completion done) override;
    LONG setupConference(const CallPtr& call, const CallPtr& conference, const CallPtr& consult, DWORD numParties,
                         Completion done) override;
    LONG completeTransfer(const CallPtr& call, const CallPtr& consult, const CallPtr& conference, DWORD transferMode,
                          Completion done) override;
    LONG addToConference(const CallPtr& conference, const CallPtr& consult, Completion done) override;
    LONG setCallParams(const CallPtr& call, DWORD bearerMode, DWORD minRate, DWORD maxRate,
                       Completion done) override;
    LONG generateDigits(const CallPtr& call, DWORD digitMode, const std::string& digits, DWORD durationMs) override;
    void released(const CallPtr& call) override;
    void attached(LineSite* site) override;
    LONG phoneRequest(RequestKind kind, Completion done) override;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// Add a simulated line to the service (which owns it) and return it. Its wave devices
// join the wave registry now; a test that calls wave::resetDevices() does so before
// tapi::resetService() and before adding lines.
Line& addLine(LineOptions options = {});

// The "sim" type of the configuration file: keys `voice`, `phone`, `strings`, `digits`,
// `callerid`, `addresses`, `no_answer_seconds`, `demo_rule`, `ring_modes`, `lamps`,
// `display` (documented in docs/telephony.md).
std::unique_ptr<LineDevice> fromConfig(LineConfig& config);
// The same with `channels = N`: N independent simulated lines named "NAME / 1" ... "NAME / N"
// (the section's name alone for one channel), each with its own wave devices.
std::vector<std::unique_ptr<LineDevice>> channelsFromConfig(LineConfig& config);

// Normalised lookup form of a dial string ("W0912-345 67" -> "091234567").
std::string normaliseNumber(const std::string& dialString);

}  // namespace rvx::tapi::sim
