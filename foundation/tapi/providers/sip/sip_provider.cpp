#include "foundation/tapi/providers/sip/sip_provider.h"

#include "foundation/core/scheduler.h"
#include "foundation/tapi/providers/sip/line_audio.h"
#include "foundation/tapi/providers/sip/sip_agent.h"
#include "foundation/tapi/providers/sip/sip_config.h"
#include "foundation/wave/device.h"

#include <cerrno>
#include <cstdio>
#include <map>

namespace rvx::tapi::sip {

namespace {

DWORD disconnectMode(EndReason r) {
    switch (r) {
    case EndReason::Normal: return LINEDISCONNECTMODE_NORMAL;
    case EndReason::Busy: return LINEDISCONNECTMODE_BUSY;
    case EndReason::NoAnswer: return LINEDISCONNECTMODE_NOANSWER;
    case EndReason::Unavailable: return LINEDISCONNECTMODE_UNAVAIL;
    case EndReason::Rejected: return LINEDISCONNECTMODE_REJECT;
    case EndReason::BadAddress: return LINEDISCONNECTMODE_BADADDRESS;
    case EndReason::NumberChanged: return LINEDISCONNECTMODE_NUMBERCHANGED;
    case EndReason::Incompatible: return LINEDISCONNECTMODE_INCOMPATIBLE;
    case EndReason::Congestion: return LINEDISCONNECTMODE_CONGESTION;
    case EndReason::TempFailure: return LINEDISCONNECTMODE_TEMPFAILURE;
    case EndReason::Unreachable: return LINEDISCONNECTMODE_UNREACHABLE;
    case EndReason::Unknown: break;
    }
    return LINEDISCONNECTMODE_UNKNOWN;
}

// "sip:5551234@host" -> "5551234": the caller's number as an operator reads it.
std::string callerNumber(const std::string& uri) {
    std::string s = uri.rfind("sip:", 0) == 0 ? uri.substr(4) : uri;
    const auto at = s.find('@');
    return at == std::string::npos ? s : s.substr(0, at);
}

class SipLine final : public LineDevice {
public:
    SipLine(SipLineConfig config) : config_(std::move(config)), alive_(std::make_shared<SipLine*>(this)) {
        audio_ = std::make_shared<LineAudio>(config_.name);
        caps_.name = config_.name;
        caps_.providerInfo = "Rovanix SIP line";
        caps_.mediaModes = LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE;
        caps_.monitorDigitModes = LINEDIGITMODE_DTMF;
        caps_.callerIDFlags = LINECALLPARTYID_ADDRESS | LINECALLPARTYID_UNKNOWN;
        caps_.callFeatures = LINECALLFEATURE_ANSWER | LINECALLFEATURE_DROP;
        caps_.maxActiveCalls = 1;
        caps_.addresses = {config_.uri};
        caps_.waveOut = wave::addOutputDevice(audio_->outputDevice());
        caps_.waveIn = wave::addInputDevice(audio_->inputDevice());
        std::weak_ptr<SipLine*> alive = alive_;
        agent_ = std::make_unique<SipAgent>(config_, audio_, [alive](AgentEvent ev) {
            // SIP thread: hand the event to the owner thread and nothing else.
            core::Scheduler::instance().post([alive, ev = std::move(ev)] {
                if (auto line = alive.lock()) (*line)->handle(ev);
            });
        });
    }

    // The line's wave devices stay numbered in the wave registry and answer
    // MMSYSERR_NODRIVER once the line is gone (they only hold it weakly). They are not
    // taken out here: the service may end the line while the program exits, after the
    // registry itself has gone.
    ~SipLine() override {
        agent_->stop();
        alive_.reset();
    }

    bool start(std::string* error) { return agent_->start(error); }

    const LineDeviceCaps& caps() const override { return caps_; }

    LONG makeCall(const CallPtr& call, const std::string& dialString, const LINECALLPARAMS*,
                  Completion done) override {
        if (!calls_.empty()) return LINEERR_CALLUNAVAIL;
        const std::string uri = dialUri(config_, dialString);
        if (uri.empty()) return LINEERR_INVALADDRESS;
        const auto id = agent_->newCallId();
        calls_[id] = call;
        pending_[{id, AgentEvent::Op::MakeCall}] = std::move(done);
        agent_->makeCall(id, uri);
        return 0;
    }

    LONG answer(const CallPtr& call, Completion done) override {
        const auto id = idOf(call);
        if (!id) return LINEERR_INVALCALLHANDLE;
        if (call->state() != LINECALLSTATE_OFFERING && call->state() != LINECALLSTATE_ACCEPTED)
            return LINEERR_INVALCALLSTATE;
        pending_[{id, AgentEvent::Op::Answer}] = std::move(done);
        agent_->answer(id);
        return 0;
    }

    LONG drop(const CallPtr& call, Completion done) override {
        const auto id = idOf(call);
        if (!id) {
            // The stack already forgot the call; there is nothing left to end.
            call->setState(LINECALLSTATE_IDLE);
            done.complete(0);
            return 0;
        }
        pending_[{id, AgentEvent::Op::Drop}] = std::move(done);
        agent_->drop(id);
        return 0;
    }

    void released(const CallPtr& call) override {
        if (const auto id = idOf(call)) {
            for (auto op : {AgentEvent::Op::MakeCall, AgentEvent::Op::Answer, AgentEvent::Op::Drop})
                pending_.erase({id, op});
            agent_->drop(id);
        }
    }

private:
    std::uint32_t idOf(const CallPtr& call) const {
        for (const auto& [id, c] : calls_)
            if (c == call) return id;
        return 0;
    }

    void handle(const AgentEvent& ev) {
        switch (ev.kind) {
        case AgentEvent::Kind::Note:
            std::fprintf(stderr, "SIP line \"%s\": %s\n", config_.name.c_str(), ev.text.c_str());
            return;
        case AgentEvent::Kind::Result: {
            auto it = pending_.find({ev.call, ev.op});
            if (it != pending_.end()) {
                Completion done = it->second;
                pending_.erase(it);
                // A call the proxy refused for the line's credentials is a failed request,
                // not a busy line.
                done.complete(ev.error == 0                                             ? 0
                              : ev.op == AgentEvent::Op::MakeCall && ev.error != EACCES ? LINEERR_CALLUNAVAIL
                                                                                        : LINEERR_OPERATIONFAILED);
            }
            if (ev.error && ev.op == AgentEvent::Op::MakeCall) calls_.erase(ev.call);
            return;
        }
        case AgentEvent::Kind::State:
            if (ev.phase == CallPhase::Offering) {
                offer(ev);
                return;
            }
            break;
        default:
            break;
        }
        auto it = calls_.find(ev.call);
        if (it == calls_.end()) return;
        const CallPtr call = it->second;
        switch (ev.kind) {
        case AgentEvent::Kind::Ring:
            site()->ring(1);
            break;
        case AgentEvent::Kind::Digit:
            call->digitReceived(ev.digit, LINEDIGITMODE_DTMF);
            break;
        case AgentEvent::Kind::State:
            switch (ev.phase) {
            case CallPhase::Dialing: call->setState(LINECALLSTATE_DIALING); break;
            case CallPhase::Proceeding: call->setState(LINECALLSTATE_PROCEEDING); break;
            case CallPhase::RingBack: call->setState(LINECALLSTATE_RINGBACK); break;
            case CallPhase::Connected: call->setState(LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE); break;
            case CallPhase::Disconnected: call->setState(LINECALLSTATE_DISCONNECTED, disconnectMode(ev.reason)); break;
            case CallPhase::Idle:
                calls_.erase(it);
                call->setState(LINECALLSTATE_IDLE);
                break;
            case CallPhase::Offering: break;
            }
            break;
        default:
            break;
        }
    }

    void offer(const AgentEvent& ev) {
        CallData data;
        data.origin = LINECALLORIGIN_INBOUND;
        data.mediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;
        const std::string number = callerNumber(ev.text);
        data.callerIDFlags = number.empty() ? LINECALLPARTYID_UNKNOWN : LINECALLPARTYID_ADDRESS;
        data.callerID = number;
        CallPtr call = site() ? site()->offerCall(data) : nullptr;
        if (!call) {
            agent_->refuse(ev.call);  // nobody has the line open: the caller is turned away
            return;
        }
        calls_[ev.call] = call;
    }

    SipLineConfig config_;
    LineDeviceCaps caps_;
    std::shared_ptr<LineAudio> audio_;
    std::shared_ptr<SipLine*> alive_;
    std::unique_ptr<SipAgent> agent_;
    std::map<std::uint32_t, CallPtr> calls_;
    std::map<std::pair<std::uint32_t, AgentEvent::Op>, Completion> pending_;
};

}  // namespace

void registerSipProvider() {
    registerProviderType("sip", [](LineConfig& config) -> std::unique_ptr<LineDevice> {
        auto parsed = parseSipLineConfig(config);
        if (!parsed) return nullptr;
        auto line = std::make_unique<SipLine>(std::move(*parsed));
        std::string error;
        if (!line->start(&error)) {
            config.error("local", error);
            return nullptr;
        }
        return line;
    });
}

}  // namespace rvx::tapi::sip
