#include "foundation/tapi/providers/sip/sip_agent.h"

#include "foundation/tapi/providers/sip/rtp_media.h"
#include "foundation/tapi/providers/sip/sip_parse.h"

#include <re.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <vector>
#include <cstdlib>

namespace rvx::tapi::sip {

namespace {

enum Command { CmdMakeCall = 1, CmdAnswer, CmdDrop, CmdRefuse, CmdStop };

struct CommandData {
    std::uint32_t call = 0;
    std::string text;
};

constexpr int kRingIntervalMs = 6000;
constexpr int kRtpCheckMs = 500;
constexpr int kStopLingerMs = 300;  // lets the last CANCEL, BYE or REGISTER leave
const char kUserAgent[] = "Rovanix";

std::once_flag libreOnce;
int libreInitResult = 0;

// Agents whose SIP thread runs. The SIP library's crypto layer tears itself down when the
// process exits; every SIP thread must have stopped by then, also when the lines
// themselves are destroyed later (or never) by the program's own exit.
std::mutex runningMutex;
std::set<SipAgent*> running;

void stopRunningAgents() {
    std::vector<SipAgent*> agents;
    {
        std::lock_guard lock(runningMutex);
        agents.assign(running.begin(), running.end());
    }
    for (auto* agent : agents) agent->stop();
}

std::string plText(const struct pl& p) { return std::string(p.p ? p.p : "", p.p ? p.l : 0); }

}  // namespace

EndReason endReasonForStatus(int s) {
    switch (s) {
    case 486: case 600: case 603: return EndReason::Busy;
    case 408: case 487: return EndReason::NoAnswer;
    case 480: return EndReason::Unavailable;
    case 401: case 403: case 407: return EndReason::Rejected;
    case 404: case 484: case 485: case 604: return EndReason::BadAddress;
    case 410: return EndReason::NumberChanged;
    case 415: case 488: case 606: return EndReason::Incompatible;
    case 503: return EndReason::Congestion;
    default: return s >= 500 && s < 600 ? EndReason::TempFailure : EndReason::Unknown;
    }
}

struct Call {
    SipAgent::Stack* stack = nullptr;
    std::uint32_t id = 0;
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
    struct tmr answerTmr{};
    struct tmr ringTmr{};
    struct tmr rtpTmr{};
    struct tmr reapTmr{};

    Call() {
        tmr_init(&answerTmr);
        tmr_init(&ringTmr);
        tmr_init(&rtpTmr);
        tmr_init(&reapTmr);
    }
    ~Call() {
        tmr_cancel(&answerTmr);
        tmr_cancel(&ringTmr);
        tmr_cancel(&rtpTmr);
        tmr_cancel(&reapTmr);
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
    struct sip* sip = nullptr;
    struct sipsess_sock* sock = nullptr;
    struct sip_lsnr* lsnr = nullptr;
    struct sipreg* reg = nullptr;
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
        AgentEvent ev;
        ev.kind = AgentEvent::Kind::State;
        ev.call = c.id;
        ev.phase = phase;
        ev.reason = reason;
        emit(std::move(ev));
    }

    std::string open();
    void close();

    Call* find(std::uint32_t id) {
        auto it = calls.find(id);
        return it == calls.end() ? nullptr : it->second.get();
    }
    Call* newCall(std::uint32_t id, bool incoming);
    int setupMedia(Call& c);
    bool negotiate(Call& c);
    void startMedia(Call& c);
    void stopMedia(Call& c);
    void disconnect(Call& c, EndReason reason);
    void removeLater(Call& c);

    void makeCall(std::uint32_t id, const std::string& uri);
    void answer(std::uint32_t id);
    void drop(std::uint32_t id);
    void refuse(std::uint32_t id);
    void stop();

    // libre handlers
    static void onCommand(int id, void* data, void* arg);
    static void onConnect(const struct sip_msg* msg, void* arg);
    static bool onRequest(const struct sip_msg* msg, void* arg);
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
};

// ---- set-up and tear-down (SIP thread) ----

std::string SipAgent::Stack::open() {
    const auto& c = *cfg;
    if (sa_decode(&bindAddr, c.local.c_str(), c.local.size()) != 0) return "bad local address " + c.local;
    mediaIp = bindAddr;
    sa_set_port(&mediaIp, 0);
    if (sa_is_any(&mediaIp)) {
        // SDP must name a reachable address, not the wildcard the socket binds.
        if (net_default_source_addr_get(AF_INET, &mediaIp) != 0) return "no local network address for media";
    }
    {
        struct sa nsv[4];
        std::uint32_t nsn = 4;
        char domain[64] = "";
        if (dns_srv_get(domain, sizeof domain, nsv, &nsn) == 0 && nsn > 0) dnsc_alloc(&dnsc, nullptr, nsv, nsn);
    }
    int err = sip_alloc(&sip, dnsc, 32, 32, 32, kUserAgent, nullptr, nullptr);
    if (err) return std::string("SIP stack: ") + std::strerror(err);
    err = sip_transp_add(sip, SIP_TRANSP_UDP, &bindAddr);
    if (err) return "cannot bind " + c.local + ": " + std::strerror(err);
    err = sipsess_listen(&sock, sip, 32, &Stack::onConnect, this);
    if (!err) err = sip_listen(&lsnr, sip, true, &Stack::onRequest, this);
    if (!err) err = mqueue_alloc(&mq, &Stack::onCommand, this);
    if (err) return std::string("SIP stack: ") + std::strerror(err);
    if (!c.registrar.empty()) {
        err = sipreg_register(&reg, sip, c.registrar.c_str(), c.uri.c_str(), c.name.c_str(), c.uri.c_str(), 3600,
                              c.user().c_str(), nullptr, 0, 0, &Stack::onAuth, this, false, &Stack::onRegister, this,
                              nullptr, "");
        if (err) note(std::string("registration could not start: ") + std::strerror(err));
    }
    tmr_init(&stopTmr);
    return {};
}

void SipAgent::Stack::close() {
    tmr_cancel(&stopTmr);
    calls.clear();
    reg = static_cast<struct sipreg*>(mem_deref(reg));
    if (sock) sipsess_close_all(sock);
    sock = static_cast<struct sipsess_sock*>(mem_deref(sock));
    lsnr = static_cast<struct sip_lsnr*>(mem_deref(lsnr));
    if (sip) sip_close(sip, true);
    sip = static_cast<struct sip*>(mem_deref(sip));
    mq = static_cast<struct mqueue*>(mem_deref(mq));
    dnsc = static_cast<struct dnsc*>(mem_deref(dnsc));
}

// ---- calls (SIP thread) ----

Call* SipAgent::Stack::newCall(std::uint32_t id, bool incoming) {
    auto c = std::make_unique<Call>();
    c->stack = this;
    c->id = id;
    c->incoming = incoming;
    c->phase = incoming ? CallPhase::Offering : CallPhase::Dialing;
    auto* raw = c.get();
    calls[id] = std::move(c);
    return raw;
}

int SipAgent::Stack::setupMedia(Call& c) {
    const auto id = c.id;
    int err = RtpMedia::create(&c.media, mediaIp, cfg->rtpPortMin, cfg->rtpPortMax, agent->audio_, cfg->dtmf,
                               [this, id](char digit) {
                                   AgentEvent ev;
                                   ev.kind = AgentEvent::Kind::Digit;
                                   ev.call = id;
                                   ev.digit = digit;
                                   emit(std::move(ev));
                               });
    if (err) return err;
    err = sdp_session_alloc(&c.sdp, &mediaIp);
    if (!err) err = sdp_media_add(&c.sdpMedia, c.sdp, sdp_media_audio, c.media->localPort(), sdp_proto_rtpavp);
    for (Codec codec : cfg->codecs) {
        if (err) break;
        const std::string pt = std::to_string(payloadType(codec));
        err = sdp_format_add(nullptr, c.sdpMedia, false, pt.c_str(), codecName(codec), 8000, 1, nullptr, nullptr,
                             nullptr, false, nullptr);
    }
    if (!err && (cfg->dtmf & DtmfRfc4733))
        err = sdp_format_add(nullptr, c.sdpMedia, false, "101", telev_rtpfmt, 8000, 1, nullptr, nullptr, nullptr,
                             false, "0-15");
    if (!err) err = sdp_media_set_lattr(c.sdpMedia, true, sdp_attr_ptime, "20");
    return err;
}

// After an SDP offer or answer from the far end: where to send and with what.
bool SipAgent::Stack::negotiate(Call& c) {
    MediaChoice choice;
    if (!chooseMedia(c.sdpMedia, cfg->codecs, &choice)) return false;
    if (c.mediaUp) c.media->stopSending();
    c.media->setRemote(*sdp_media_raddr(c.sdpMedia), c.peer, choice.codec, choice.televPt);
    if (c.mediaUp) c.media->startSending();
    c.remoteKnown = true;
    return true;
}

void SipAgent::Stack::startMedia(Call& c) {
    if (c.mediaUp || !c.remoteKnown) return;
    c.mediaUp = true;
    c.media->startSending();
    agent->audio_->callStarted();
    if (cfg->rtpTimeoutSec > 0)
        tmr_start(&c.rtpTmr, kRtpCheckMs, &Stack::onRtpCheck, &c);
}

void SipAgent::Stack::onRtpCheck(void* arg) {
    auto& call = *static_cast<Call*>(arg);
    auto* st = call.stack;
    // A far end that put us on hold sends nothing on purpose.
    const bool farEndSends = (sdp_media_rdir(call.sdpMedia) & SDP_SENDONLY) != 0;
    if (farEndSends && call.media->silenceFromFarEnd() > std::chrono::seconds(st->cfg->rtpTimeoutSec)) {
        st->note("no media from the far end for " + std::to_string(st->cfg->rtpTimeoutSec) + " s; the call is ended");
        st->disconnect(call, EndReason::Unreachable);
        return;
    }
    tmr_start(&call.rtpTmr, kRtpCheckMs, &Stack::onRtpCheck, arg);
}

void SipAgent::Stack::stopMedia(Call& c) {
    tmr_cancel(&c.rtpTmr);
    if (c.media) c.media->stopSending();
    if (c.mediaUp) {
        c.mediaUp = false;
        agent->audio_->callEnded();
    }
}

// Ends the session from our side (CANCEL or BYE as its state asks) and reports the call
// disconnected; the call stays known until it is dropped.
void SipAgent::Stack::disconnect(Call& c, EndReason reason) {
    stopMedia(c);
    tmr_cancel(&c.answerTmr);
    tmr_cancel(&c.ringTmr);
    c.sess = static_cast<struct sipsess*>(mem_deref(c.sess));
    c.sessionOver = true;
    state(c, CallPhase::Disconnected, reason);
}

void SipAgent::Stack::removeLater(Call& c) {
    tmr_start(&c.reapTmr, 0, [](void* arg) {
        auto& call = *static_cast<Call*>(arg);
        call.stack->calls.erase(call.id);
    }, &c);
}

void SipAgent::Stack::makeCall(std::uint32_t id, const std::string& uri) {
    if (!calls.empty()) {
        result(id, AgentEvent::Op::MakeCall, EBUSY);
        return;
    }
    Call& c = *newCall(id, false);
    struct mbuf* offer = nullptr;
    int err = setupMedia(c);
    if (!err) err = sdp_encode(&offer, c.sdp, true);
    if (!err)
        err = sipsess_connect(&c.sess, sock, uri.c_str(), cfg->name.c_str(), cfg->uri.c_str(), cfg->user().c_str(),
                              nullptr, 0, "application/sdp", offer, &Stack::onAuth, this, false, &Stack::onOffer,
                              &Stack::onAnswer, &Stack::onProgress, &Stack::onEstablished, &Stack::onInfo, nullptr,
                              &Stack::onClose, &c, "");
    mem_deref(offer);
    if (err) {
        calls.erase(id);
        result(id, AgentEvent::Op::MakeCall, err);
        return;
    }
    result(id, AgentEvent::Op::MakeCall, 0);
    state(c, CallPhase::Dialing);
    tmr_start(&c.answerTmr, static_cast<std::uint64_t>(cfg->answerTimeoutSec) * 1000, [](void* arg) {
        auto& call = *static_cast<Call*>(arg);
        call.stack->note("no answer within " + std::to_string(call.stack->cfg->answerTimeoutSec) + " s");
        call.stack->disconnect(call, EndReason::NoAnswer);
    }, &c);
}

void SipAgent::Stack::answer(std::uint32_t id) {
    Call* c = find(id);
    if (!c || !c->incoming || c->phase != CallPhase::Offering || !c->sess) {
        result(id, AgentEvent::Op::Answer, c ? EPROTO : ENOENT);
        return;
    }
    struct mbuf* desc = nullptr;
    // With an offer in the INVITE this is our answer; without one it is our offer.
    int err = sdp_encode(&desc, c->sdp, !c->remoteKnown);
    if (!err) err = sipsess_answer(c->sess, 200, "OK", desc, "");
    mem_deref(desc);
    result(id, AgentEvent::Op::Answer, err);
    if (err) return;
    tmr_cancel(&c->ringTmr);
    if (c->remoteKnown) {
        startMedia(*c);
        state(*c, CallPhase::Connected);
    }
}

void SipAgent::Stack::drop(std::uint32_t id) {
    Call* c = find(id);
    if (!c) {
        result(id, AgentEvent::Op::Drop, ENOENT);
        return;
    }
    stopMedia(*c);
    if (c->sess && !c->sessionOver && c->incoming && c->phase == CallPhase::Offering)
        sipsess_reject(c->sess, 603, "Decline", "");
    // Releasing a live session sends CANCEL before the answer and BYE after it.
    c->sess = static_cast<struct sipsess*>(mem_deref(c->sess));
    c->sessionOver = true;
    tmr_cancel(&c->answerTmr);
    tmr_cancel(&c->ringTmr);
    result(id, AgentEvent::Op::Drop, 0);
    state(*c, CallPhase::Idle);
    removeLater(*c);
}

void SipAgent::Stack::refuse(std::uint32_t id) {
    Call* c = find(id);
    if (!c || !c->sess || c->sessionOver) return;
    sipsess_reject(c->sess, 480, "Temporarily Unavailable", "");
    stopMedia(*c);
    calls.erase(id);
}

void SipAgent::Stack::stop() {
    for (auto& [id, c] : calls) {
        stopMedia(*c);
        if (c->sess && c->incoming && c->phase == CallPhase::Offering) sipsess_reject(c->sess, 603, "Decline", "");
        c->sess = static_cast<struct sipsess*>(mem_deref(c->sess));
    }
    reg = static_cast<struct sipreg*>(mem_deref(reg));  // unregisters
    tmr_start(&stopTmr, kStopLingerMs, [](void*) { re_cancel(); }, nullptr);
}

// ---- libre handlers (SIP thread) ----

void SipAgent::Stack::onCommand(int id, void* data, void* arg) {
    auto* st = static_cast<Stack*>(arg);
    std::unique_ptr<CommandData> cmd(static_cast<CommandData*>(data));
    switch (id) {
    case CmdMakeCall: st->makeCall(cmd->call, cmd->text); break;
    case CmdAnswer: st->answer(cmd->call); break;
    case CmdDrop: st->drop(cmd->call); break;
    case CmdRefuse: st->refuse(cmd->call); break;
    case CmdStop: st->stop(); break;
    default: break;
    }
}

void SipAgent::Stack::onConnect(const struct sip_msg* msg, void* arg) {
    auto* st = static_cast<Stack*>(arg);
    if (!st->calls.empty()) {
        sip_treply(nullptr, st->sip, msg, 486, "Busy Here");
        return;
    }
    Call& c = *st->newCall(st->agent->newCallId(), true);
    if (st->setupMedia(c) != 0) {
        sip_treply(nullptr, st->sip, msg, 500, "Server Internal Error");
        st->calls.erase(c.id);
        return;
    }
    c.peer = msg->src;
    if (mbuf_get_left(msg->mb) > 0) {
        if (!msg_ctype_cmp(&msg->ctyp, "application", "sdp") || sdp_decode(c.sdp, msg->mb, true) != 0) {
            sip_treply(nullptr, st->sip, msg, 400, "Bad Request");
            st->calls.erase(c.id);
            return;
        }
        if (!st->negotiate(c)) {
            sip_treply(nullptr, st->sip, msg, 488, "Not Acceptable Here");
            st->calls.erase(c.id);
            return;
        }
    }
    const int err = sipsess_accept(&c.sess, st->sock, msg, 180, "Ringing", st->cfg->user().c_str(), "application/sdp",
                                   nullptr, &Stack::onAuth, st, false, &Stack::onOffer, &Stack::onAnswer,
                                   &Stack::onEstablished, &Stack::onInfo, nullptr, &Stack::onClose, &c, "");
    if (err) {
        sip_treply(nullptr, st->sip, msg, 500, "Server Internal Error");
        st->calls.erase(c.id);
        return;
    }
    AgentEvent ev;
    ev.kind = AgentEvent::Kind::State;
    ev.call = c.id;
    ev.phase = CallPhase::Offering;
    ev.text = plText(msg->from.auri);
    st->emit(std::move(ev));
    tmr_start(&c.ringTmr, 0, &Stack::onRing, &c);
}

void SipAgent::Stack::onRing(void* arg) {
    auto& call = *static_cast<Call*>(arg);
    AgentEvent ring;
    ring.kind = AgentEvent::Kind::Ring;
    ring.call = call.id;
    call.stack->emit(std::move(ring));
    tmr_start(&call.ringTmr, kRingIntervalMs, &Stack::onRing, arg);
}

// Requests that no session took: answer them as the rules ask, never leave them hanging.
bool SipAgent::Stack::onRequest(const struct sip_msg* msg, void* arg) {
    auto* st = static_cast<Stack*>(arg);
    if (!pl_strcmp(&msg->met, "ACK")) return true;  // ACKs are never answered
    if (!pl_strcmp(&msg->met, "OPTIONS")) {
        sip_replyf(st->sip, msg, 200, "OK", "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, INFO\r\nContent-Length: 0\r\n\r\n");
        return true;
    }
    if (pl_isset(&msg->to.tag)) {
        sip_reply(st->sip, msg, 481, "Call/Transaction Does Not Exist");
        return true;
    }
    sip_replyf(st->sip, msg, 405, "Method Not Allowed",
               "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, INFO\r\nContent-Length: 0\r\n\r\n");
    return true;
}

int SipAgent::Stack::onOffer(struct mbuf** descp, const struct sip_msg* msg, void* arg) {
    auto& c = *static_cast<Call*>(arg);
    c.peer = msg->src;
    int err = sdp_decode(c.sdp, msg->mb, true);
    if (err) return err;
    if (!c.stack->negotiate(c)) return EPROTO;
    return sdp_encode(descp, c.sdp, false);
}

int SipAgent::Stack::onAnswer(const struct sip_msg* msg, void* arg) {
    auto& c = *static_cast<Call*>(arg);
    c.peer = msg->src;
    int err = sdp_decode(c.sdp, msg->mb, false);
    if (err) return err;
    if (!c.stack->negotiate(c)) return EPROTO;
    return 0;
}

void SipAgent::Stack::onProgress(const struct sip_msg* msg, void* arg) {
    auto& c = *static_cast<Call*>(arg);
    if (msg->scode == 100) {
        if (c.phase == CallPhase::Dialing) c.stack->state(c, CallPhase::Proceeding);
    } else if (msg->scode == 180 || msg->scode == 183) {
        if (c.phase == CallPhase::Dialing || c.phase == CallPhase::Proceeding) c.stack->state(c, CallPhase::RingBack);
    } else if (c.phase == CallPhase::Dialing) {
        c.stack->state(c, CallPhase::Proceeding);
    }
}

void SipAgent::Stack::onEstablished(const struct sip_msg*, void* arg) {
    auto& c = *static_cast<Call*>(arg);
    auto* st = c.stack;
    tmr_cancel(&c.answerTmr);
    if (c.phase == CallPhase::Connected) return;  // an answered incoming call: the ACK arrived
    if (!c.remoteKnown) {
        st->note("the far end answered without usable media (no common codec)");
        st->disconnect(c, EndReason::Incompatible);
        return;
    }
    st->startMedia(c);
    st->state(c, CallPhase::Connected);
}

void SipAgent::Stack::onInfo(struct sip* sip, const struct sip_msg* msg, void* arg) {
    auto& c = *static_cast<Call*>(arg);
    auto* st = c.stack;
    const bool relay = msg_ctype_cmp(&msg->ctyp, "application", "dtmf-relay");
    const bool plain = msg_ctype_cmp(&msg->ctyp, "application", "dtmf");
    if (!relay && !plain) {
        sip_reply(sip, msg, 415, "Unsupported Media Type");
        return;
    }
    sip_reply(sip, msg, 200, "OK");
    if (!(st->cfg->dtmf & DtmfInfo) || c.phase != CallPhase::Connected) return;
    const std::string body(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), mbuf_get_left(msg->mb));
    const char digit = infoDigit(relay, body);
    if (!digit) return;
    AgentEvent ev;
    ev.kind = AgentEvent::Kind::Digit;
    ev.call = c.id;
    ev.digit = digit;
    st->emit(std::move(ev));
}

void SipAgent::Stack::onClose(int err, const struct sip_msg* msg, void* arg) {
    auto& c = *static_cast<Call*>(arg);
    auto* st = c.stack;
    c.sessionOver = true;
    if (c.incoming && c.phase == CallPhase::Offering) {
        // The caller gave up before we answered: the offered call simply goes away.
        st->stopMedia(c);
        tmr_cancel(&c.ringTmr);
        st->state(c, CallPhase::Idle);
        st->removeLater(c);
        return;
    }
    EndReason reason = EndReason::Normal;
    if (msg && !msg->req && msg->scode >= 300) {
        reason = endReasonForStatus(msg->scode);
        st->note("call failed: " + std::to_string(msg->scode) + " " + plText(msg->reason));
    } else if (c.phase == CallPhase::Connected) {
        // A BYE from the far end is a normal end; anything else broke the dialog.
        const bool bye = (msg && msg->req) || err == 0 || err == ECONNRESET;
        reason = bye ? EndReason::Normal : EndReason::Unknown;
        if (!bye) st->note(std::string("call ended: ") + std::strerror(err));
    } else {
        reason = err == ETIMEDOUT ? EndReason::Unreachable : EndReason::Unknown;
        st->note(std::string("call failed: ") + std::strerror(err));
    }
    st->disconnect(c, reason);
}

int SipAgent::Stack::onAuth(char** user, char** pass, const char*, void* arg) {
    auto* st = static_cast<Stack*>(arg);
    if (st->cfg->password.empty()) return EAUTH;
    int err = str_dup(user, st->cfg->authUser.c_str());
    if (!err) err = str_dup(pass, st->cfg->password.c_str());
    return err;
}

void SipAgent::Stack::onRegister(int err, const struct sip_msg* msg, void* arg) {
    auto* st = static_cast<Stack*>(arg);
    if (err) st->note(std::string("registration failed: ") + std::strerror(err));
    else if (msg && msg->scode >= 300)
        st->note("registration failed: " + std::to_string(msg->scode) + " " + plText(msg->reason));
    else if (msg && msg->scode >= 200)
        st->note("registered at " + st->cfg->registrar);
}

// ---- the owner's side ----

SipAgent::SipAgent(SipLineConfig config, std::shared_ptr<LineAudio> audio, EventSink sink)
    : config_(std::move(config)), audio_(std::move(audio)), sink_(std::move(sink)) {}

SipAgent::~SipAgent() { stop(); }

bool SipAgent::start(std::string* error) {
    if (thread_.joinable()) return true;
    std::call_once(libreOnce, [] {
        libreInitResult = libre_init();
        // Registered after the library's own exit handler, so it runs before it.
        std::atexit(stopRunningAgents);
    });
    if (libreInitResult != 0) {
        if (error) *error = "the SIP library could not start";
        return false;
    }
    std::promise<std::string> ready;
    opened_ = ready.get_future();
    thread_ = std::thread([this, ready = std::move(ready)]() mutable {
        re_thread_init();
        Stack st;
        st.agent = this;
        st.cfg = &config_;
        std::string err = st.open();
        if (!err.empty()) {
            st.close();
            re_thread_close();
            ready.set_value(err);
            return;
        }
        stack_ = &st;
        ready.set_value({});
        re_main(nullptr);
        st.close();
        re_thread_close();
    });
    if (opened_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        if (error) *error = "the SIP thread did not start in time";
        stop();
        return false;
    }
    const std::string err = opened_.get();
    if (!err.empty()) {
        thread_.join();
        stack_ = nullptr;
        if (error) *error = err;
        return false;
    }
    std::lock_guard lock(runningMutex);
    running.insert(this);
    return true;
}

void SipAgent::stop() {
    {
        std::lock_guard lock(runningMutex);
        running.erase(this);
    }
    if (!thread_.joinable()) return;
    // A thread still starting up is waited for: if its start failed it ends by itself,
    // otherwise it runs its loop (stack_ is set before the result) and is told to stop.
    const bool failedStart = opened_.valid() && !opened_.get().empty();
    if (stack_ && !failedStart) mqueue_push(stack_->mq, CmdStop, new CommandData);
    thread_.join();
    stack_ = nullptr;
}

void SipAgent::push(int command, std::uint32_t call, std::string text) {
    if (!stack_) {
        AgentEvent ev;
        ev.kind = AgentEvent::Kind::Result;
        ev.call = call;
        ev.op = command == CmdMakeCall ? AgentEvent::Op::MakeCall
                : command == CmdAnswer ? AgentEvent::Op::Answer : AgentEvent::Op::Drop;
        ev.error = ENOTCONN;
        sink_(std::move(ev));
        return;
    }
    auto* data = new CommandData{call, std::move(text)};
    if (mqueue_push(stack_->mq, command, data) != 0) delete data;
}

void SipAgent::makeCall(std::uint32_t call, const std::string& requestUri) { push(CmdMakeCall, call, requestUri); }
void SipAgent::answer(std::uint32_t call) { push(CmdAnswer, call); }
void SipAgent::drop(std::uint32_t call) { push(CmdDrop, call); }
void SipAgent::refuse(std::uint32_t call) {
    if (stack_) push(CmdRefuse, call);
}

}  // namespace rvx::tapi::sip
