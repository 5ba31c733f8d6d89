#include "foundation/tapi/providers/sip/sip_provider.h"

#include "foundation/core/scheduler.h"
#include "foundation/tapi/providers/line_audio/line_audio.h"
#include "foundation/tapi/providers/sip/sip_agent.h"
#include "foundation/tapi/providers/sip/sip_config.h"
#include "foundation/wave/device.h"

#include <cstring>
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <deque>
#include <map>
#include <vector>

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

class SipChannel;

// What the channels of one line section share: the SIP stack with its one registration,
// the pacing of new calls, and which channel each call of the stack belongs to. It lives as
// long as its last channel; the stack's events reach it on the owner thread.
class SipTrunk : public std::enable_shared_from_this<SipTrunk> {
public:
    SipTrunk(SipLineConfig config, std::size_t channels) : config_(std::move(config)), channels_(channels, nullptr) {
        for (std::size_t i = 0; i < channels; ++i)
            audio_.push_back(std::make_shared<LineAudio>(channelName(config_.name, long(i) + 1, long(channels))));
    }

    // The stack's thread stops before the channels' audio goes.
    ~SipTrunk() {
        if (agent_) agent_->stop();
    }

    bool start(std::string* error, std::string* key) {
        std::weak_ptr<SipTrunk> alive = weak_from_this();
        agent_ = std::make_unique<SipAgent>(config_, audio_, [alive](AgentEvent ev) {
            // SIP thread: hand the event to the owner thread and nothing else.
            core::Scheduler::instance().post([alive, ev = std::move(ev)] {
                if (auto trunk = alive.lock()) trunk->handle(ev);
            });
        });
        return agent_->start(error, key);
    }

    const SipLineConfig& config() const { return config_; }
    const std::shared_ptr<LineAudio>& audio(std::size_t channel) const { return audio_[channel]; }
    SipAgent& agent() { return *agent_; }
    void join(std::size_t channel, SipChannel* device) { channels_[channel] = device; }
    void leave(std::size_t channel) { channels_[channel] = nullptr; }

    // A new outgoing call of `channel`: sent on at once, or when the pace allows (true).
    bool placeCall(std::uint32_t id, const std::string& uri, std::size_t channel,
                   const CallerIdOverride& callerId) {
        owners_[id] = channel;
        waiting_.push_back(WaitingCall{id, uri, channel, callerId});
        sendDue();
        return !waiting_.empty() && waiting_.back().id == id;
    }
    // A call given up before its turn came: nothing was sent for it.
    bool withdraw(std::uint32_t id) {
        const auto it = std::find_if(waiting_.begin(), waiting_.end(), [id](const WaitingCall& w) { return w.id == id; });
        if (it == waiting_.end()) return false;
        waiting_.erase(it);
        owners_.erase(id);
        return true;
    }
    void forget(std::uint32_t id) { owners_.erase(id); }

private:
    void handle(const AgentEvent& ev);

    SipLineConfig config_;
    std::vector<std::shared_ptr<LineAudio>> audio_;
    std::vector<SipChannel*> channels_;
    std::unique_ptr<SipAgent> agent_;
    struct WaitingCall {
        std::uint32_t id;
        std::string uri;
        std::size_t channel;
        CallerIdOverride callerId;
    };
    // Sends the first waiting call when its turn has come, and wakes again for the next.
    // Each turn is timed from the moment the previous call was actually handed to the
    // stack, never from when it was due: after a stall of the event loop the calls that
    // piled up still leave one interval apart, so no second holds more than the pace.
    void sendDue() {
        auto& clock = core::Scheduler::instance();
        if (waiting_.empty() || clock.isPending(turn_)) return;
        const core::Duration interval =
            std::chrono::duration_cast<core::Duration>(std::chrono::seconds(1)) / config_.callsPerSecond;
        const core::TimePoint now = clock.now();
        if (!sentAny_ || now >= lastSent_ + interval) {
            const WaitingCall call = std::move(waiting_.front());
            waiting_.pop_front();
            agent_->makeCall(call.id, call.uri, call.channel, call.callerId);
            lastSent_ = clock.now();
            sentAny_ = true;
            if (waiting_.empty()) return;
        }
        std::weak_ptr<SipTrunk> alive = weak_from_this();
        turn_ = clock.at(lastSent_ + interval, [alive] {
            if (auto trunk = alive.lock()) trunk->sendDue();
        });
    }

    std::map<std::uint32_t, std::size_t> owners_;  // call -> channel
    std::deque<WaitingCall> waiting_;              // calls held back by the pace, in turn
    core::EventId turn_ = 0;                       // the wake for the next turn
    core::TimePoint lastSent_{0};
    bool sentAny_ = false;
};

// One channel of a SIP line: a line device that carries one call at a time over the
// trunk's registration, with its own "wave/out" and "wave/in".
class SipChannel final : public LineDevice {
public:
    SipChannel(std::shared_ptr<SipTrunk> trunk, std::size_t index, std::size_t count)
        : trunk_(std::move(trunk)), index_(index) {
        const SipLineConfig& config = trunk_->config();
        caps_.name = channelName(config.name, long(index) + 1, long(count));
        caps_.providerInfo = "Rovanix SIP line";
        caps_.mediaModes = LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE;
        caps_.monitorDigitModes = LINEDIGITMODE_DTMF;
        caps_.callerIDFlags = LINECALLPARTYID_ADDRESS | LINECALLPARTYID_UNKNOWN;
        caps_.callFeatures = LINECALLFEATURE_ANSWER | LINECALLFEATURE_DROP;
        caps_.maxActiveCalls = 1;
        caps_.callsPerSecond = DWORD(config.callsPerSecond);
        caps_.addresses = {config.uri};
        caps_.waveOut = wave::addOutputDevice(trunk_->audio(index)->outputDevice());
        caps_.waveIn = wave::addInputDevice(trunk_->audio(index)->inputDevice());
        trunk_->join(index_, this);
    }

    // The channel's wave devices stay numbered in the wave registry and answer
    // MMSYSERR_NODRIVER once the line is gone (they only hold it weakly). They are not
    // taken out here: the service may end the line while the program exits, after the
    // registry itself has gone.
    ~SipChannel() override {
        for (const auto& [id, call] : calls_) trunk_->agent().drop(id);
        trunk_->leave(index_);
    }

    const LineDeviceCaps& caps() const override { return caps_; }

    LONG makeCall(const CallPtr& call, const std::string& dialString, const LINECALLPARAMS* params,
                  Completion done) override {
        if (!calls_.empty()) return LINEERR_CALLUNAVAIL;
        const std::string uri = dialUri(trunk_->config(), dialString);
        if (uri.empty()) return LINEERR_INVALADDRESS;
        // The caller ID a run asks for, in the parameters' variable part.
        CallerIdOverride callerId;
        if (params && params->dwCallingPartyIDSize > 0) {
            if (params->dwCallingPartyIDOffset < sizeof(LINECALLPARAMS) ||
                std::size_t(params->dwCallingPartyIDOffset) + params->dwCallingPartyIDSize > params->dwTotalSize)
                return LINEERR_INVALPARAM;
            const char* text = reinterpret_cast<const char*>(params) + params->dwCallingPartyIDOffset;
            const auto parsed = parseCallingPartyId(std::string(text, strnlen(text, params->dwCallingPartyIDSize)));
            if (!parsed) return LINEERR_INVALPARAM;
            callerId = *parsed;
        }
        const auto id = trunk_->agent().newCallId();
        calls_[id] = call;
        pending_[{id, AgentEvent::Op::MakeCall}] = done;
        if (trunk_->placeCall(id, uri, index_, callerId)) {
            // Its turn comes later (the line's pace, shared by every channel): the request
            // is answered now and the call waits with dial tone, so that no wait, however
            // long the channels make it, runs out the caller's time for a reply. A dial the
            // stack refuses when its turn comes ends the call instead.
            pending_.erase({id, AgentEvent::Op::MakeCall});
            done.complete(0);
            call->setState(LINECALLSTATE_DIALTONE);
        }
        return 0;
    }

    LONG answer(const CallPtr& call, Completion done) override {
        const auto id = idOf(call);
        if (!id) return LINEERR_INVALCALLHANDLE;
        if (call->state() != LINECALLSTATE_OFFERING && call->state() != LINECALLSTATE_ACCEPTED)
            return LINEERR_INVALCALLSTATE;
        pending_[{id, AgentEvent::Op::Answer}] = std::move(done);
        trunk_->agent().answer(id);
        return 0;
    }

    LONG drop(const CallPtr& call, Completion done) override {
        const auto id = idOf(call);
        if (id && trunk_->withdraw(id)) {
            // Still waiting for its turn: nothing was sent, and the call goes idle.
            if (auto it = pending_.find({id, AgentEvent::Op::MakeCall}); it != pending_.end()) {
                it->second.complete(LINEERR_CALLUNAVAIL);
                pending_.erase(it);
            }
            calls_.erase(id);
        } else if (id) {
            pending_[{id, AgentEvent::Op::Drop}] = std::move(done);
            trunk_->agent().drop(id);
            return 0;
        }
        // The stack already forgot the call (or never had it); there is nothing left to end.
        call->setState(LINECALLSTATE_IDLE);
        done.complete(0);
        return 0;
    }

    void released(const CallPtr& call) override {
        if (const auto id = idOf(call)) {
            for (auto op : {AgentEvent::Op::MakeCall, AgentEvent::Op::Answer, AgentEvent::Op::Drop})
                pending_.erase({id, op});
            if (!trunk_->withdraw(id)) trunk_->agent().drop(id);
        }
    }

    void handle(const AgentEvent& ev) {
        switch (ev.kind) {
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
            } else if (ev.error && ev.op == AgentEvent::Op::MakeCall) {
                // A dial answered while it waited for its turn: the call ends.
                if (auto c = calls_.find(ev.call); c != calls_.end())
                    c->second->setState(LINECALLSTATE_DISCONNECTED,
                                        ev.error == EACCES ? LINEDISCONNECTMODE_REJECT : LINEDISCONNECTMODE_UNAVAIL);
            }
            if (ev.error && ev.op == AgentEvent::Op::MakeCall) forget(ev.call);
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
                forget(ev.call);
                call->setState(LINECALLSTATE_IDLE);
                break;
            case CallPhase::Offering: break;
            }
            break;
        default:
            break;
        }
    }

private:
    std::uint32_t idOf(const CallPtr& call) const {
        for (const auto& [id, c] : calls_)
            if (c == call) return id;
        return 0;
    }
    void forget(std::uint32_t id) {
        calls_.erase(id);
        trunk_->forget(id);
    }

    void offer(const AgentEvent& ev) {
        if (!calls_.empty()) {
            // The channel holds a dial the stack has not had yet (waiting for its turn to
            // be sent): the channel is taken, and the caller is turned away.
            trunk_->agent().refuse(ev.call);
            trunk_->forget(ev.call);
            return;
        }
        CallData data;
        data.origin = LINECALLORIGIN_INBOUND;
        data.mediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;
        const std::string number = callerNumber(ev.text);
        data.callerIDFlags = number.empty() ? LINECALLPARTYID_UNKNOWN : LINECALLPARTYID_ADDRESS;
        data.callerID = number;
        CallPtr call = site() ? site()->offerCall(data) : nullptr;
        if (!call) {
            trunk_->agent().refuse(ev.call);  // nobody has the line open: the caller is turned away
            trunk_->forget(ev.call);
            return;
        }
        calls_[ev.call] = call;
    }

    std::shared_ptr<SipTrunk> trunk_;
    const std::size_t index_;
    LineDeviceCaps caps_;
    std::map<std::uint32_t, CallPtr> calls_;
    std::map<std::pair<std::uint32_t, AgentEvent::Op>, Completion> pending_;
};

void SipTrunk::handle(const AgentEvent& ev) {
    if (ev.kind == AgentEvent::Kind::Note) {
        std::fprintf(stderr, "SIP line \"%s\": %s\n", config_.name.c_str(), ev.text.c_str());
        return;
    }
    std::size_t channel = 0;
    if (ev.kind == AgentEvent::Kind::State && ev.phase == CallPhase::Offering) {
        channel = ev.channel;
        owners_[ev.call] = channel;
    } else if (auto it = owners_.find(ev.call); it != owners_.end()) {
        channel = it->second;
    } else {
        return;  // a call whose channel has gone
    }
    if (channel < channels_.size() && channels_[channel]) channels_[channel]->handle(ev);
    else if (ev.kind == AgentEvent::Kind::State && ev.phase == CallPhase::Offering) agent_->refuse(ev.call);
}

}  // namespace

void registerSipProvider() {
    registerProviderType("sip", [](LineConfig& config) -> std::vector<std::unique_ptr<LineDevice>> {
        const long count = takeChannels(config);
        auto parsed = parseSipLineConfig(config);
        std::vector<std::unique_ptr<LineDevice>> channels;
        if (!parsed || config.hasErrors()) return channels;
        auto trunk = std::make_shared<SipTrunk>(std::move(*parsed), std::size_t(count));
        for (long i = 0; i < count; ++i)
            channels.push_back(std::make_unique<SipChannel>(trunk, std::size_t(i), std::size_t(count)));
        std::string error, key;
        if (!trunk->start(&error, &key)) {
            config.error(key.empty() ? "local" : key, error);
            return {};
        }
        return channels;
    });
}

}  // namespace rvx::tapi::sip
