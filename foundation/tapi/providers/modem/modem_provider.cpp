#include "foundation/tapi/providers/modem/modem_provider.h"

#include "foundation/core/scheduler.h"
#include "foundation/tapi/providers/modem/dev_config.h"
#include "foundation/tapi/providers/modem/modem_config.h"
#include "foundation/tapi/providers/modem/modem_session.h"
#include "foundation/tapi/providers/line_audio/line_audio.h"
#include "foundation/wave/device.h"

#include <cstdio>

namespace rvx::tapi::modem {

namespace {

// Outgoing calls: LINE_REPLY once the dial command went out, DIALING, RINGBACK when the
// modem hears it, then CONNECTED, or BUSY, or DISCONNECTED (NOANSWER, NODIALTONE,
// UNAVAIL when the modem refused). A far end that hangs up gives DISCONNECTED(NORMAL).
// Incoming calls are OFFERING from the first ring, with the caller's number and name added
// when the modem reports them. Every lineDrop gives its LINE_REPLY and then IDLE. A port
// or modem that fails closes the line, and the call goes with it (no call state of its own).
class ModemLine final : public LineDevice {
public:
    explicit ModemLine(ModemSettings settings)
        : s_(std::move(settings)), speaker_{s_.volume, s_.speaker}, alive_(std::make_shared<ModemLine*>(this)) {
        audio_ = std::make_shared<LineAudio>(s_.name);
        caps_.name = s_.name;
        caps_.providerInfo = "Rovanix voice modem line";
        // G3FAX: the modem hears fax and modem tones and says so; a call shows it as that media mode.
        caps_.mediaModes = LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_G3FAX;
        caps_.monitorDigitModes = LINEDIGITMODE_DTMF;
        caps_.callerIDFlags = LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME | LINECALLPARTYID_UNKNOWN;
        caps_.callFeatures = LINECALLFEATURE_ANSWER | LINECALLFEATURE_DROP;
        caps_.maxActiveCalls = 1;
        caps_.maxRate = s_.speed;
        caps_.commDevice = s_.device;
        caps_.waveOut = wave::addOutputDevice(audio_->outputDevice());
        caps_.waveIn = wave::addInputDevice(audio_->inputDevice());
    }

    // The wave devices stay numbered and answer MMSYSERR_NODRIVER once the line is gone
    // (they hold the line's audio weakly), as for the other line types.
    ~ModemLine() override {
        if (session_) session_->stop();
        alive_.reset();
    }

    bool start(std::string* key, std::string* error) {
        std::weak_ptr<ModemLine*> alive = alive_;
        session_ = std::make_unique<ModemSession>(s_, audio_, [alive](ModemEvent ev) {
            // Session thread: hand the event to the owner thread and nothing else.
            core::Scheduler::instance().post([alive, ev = std::move(ev)] {
                if (auto line = alive.lock()) (*line)->handle(ev);
            });
        });
        if (session_->start(key, error)) return true;
        session_.reset();
        return false;
    }

    const LineDeviceCaps& caps() const override { return caps_; }
    int commHandle() const override { return session_ ? session_->fd() : -1; }

    // A line that lost its modem tries again when an application opens it.
    void opened() override { revive(); }

    LONG makeCall(const CallPtr& call, const std::string& dialString, const LINECALLPARAMS*,
                  Completion done) override {
        if (call_) return LINEERR_CALLUNAVAIL;
        const std::string atd = dialCommand(dialString);
        if (atd.empty()) return LINEERR_INVALADDRESS;
        if (!revive()) return LINEERR_RESOURCEUNAVAIL;
        call_ = call;
        pendingMake_ = std::move(done);
        callNo_ = session_->dial(atd);
        return 0;
    }

    LONG answer(const CallPtr& call, Completion done) override {
        if (call != call_) return LINEERR_INVALCALLHANDLE;
        if (call->state() != LINECALLSTATE_OFFERING && call->state() != LINECALLSTATE_ACCEPTED)
            return LINEERR_INVALCALLSTATE;
        if (!session_ || !session_->running()) return LINEERR_RESOURCEUNAVAIL;
        pendingAnswer_ = std::move(done);
        session_->answer();
        return 0;
    }

    LONG drop(const CallPtr& call, Completion done) override {
        if (call != call_ || !session_ || !session_->running()) {
            // Nothing of it is left on the modem.
            if (call == call_) forget();
            call->setState(LINECALLSTATE_IDLE);
            done.complete(0);
            return 0;
        }
        // A second drop while the first is under way is answered with it.
        pendingDrops_.push_back(std::move(done));
        if (pendingDrops_.size() == 1) session_->hangUp();
        return 0;
    }

    void released(const CallPtr& call) override {
        if (call != call_) return;
        if (session_ && session_->running()) session_->hangUp();
        forget();
    }

    std::vector<std::uint8_t> devConfig() const override { return makeDevConfig(s_.speed, speaker_); }

    LONG setDevConfig(const std::uint8_t* data, std::size_t size) override {
        const auto speaker = readDevConfig(data, size);
        if (!speaker) return LINEERR_INVALPARAM;
        speaker_ = *speaker;
        if (session_) session_->setSpeaker(speaker_.volume, speaker_.mode);
        return 0;
    }

private:
    bool revive() {
        if (session_ && session_->running()) return true;
        std::string key, error;
        if (start(&key, &error)) return true;
        std::fprintf(stderr, "modem line \"%s\": %s\n", s_.name.c_str(), error.c_str());
        return false;
    }

    void forget() {
        call_.reset();
        callNo_ = 0;
        pendingMake_ = pendingAnswer_ = Completion();
        pendingDrops_.clear();
    }

    static void finish(Completion& c, LONG result) {
        Completion done = c;
        c = Completion();
        done.complete(result);
    }

    void handle(const ModemEvent& ev) {
        using K = ModemEvent::Kind;
        if (ev.kind == K::Lost) {
            lost(ev.text);
            return;
        }
        if (ev.kind == K::Ring && ev.count == 1 && !call_) {
            offer(ev.call);
            return;
        }
        if (!call_ || ev.call != callNo_) return;  // an earlier call, or one nobody took
        const CallPtr call = call_;
        switch (ev.kind) {
        case K::Dialing:
            finish(pendingMake_, 0);
            call->setState(LINECALLSTATE_DIALING);
            break;
        case K::RingBack: call->setState(LINECALLSTATE_RINGBACK); break;
        case K::Connected:
            finish(pendingAnswer_, 0);
            call->setState(LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE);
            break;
        case K::Ring:
            if (call->state() == LINECALLSTATE_OFFERING) site()->ring(1);
            break;
        case K::CallerId:
            call->updateData(
                [&](CallData& d) {
                    d.callerID = ev.number;
                    d.callerIDName = ev.name;
                    d.callerIDFlags = (ev.number.empty() ? 0 : LINECALLPARTYID_ADDRESS) |
                                      (ev.name.empty() ? 0 : LINECALLPARTYID_NAME);
                    if (!d.callerIDFlags) d.callerIDFlags = LINECALLPARTYID_UNKNOWN;
                },
                LINECALLINFOSTATE_CALLERID);
            break;
        case K::Digit: call->digitReceived(ev.digit, LINEDIGITMODE_DTMF); break;
        case K::FaxTone: call->mediaDetected(LINEMEDIAMODE_G3FAX); break;
        case K::Ended: ended(call, ev.reason); break;
        case K::Lost: break;
        }
    }

    void ended(const CallPtr& call, EndReason reason) {
        if (reason == EndReason::Dropped) {
            const auto drops = pendingDrops_;
            forget();
            call->setState(LINECALLSTATE_IDLE);
            for (const auto& done : drops) done.complete(0);
            return;
        }
        // The dial or answer request itself failed when the modem never got that far.
        if (pendingAnswer_.requestId()) finish(pendingAnswer_, LINEERR_OPERATIONFAILED);
        if (pendingMake_.requestId()) {
            finish(pendingMake_, LINEERR_OPERATIONFAILED);
            forget();
            call->setState(LINECALLSTATE_IDLE);
            return;
        }
        switch (reason) {
        case EndReason::Busy: call->setState(LINECALLSTATE_BUSY, LINEBUSYMODE_UNKNOWN); break;
        case EndReason::NoAnswer: call->setState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER); break;
        case EndReason::NoDialTone: call->setState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NODIALTONE); break;
        case EndReason::FarEnd:
        case EndReason::CallerGone: call->setState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL); break;
        case EndReason::Failed:
        case EndReason::Dropped: call->setState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNAVAIL); break;
        }
    }

    void offer(std::uint32_t callNo) {
        CallData data;
        data.origin = LINECALLORIGIN_INBOUND;
        data.mediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;
        CallPtr call = site() ? site()->offerCall(data) : nullptr;
        if (!call) return;  // nobody has the line open: it rings unanswered
        call_ = call;
        callNo_ = callNo;
        site()->ring(1);
    }

    // The line closes and its call goes with it (LINE_CLOSE tells the application). The
    // call reports no state of its own: a disconnection would say that the far end hung up.
    void lost(const std::string& why) {
        std::fprintf(stderr, "modem line \"%s\": %s\n", s_.name.c_str(), why.c_str());
        if (call_) {
            const CallPtr call = call_;
            if (pendingMake_.requestId()) finish(pendingMake_, LINEERR_OPERATIONFAILED);
            if (pendingAnswer_.requestId()) finish(pendingAnswer_, LINEERR_OPERATIONFAILED);
            const auto drops = pendingDrops_;
            forget();
            // A hang-up that was under way is done: nothing is left of the call.
            if (!drops.empty()) call->setState(LINECALLSTATE_IDLE);
            for (const auto& done : drops) done.complete(0);
        }
        if (site()) site()->closeLine();
    }

    ModemSettings s_;
    SpeakerSettings speaker_;
    LineDeviceCaps caps_;
    std::shared_ptr<LineAudio> audio_;
    std::shared_ptr<ModemLine*> alive_;
    std::unique_ptr<ModemSession> session_;
    CallPtr call_;
    std::uint32_t callNo_ = 0;
    Completion pendingMake_, pendingAnswer_;
    std::vector<Completion> pendingDrops_;
};

}  // namespace

void registerModemProvider() {
    registerProviderType("modem", [](LineConfig& config) -> std::unique_ptr<LineDevice> {
        auto settings = parseModemSettings(config);
        if (!settings) return nullptr;
        auto line = std::make_unique<ModemLine>(std::move(*settings));
        std::string key, error;
        if (!line->start(&key, &error)) {
            config.error(key, error);
            return nullptr;
        }
        return line;
    });
}

}  // namespace rvx::tapi::modem
