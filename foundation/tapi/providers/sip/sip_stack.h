// The inside of a SIP line's user agent, shared by the files that implement it: the calls
// it carries and its stack on the SIP thread. Not for use outside the agent.
#pragma once

#include "foundation/tapi/providers/sip/rtp_media.h"
#include "foundation/tapi/providers/sip/sip_agent.h"
#include "foundation/tapi/providers/sip/sip_guard.h"
#include "foundation/tapi/providers/sip/sip_tls.h"
#include "foundation/tapi/providers/sip/sip_transport.h"

#include <re.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rvx::tapi::sip {

inline constexpr char kUserAgent[] = "Rovanix";
// What the line takes, for Allow headers, and what it supports (no extension).
inline constexpr char kAllow[] = "INVITE, ACK, BYE, CANCEL, OPTIONS, INFO";
inline constexpr char kCapabilityHeaders[] = "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, INFO\r\nSupported: \r\n";

inline std::string plText(const struct pl& p) { return std::string(p.p ? p.p : "", p.p ? p.l : 0); }

struct Call {
    SipAgent::Stack* stack = nullptr;
    std::uint32_t id = 0;
    std::size_t channel = 0;  // whose audio the call carries
    CallerIdOverride callerId;  // the run's caller ID for an outgoing call
    bool incoming = false;
    CallPhase phase = CallPhase::Dialing;
    struct sipsess* sess = nullptr;
    bool sessionOver = false;  // the stack ended the session (BYE, failure, CANCEL)
    struct sdp_session* sdp = nullptr;
    struct sdp_media* sdpMedia = nullptr;
    std::unique_ptr<RtpMedia> media;
    struct sa peer{};  // where the far end's SIP messages come from
    bool remoteKnown = false;
    bool mediaUp = false;
    bool farEndListens = false;  // not on hold: our audio is wanted
    std::vector<CryptoLine> offeredCrypto;  // the media keys our last description offered
    // An outgoing call whose request is not answered yet: its states wait for the answer.
    bool replyPending = false;
    std::vector<std::pair<CallPhase, EndReason>> heldStates;
    struct tmr replyTmr{};
    struct tmr answerTmr{};
    struct tmr ringTmr{};
    struct tmr ringLimitTmr{};
    struct tmr rtpTmr{};
    struct tmr reapTmr{};
    struct tmr playoutTmr{};
    bool dropping = false;  // a drop waits for the far end to play out the last audio

    Call() {
        tmr_init(&replyTmr);
        tmr_init(&answerTmr);
        tmr_init(&ringTmr);
        tmr_init(&ringLimitTmr);
        tmr_init(&rtpTmr);
        tmr_init(&reapTmr);
        tmr_init(&playoutTmr);
    }
    ~Call() {
        tmr_cancel(&replyTmr);
        tmr_cancel(&answerTmr);
        tmr_cancel(&ringTmr);
        tmr_cancel(&ringLimitTmr);
        tmr_cancel(&rtpTmr);
        tmr_cancel(&reapTmr);
        tmr_cancel(&playoutTmr);
        media.reset();
        mem_deref(sess);
        mem_deref(sdp);
    }
};

struct SipAgent::Stack {
    SipAgent* agent = nullptr;
    const SipLineConfig* cfg = nullptr;
    struct sa bindAddr{};
    struct sa mediaIp{};
    struct dnsc* dnsc = nullptr;
    struct tls* tls = nullptr;
    LineTls lineTls;
    struct tmr tlsAlertTmr{};
    // Preloaded routes to the proxy and the registrar when they are given by name.
    std::string proxyRoute, registrarRoute;
    // Why the proxy or the registrar cannot be reached: its name resolved to no IPv4
    // address when the line started (empty: it did).
    std::string proxyUnresolved, registrarUnresolved;
    std::string failedKey;  // the configuration key a failed start is about (empty: local)
    std::string lastRegistrationNote;
    // The Contact of the line's calls: a whole URI (the stack takes one that holds ':'), or
    // the user, which the stack completes with the connection's own address.
    std::string contact;
    const char* contactUser() const { return contact.c_str(); }
    struct sip* sip = nullptr;
    struct sipsess_sock* sock = nullptr;
    struct sip_lsnr* lsnr = nullptr;
    struct sip_lsnr* guardLsnr = nullptr;
    struct sip_lsnr* strayLsnr = nullptr;
    struct sipreg* reg = nullptr;
    std::unique_ptr<TransportFilter> filter;
    AllowList allow;
    std::string realm;       // the one digest realm answered; empty until the first server challenge
    std::string probeToken;  // Call-ID of the datagram that introduces the socket to the filter
    struct mqueue* mq = nullptr;
    struct tmr stopTmr{};
    std::map<std::uint32_t, std::unique_ptr<Call>> calls;

    void emit(AgentEvent ev) { agent->sink_(std::move(ev)); }
    void note(std::string text) {
        AgentEvent ev;
        ev.kind = AgentEvent::Kind::Note;
        ev.text = std::move(text);
        emit(std::move(ev));
    }
    void result(std::uint32_t call, AgentEvent::Op op, int error) {
        AgentEvent ev;
        ev.kind = AgentEvent::Kind::Result;
        ev.call = call;
        ev.op = op;
        ev.error = error;
        emit(std::move(ev));
    }
    void state(Call& c, CallPhase phase, EndReason reason = EndReason::Normal) {
        c.phase = phase;
        if (c.replyPending) {
            c.heldStates.emplace_back(phase, reason);
            return;
        }
        AgentEvent ev;
        ev.kind = AgentEvent::Kind::State;
        ev.call = c.id;
        ev.phase = phase;
        ev.reason = reason;
        emit(std::move(ev));
    }

    std::string open();
    std::string openTls();
    std::string routeTo(const std::string& server, const std::vector<std::uint32_t>& addresses) const;
    std::string tlsFailure(const char* who);
    void failUnansweredCalls();
    void close();

    Call* find(std::uint32_t id) {
        auto it = calls.find(id);
        return it == calls.end() ? nullptr : it->second.get();
    }
    Call* newCall(std::uint32_t id, bool incoming, std::size_t channel);
    // A call is under way on the channel (one that went idle is only waiting to be forgotten).
    bool busy(std::size_t channel) const {
        return std::any_of(calls.begin(), calls.end(), [channel](const auto& c) {
            return c.second->channel == channel && c.second->phase != CallPhase::Idle;
        });
    }
    LineAudio& audioOf(const Call& c) const { return *agent->channels_[c.channel]; }
    int setupMedia(Call& c);
    int describeMedia(struct sdp_session** sdp, struct sdp_media** media, std::uint16_t port);
    bool usableDescription(const Call& c, struct mbuf* mb, bool offer);
    CryptoChoice mediaKeys(const Call& c, const struct sdp_media* media, bool offer);
    bool negotiate(Call& c, bool offer);
    void startMedia(Call& c);
    void stopMedia(Call& c);
    void disconnect(Call& c, EndReason reason);
    void removeLater(Call& c);
    void confirm(Call& c);
    void failRequest(Call& c, int error);
    void endOffer(Call& c);
    void sendProbe();
    bool dialogExists(const struct sip_msg* msg);

    void makeCall(std::uint32_t id, const std::string& uri, std::size_t channel, const CallerIdOverride& callerId);
    void answer(std::uint32_t id);
    void drop(std::uint32_t id);
    void finishDrop(Call& c);
    void refuse(std::uint32_t id);
    void stop();

    // libre handlers
    static void onCommand(int id, void* data, void* arg);
    static void onConnect(const struct sip_msg* msg, void* arg);
    static bool onRequest(const struct sip_msg* msg, void* arg);
    static bool onGuard(const struct sip_msg* msg, void* arg);
    static bool onStrayResponse(const struct sip_msg* msg, void* arg);
    static int onOffer(struct mbuf** descp, const struct sip_msg* msg, void* arg);
    static int onAnswer(const struct sip_msg* msg, void* arg);
    static void onProgress(const struct sip_msg* msg, void* arg);
    static void onEstablished(const struct sip_msg* msg, void* arg);
    static void onInfo(struct sip* sip, const struct sip_msg* msg, void* arg);
    static void onClose(int err, const struct sip_msg* msg, void* arg);
    static int onAuth(char** user, char** pass, const char* realm, void* arg);
    static void onRegister(int err, const struct sip_msg* msg, void* arg);
    static void onRtpCheck(void* arg);
    static void onRing(void* arg);
    static void onRingLimit(void* arg);
};

}  // namespace rvx::tapi::sip
