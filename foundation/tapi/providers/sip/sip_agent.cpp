#include "foundation/tapi/providers/sip/sip_agent.h"
#include "foundation/tapi/providers/sip/sip_stack.h"

#include "foundation/tapi/providers/sip/rtp_media.h"
#include "foundation/tapi/providers/sip/sip_guard.h"
#include "foundation/tapi/providers/sip/sip_parse.h"
#include "foundation/tapi/providers/sip/sip_transport.h"

#include <re.h>

// The SIP library is built on OpenSSL and hands out its SSL context, but declares the
// function only when its users define USE_OPENSSL before its headers.
extern "C" struct ssl_ctx_st* tls_openssl_context(const struct tls* tls);

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>
#include <cstdlib>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rvx::tapi::sip {

namespace {

enum Command { CmdMakeCall = 1, CmdAnswer, CmdDrop, CmdRefuse, CmdStop };

struct CommandData {
    std::uint32_t call = 0;
    std::string text;
    std::size_t channel = 0;
    CallerIdOverride callerId;
};

constexpr int kRingIntervalMs = 6000;
// How long the answer to a call request may wait for the far end's first word: a call the
// proxy refuses for its credentials then fails as a request, not as a call.
constexpr int kReplyGraceMs = 2000;
constexpr int kRtpCheckMs = 500;
constexpr int kStopLingerMs = 300;  // lets the last CANCEL, BYE or REGISTER leave
// How long after the last audio packet a hang-up waits: what far ends keep in their jitter
// buffers (a fifth of a second at most for most phones and gateways) with some margin.
constexpr int kFarEndPlayoutMs = 300;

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


// The host[:port] of "host[:port]", "sip:host[:port]" or "sips:host[:port]" (parameters
// after ';' dropped), and its host.
std::string hostPortPart(std::string s) {
    if (s.rfind("sip:", 0) == 0) s = s.substr(4);
    else if (s.rfind("sips:", 0) == 0) s = s.substr(5);
    return s.substr(0, s.find(';'));
}
std::string hostPart(const std::string& s) {
    const std::string hostPort = hostPortPart(s);
    return hostPort.substr(0, hostPort.find(':'));
}

// The IPv4 addresses of a host name or address (host byte order); none when it does not
// resolve.
std::vector<std::uint32_t> resolveIpv4(const std::string& host) {
    std::vector<std::uint32_t> out;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return out;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        const auto a = ntohl(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
        if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    }
    ::freeaddrinfo(res);
    return out;
}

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
    // The line's own servers: they may always call, and only they get credentials.
    std::vector<std::uint32_t> servers = resolveIpv4(hostPart(c.proxy));
    if (servers.empty()) {
        proxyUnresolved = "the proxy " + hostPart(c.proxy) + " does not resolve to an IPv4 address";
        note(proxyUnresolved);
    }
    proxyRoute = routeTo(c.proxy, servers);
    if (!c.registrar.empty()) {
        const auto reg = resolveIpv4(hostPart(c.registrar));
        if (reg.empty()) {
            registrarUnresolved = "the registrar " + hostPart(c.registrar) + " does not resolve to an IPv4 address";
            note(registrarUnresolved);
        }
        registrarRoute = routeTo(c.registrar, reg);
        servers.insert(servers.end(), reg.begin(), reg.end());
    }
    for (auto a : servers) allow.addAddress(a);
    if (c.allow.empty()) {
        allow.add("127.0.0.0/8");
    } else {
        for (const auto& entry : c.allow) {
            if (allow.add(entry)) continue;
            const auto addresses = resolveIpv4(entry);
            if (addresses.empty()) note("allow: " + entry + " does not resolve to an IPv4 address");
            for (auto a : addresses) allow.addAddress(a);
        }
    }
    realm = c.realm;
    filter = std::make_unique<TransportFilter>(servers, c.password, [this](std::string text) { note(std::move(text)); });

    int err = sip_alloc(&sip, dnsc, 32, 32, 32, kUserAgent, nullptr, nullptr);
    if (err) return std::string("SIP stack: ") + std::strerror(err);
    switch (c.transport) {
    case Transport::Udp: err = sip_transp_add(sip, SIP_TRANSP_UDP, &bindAddr); break;
    case Transport::Tcp: err = sip_transp_add(sip, SIP_TRANSP_TCP, &bindAddr); break;
    case Transport::Tls:
        if (std::string problem = openTls(); !problem.empty()) return problem;
        err = sip_transp_add(sip, SIP_TRANSP_TLS, &bindAddr, tls);
        break;
    }
    if (err) return "cannot bind " + c.local + ": " + std::strerror(err);
    contact = c.user();
    if (c.transport == Transport::Tls) {
        // Requests of a call come to the Contact over a connection of the server's if it
        // does not reuse the line's: the Contact names the address that takes them.
        char host[64] = "";
        sa_ntop(&mediaIp, host, sizeof host);
        contact = "sip:" + c.user() + "@" + host + ":" + std::to_string(sa_port(&bindAddr)) + ";transport=tls";
    }
    // Before the session layer: requests are checked before any of them can start a call.
    err = sip_listen(&guardLsnr, sip, true, &Stack::onGuard, this);
    if (!err) err = sipsess_listen(&sock, sip, 32, &Stack::onConnect, this);
    if (!err) err = sip_listen(&lsnr, sip, true, &Stack::onRequest, this);
    // After every other response listener: what none of them took.
    if (!err) err = sip_listen(&strayLsnr, sip, false, &Stack::onStrayResponse, this);
    if (!err) err = mqueue_alloc(&mq, &Stack::onCommand, this);
    if (err) return std::string("SIP stack: ") + std::strerror(err);
    sendProbe();
    if (!c.registrar.empty()) {
        const char* route = registrarRoute.c_str();
        err = sipreg_register(&reg, sip, c.registrar.c_str(), c.uri.c_str(), quotedDisplayName(c.name).c_str(), c.uri.c_str(), 3600,
                              c.user().c_str(), registrarRoute.empty() ? nullptr : &route, registrarRoute.empty() ? 0 : 1,
                              0, &Stack::onAuth, this, false, &Stack::onRegister, this, nullptr, "");
        if (err) note(std::string("registration could not start: ") + std::strerror(err));
    }
    tmr_init(&stopTmr);
    return {};
}

// A server given by name is looked up here, with the system's resolver (hosts file and
// DNS), and its requests go to its first IPv4 address by a loose route: the request URIs
// keep the name, and the server's certificate is checked against it. Empty for a server
// given by address (or one that does not resolve: the stack then says why it cannot send).
std::string SipAgent::Stack::routeTo(const std::string& server, const std::vector<std::uint32_t>& addresses) const {
    const std::string host = hostPart(server);
    in_addr numeric{};
    if (addresses.empty() || inet_pton(AF_INET, host.c_str(), &numeric) == 1) return {};
    const std::string hostPort = hostPortPart(server);
    const auto colon = hostPort.find(':');
    in_addr first{htonl(addresses.front())};
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &first, text, sizeof text);
    return cfg->serverUri(text + (colon == std::string::npos ? std::string() : hostPort.substr(colon))) + ";lr";
}

// TLS as a client of the line's servers: their certificate is checked against the
// system's authorities and `ca_file`, and must name the proxy's host (its name, or its
// address when the proxy is given as one). Without the check anyone on the way could read
// and change the calls and learn the password, so turning it off is said aloud.
std::string SipAgent::Stack::openTls() {
    int err = tls_alloc(&tls, TLS_METHOD_SSLV23, nullptr, nullptr);
    if (err) return std::string("TLS could not start: ") + std::strerror(err);
    tmr_init(&tlsAlertTmr);
    const LineTls::Problem problem =
        lineTls.configure(tls_openssl_context(tls), *cfg, hostPart(cfg->proxy), [this] {
            // Inside the TLS layer: the calls are failed once it has let go of the connection.
            tmr_start(&tlsAlertTmr, 0, [](void* arg) { static_cast<Stack*>(arg)->failUnansweredCalls(); }, this);
        });
    if (!problem.text.empty()) {
        failedKey = problem.key;
        return problem.text;
    }
    if (!cfg->tlsVerify)
        note("warning: tls_verify = no: the server's certificate is not checked, so anyone between the line and "
             "its server can read and change its calls and learn its password");
    return {};
}

// A server ended its TLS connection with an alert after the line had sent over it: the
// requests it carried will get no answer, so the calls still waiting for one fail now,
// saying why, instead of at their time-out.
void SipAgent::Stack::failUnansweredCalls() {
    const std::string why = lineTls.verdicts().reason("server");
    // A handshake the alert ended has failed the registration already (and said so).
    const std::string registration = "registration failed: " + lineTls.verdicts().reason("registrar");
    if (reg && !sipreg_registered(reg) && lastRegistrationNote != registration) {
        lastRegistrationNote = registration;
        note(registration);
    }
    for (auto& [id, c] : calls) {
        const bool waiting = c->phase == CallPhase::Dialing || c->phase == CallPhase::Proceeding ||
                             c->phase == CallPhase::RingBack;
        if (c->incoming || c->sessionOver || !waiting) continue;
        note("call failed: " + why);
        if (c->replyPending) failRequest(*c, EACCES);
        else disconnect(*c, EndReason::Unreachable);
    }
}

void SipAgent::Stack::close() {
    tmr_cancel(&stopTmr);
    tmr_cancel(&tlsAlertTmr);
    calls.clear();
    reg = static_cast<struct sipreg*>(mem_deref(reg));
    if (sock) sipsess_close_all(sock);
    sock = static_cast<struct sipsess_sock*>(mem_deref(sock));
    lsnr = static_cast<struct sip_lsnr*>(mem_deref(lsnr));
    guardLsnr = static_cast<struct sip_lsnr*>(mem_deref(guardLsnr));
    strayLsnr = static_cast<struct sip_lsnr*>(mem_deref(strayLsnr));
    filter.reset();
    if (sip) sip_close(sip, true);
    sip = static_cast<struct sip*>(mem_deref(sip));
    mq = static_cast<struct mqueue*>(mem_deref(mq));
    dnsc = static_cast<struct dnsc*>(mem_deref(dnsc));
    tls = static_cast<struct tls*>(mem_deref(tls));
}

// ---- calls (SIP thread) ----

Call* SipAgent::Stack::newCall(std::uint32_t id, bool incoming, std::size_t channel) {
    auto c = std::make_unique<Call>();
    c->stack = this;
    c->id = id;
    c->channel = channel;
    c->incoming = incoming;
    c->phase = incoming ? CallPhase::Offering : CallPhase::Dialing;
    auto* raw = c.get();
    calls[id] = std::move(c);
    return raw;
}

int SipAgent::Stack::setupMedia(Call& c) {
    const auto id = c.id;
    int err = RtpMedia::create(&c.media, mediaIp, cfg->rtpPortMin, cfg->rtpPortMax, agent->channels_[c.channel], cfg->dtmf,
                               [this, id](char digit) {
                                   AgentEvent ev;
                                   ev.kind = AgentEvent::Kind::Digit;
                                   ev.call = id;
                                   ev.digit = digit;
                                   emit(std::move(ev));
                               },
                               cfg->mediaEncryption == MediaEncryption::Mandatory);
    if (err) return err;
    err = describeMedia(&c.sdp, &c.sdpMedia, c.media->localPort());
    if (err || cfg->mediaEncryption == MediaEncryption::None) return err;
    // Our offer (for calls we make, and calls that come without one): a key for each
    // suite, the stronger first. An offer from the far end replaces them with our answer.
    unsigned tag = 1;
    for (SrtpSuite suite : {SrtpSuite::AesCm128Sha1_80, SrtpSuite::AesCm128Sha1_32}) {
        const auto key = newSrtpKey(suite);
        if (!key) return EIO;
        c.offeredCrypto.push_back(CryptoLine{tag++, *key});
        err = sdp_media_set_lattr(c.sdpMedia, false, "crypto", "%s",
                                  formatCryptoAttribute(c.offeredCrypto.back()).c_str());
        if (err) return err;
    }
    return 0;
}

namespace {
bool collectCrypto(const char*, const char* value, void* arg) {
    static_cast<std::vector<std::string>*>(arg)->push_back(value ? value : "");
    return false;  // go on: every line is wanted
}
}  // namespace

// The media keys a description from the far end leads to (its a=crypto lines).
CryptoChoice SipAgent::Stack::mediaKeys(const Call& c, const struct sdp_media* media, bool offer) {
    std::vector<std::string> lines;
    sdp_media_rattr_apply(media, "crypto", &collectCrypto, &lines);
    if (!offer) return takeCryptoAnswer(cfg->mediaEncryption, c.offeredCrypto, lines);
    const char* proto = sdp_media_proto(media);
    const bool savp = proto && !std::strcmp(proto, sdp_proto_rtpsavp);
    return answerCryptoOffer(cfg->mediaEncryption, savp, lines, c.media->sendKey());
}

// The line's side of a session description: one audio stream on `port` with the
// configured codecs and, when taken, telephone events.
int SipAgent::Stack::describeMedia(struct sdp_session** sdp, struct sdp_media** media, std::uint16_t port) {
    int err = sdp_session_alloc(sdp, &mediaIp);
    // Encrypted media is offered as RTP/SAVP when it is mandatory, else as RTP/AVP with
    // keys (the far end may answer plainly); an offer in either profile is taken.
    const bool mandatory = cfg->mediaEncryption == MediaEncryption::Mandatory;
    if (!err) err = sdp_media_add(media, *sdp, sdp_media_audio, port, mandatory ? sdp_proto_rtpsavp : sdp_proto_rtpavp);
    if (!err && cfg->mediaEncryption != MediaEncryption::None)
        err = sdp_media_set_alt_protos(*media, 2, sdp_proto_rtpavp, sdp_proto_rtpsavp);
    for (Codec codec : cfg->codecs) {
        if (err) break;
        const std::string pt = std::to_string(payloadType(codec));
        err = sdp_format_add(nullptr, *media, false, pt.c_str(), codecName(codec), 8000, 1, nullptr, nullptr,
                             nullptr, false, nullptr);
    }
    if (!err && (cfg->dtmf & DtmfRfc4733))
        err = sdp_format_add(nullptr, *media, false, "101", telev_rtpfmt, 8000, 1, nullptr, nullptr, nullptr,
                             false, "0-15");
    if (!err) err = sdp_media_set_lattr(*media, true, sdp_attr_ptime, "20");
    return err;
}

// Whether a description from the far end can carry the call. It is read into a scratch
// copy of the call's own description, so that a refused re-INVITE leaves the call's media
// as they were. The scratch copy made no offer, so it reads an answer as one.
bool SipAgent::Stack::usableDescription(const Call& c, struct mbuf* mb, bool offer) {
    const std::string text(reinterpret_cast<const char*>(mbuf_buf(mb)), mbuf_get_left(mb));
    if (!audioHasIpv4Connection(text)) return false;
    struct sdp_session* scratch = nullptr;
    struct sdp_media* media = nullptr;
    MediaChoice choice;
    const std::size_t pos = mb->pos;
    const bool ok = describeMedia(&scratch, &media, c.media->localPort()) == 0 && sdp_decode(scratch, mb, true) == 0 &&
                    chooseMedia(media, cfg->codecs, &choice) && mediaKeys(c, media, offer).acceptable;
    mb->pos = pos;
    mem_deref(scratch);
    return ok;
}

// After an SDP offer or answer from the far end: where to send and with what.
// A new address or codec takes effect at once without a break in the stream; hold stops
// our sending until the far end takes it back. An unchanged description changes nothing.
bool SipAgent::Stack::negotiate(Call& c, bool offer) {
    MediaChoice choice;
    if (!chooseMedia(c.sdpMedia, cfg->codecs, &choice)) return false;
    const CryptoChoice keys = mediaKeys(c, c.sdpMedia, offer);
    if (!keys.acceptable || c.media->setKeys(keys.send, keys.receive) != 0) return false;
    // What our next description says: the key we send with, under the tag agreed on.
    c.offeredCrypto.clear();
    sdp_media_del_lattr(c.sdpMedia, "crypto");
    if (keys.ownLine) {
        c.offeredCrypto.push_back(*keys.ownLine);
        sdp_media_set_lattr(c.sdpMedia, false, "crypto", "%s", formatCryptoAttribute(*keys.ownLine).c_str());
    }
    const struct sa& remote = *sdp_media_raddr(c.sdpMedia);
    if (!choice.hold && !c.media->sameRemote(remote, choice.codec, choice.televPt))
        c.media->setRemote(remote, c.peer, choice.codec, choice.televPt);
    c.farEndListens = !choice.hold;
    c.remoteKnown = true;
    if (c.mediaUp) {
        if (c.farEndListens) c.media->startSending();
        else c.media->stopSending();
    }
    return true;
}

void SipAgent::Stack::startMedia(Call& c) {
    if (c.mediaUp || !c.remoteKnown) return;
    c.mediaUp = true;
    if (c.farEndListens) c.media->startSending();
    audioOf(c).callStarted();
    tmr_start(&c.rtpTmr, kRtpCheckMs, &Stack::onRtpCheck, &c);
}

void SipAgent::Stack::onRtpCheck(void* arg) {
    auto& call = *static_cast<Call*>(arg);
    auto* st = call.stack;
    if (const std::string fault = call.media->senderFault(); !fault.empty()) {
        st->note("the call's audio stopped: " + fault + "; the call is ended");
        st->disconnect(call, EndReason::Unreachable);
        return;
    }
    if (call.media->sending() && call.media->sendFailing()) {
        // Audio that cannot leave is a broken call, not silence.
        st->note(std::string("the call's audio cannot be sent to the far end: ") +
                 std::strerror(call.media->lastSendError()) + "; the call is ended");
        st->disconnect(call, EndReason::Unreachable);
        return;
    }
    // A far end that put us on hold sends nothing on purpose (its direction as seen from
    // our side: we receive when it sends).
    const bool farEndSends = (sdp_media_rdir(call.sdpMedia) & SDP_RECVONLY) != 0;
    if (st->cfg->rtpTimeoutSec > 0 && farEndSends &&
        call.media->silenceFromFarEnd() > std::chrono::seconds(st->cfg->rtpTimeoutSec)) {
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
        audioOf(c).callEnded();
    }
}

// Ends the session from our side (CANCEL or BYE as its state asks) and reports the call
// disconnected; the call stays known until it is dropped.
void SipAgent::Stack::disconnect(Call& c, EndReason reason) {
    confirm(c);
    stopMedia(c);
    tmr_cancel(&c.answerTmr);
    tmr_cancel(&c.ringTmr);
    tmr_cancel(&c.ringLimitTmr);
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

// The call request succeeded: its answer, then the states held back for it.
void SipAgent::Stack::confirm(Call& c) {
    if (!c.replyPending) return;
    c.replyPending = false;
    tmr_cancel(&c.replyTmr);
    result(c.id, AgentEvent::Op::MakeCall, 0);
    auto held = std::move(c.heldStates);
    for (const auto& [phase, reason] : held) state(c, phase, reason);
}

// The call request failed before the far end said anything of the call: the request is
// answered with the error and the call never existed for the program.
void SipAgent::Stack::failRequest(Call& c, int error) {
    c.replyPending = false;
    c.heldStates.clear();
    tmr_cancel(&c.replyTmr);
    tmr_cancel(&c.answerTmr);
    stopMedia(c);
    c.sess = static_cast<struct sipsess*>(mem_deref(c.sess));
    c.sessionOver = true;
    c.phase = CallPhase::Idle;
    result(c.id, AgentEvent::Op::MakeCall, error);
    removeLater(c);
}

void SipAgent::Stack::makeCall(std::uint32_t id, const std::string& uri, std::size_t channel,
                               const CallerIdOverride& callerId) {
    if (channel < agent->channels_.size()) {
        // A call that came in on this channel while the dial was on its way here has not
        // reached the channel's owner yet (nobody answered it): the dial came first, and
        // the caller is turned away.
        for (const auto& [other, c] : calls)
            if (c->channel == channel && c->incoming && c->phase == CallPhase::Offering) {
                refuse(other);
                break;
            }
    }
    if (channel >= agent->channels_.size() || busy(channel)) {
        result(id, AgentEvent::Op::MakeCall, EBUSY);
        return;
    }
    if (!proxyUnresolved.empty()) {
        // Nothing could be sent (the stack would only say "Destination address required"):
        // the dial fails as a request, saying why.
        note("call failed: " + proxyUnresolved);
        result(id, AgentEvent::Op::MakeCall, EHOSTUNREACH);
        return;
    }
    Call& c = *newCall(id, false, channel);
    struct mbuf* offer = nullptr;
    int err = setupMedia(c);
    if (!err) err = sdp_encode(&offer, c.sdp, true);
    const char* route = proxyRoute.c_str();
    if (!err)
        err = sipsess_connect(&c.sess, sock, uri.c_str(), cfg->quotedFromName(callerId).c_str(),
                              cfg->fromUri(callerId).c_str(), contactUser(), proxyRoute.empty() ? nullptr : &route,
                              proxyRoute.empty() ? 0 : 1, "application/sdp", offer,
                              &Stack::onAuth, this, false, &Stack::onOffer, &Stack::onAnswer, &Stack::onProgress,
                              &Stack::onEstablished, &Stack::onInfo, nullptr, &Stack::onClose, &c, "%s%s",
                              kCapabilityHeaders, cfg->assertedIdentityHeader(callerId).c_str());
    c.callerId = callerId;
    mem_deref(offer);
    if (err) {
        calls.erase(id);
        result(id, AgentEvent::Op::MakeCall, err);
        return;
    }
    c.replyPending = true;
    state(c, CallPhase::Dialing);
    tmr_start(&c.replyTmr, kReplyGraceMs, [](void* arg) {
        auto& call = *static_cast<Call*>(arg);
        call.stack->confirm(call);
    }, &c);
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
    if (!err) err = sipsess_answer(c->sess, 200, "OK", desc, "%s", kCapabilityHeaders);
    mem_deref(desc);
    result(id, AgentEvent::Op::Answer, err);
    if (err) return;
    tmr_cancel(&c->ringTmr);
    tmr_cancel(&c->ringLimitTmr);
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
    // The far end plays what it receives a little later than it arrives (its jitter
    // buffer), and a BYE throws away what it has not played yet: a hang-up right after the
    // last packet of a message would cut the message's end. The session stays up, sending
    // silence, until the far end has had time to play the last audio. A second drop does
    // not wait.
    if (!c->dropping && c->phase == CallPhase::Connected && c->media && c->media->sending()) {
        const auto since = c->media->sinceLastAudio();
        if (since < std::chrono::milliseconds(kFarEndPlayoutMs)) {
            c->dropping = true;
            tmr_start(&c->playoutTmr, static_cast<std::uint64_t>(kFarEndPlayoutMs - since.count()), [](void* arg) {
                auto& call = *static_cast<Call*>(arg);
                call.stack->finishDrop(call);
            }, c);
            return;
        }
    }
    finishDrop(*c);
}

void SipAgent::Stack::finishDrop(Call& c) {
    tmr_cancel(&c.playoutTmr);
    confirm(c);
    stopMedia(c);
    if (c.sess && !c.sessionOver && c.incoming && c.phase == CallPhase::Offering)
        sipsess_reject(c.sess, 603, "Decline", "");
    // Releasing a live session sends CANCEL before the answer and BYE after it.
    c.sess = static_cast<struct sipsess*>(mem_deref(c.sess));
    c.sessionOver = true;
    tmr_cancel(&c.answerTmr);
    tmr_cancel(&c.ringTmr);
    tmr_cancel(&c.ringLimitTmr);
    result(c.id, AgentEvent::Op::Drop, 0);
    state(c, CallPhase::Idle);
    removeLater(c);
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
    case CmdMakeCall: st->makeCall(cmd->call, cmd->text, cmd->channel, cmd->callerId); break;
    case CmdAnswer: st->answer(cmd->call); break;
    case CmdDrop: st->drop(cmd->call); break;
    case CmdRefuse: st->refuse(cmd->call); break;
    case CmdStop: st->stop(); break;
    default: break;
    }
}

void SipAgent::Stack::onConnect(const struct sip_msg* msg, void* arg) {
    auto* st = static_cast<Stack*>(arg);
    // Refusals are stateless: a caller that floods the line leaves no transaction behind.
    std::size_t channel = 0;
    while (channel < st->agent->channels_.size() && st->busy(channel)) ++channel;
    if (channel == st->agent->channels_.size()) {
        sip_reply(st->sip, msg, 486, "Busy Here");
        return;
    }
    Call& c = *st->newCall(st->agent->newCallId(), true, channel);
    if (st->setupMedia(c) != 0) {
        sip_reply(st->sip, msg, 500, "Server Internal Error");
        st->calls.erase(c.id);
        return;
    }
    c.peer = msg->src;
    if (mbuf_get_left(msg->mb) > 0) {
        if (sdp_decode(c.sdp, msg->mb, true) != 0) {
            sip_reply(st->sip, msg, 400, "Bad Request");
            st->calls.erase(c.id);
            return;
        }
        if (!st->usableDescription(c, msg->mb, true) || !st->negotiate(c, true)) {
            sip_replyf(st->sip, msg, 488, "Not Acceptable Here",
                       "Warning: 304 %s \"IPv4 audio with PCMU or PCMA at 8000 Hz only\"\r\n"
                       "Content-Length: 0\r\n\r\n", kUserAgent);
            st->calls.erase(c.id);
            return;
        }
    }
    const int err = sipsess_accept(&c.sess, st->sock, msg, 180, "Ringing", st->contactUser(), "application/sdp",
                                   nullptr, &Stack::onAuth, st, false, &Stack::onOffer, &Stack::onAnswer,
                                   &Stack::onEstablished, &Stack::onInfo, nullptr, &Stack::onClose, &c, "%s",
                                   kCapabilityHeaders);
    if (err) {
        sip_reply(st->sip, msg, 500, "Server Internal Error");
        st->calls.erase(c.id);
        return;
    }
    AgentEvent ev;
    ev.kind = AgentEvent::Kind::State;
    ev.call = c.id;
    ev.phase = CallPhase::Offering;
    ev.text = plText(msg->from.auri);
    ev.channel = channel;
    st->emit(std::move(ev));
    tmr_start(&c.ringTmr, 0, &Stack::onRing, &c);
    tmr_start(&c.ringLimitTmr, static_cast<std::uint64_t>(st->cfg->ringTimeoutSec) * 1000, &Stack::onRingLimit, &c);
}

// An offered call nobody answered in time is turned away, so that one caller (or one
// spoofed INVITE that is never cancelled) cannot hold the line.
void SipAgent::Stack::onRingLimit(void* arg) {
    auto& call = *static_cast<Call*>(arg);
    auto* st = call.stack;
    if (call.phase != CallPhase::Offering || !call.sess || call.sessionOver) return;
    st->note("an incoming call was not answered within " + std::to_string(st->cfg->ringTimeoutSec) +
             " s and is turned away");
    sipsess_reject(call.sess, 480, "Temporarily Unavailable", "");
    st->endOffer(call);
}

// The offered call goes away without having been answered.
void SipAgent::Stack::endOffer(Call& c) {
    c.sessionOver = true;
    stopMedia(c);
    tmr_cancel(&c.ringTmr);
    tmr_cancel(&c.ringLimitTmr);
    state(c, CallPhase::Idle);
    removeLater(c);
}

void SipAgent::Stack::onRing(void* arg) {
    auto& call = *static_cast<Call*>(arg);
    AgentEvent ring;
    ring.kind = AgentEvent::Kind::Ring;
    ring.call = call.id;
    call.stack->emit(std::move(ring));
    tmr_start(&call.ringTmr, kRingIntervalMs, &Stack::onRing, arg);
}

int SipAgent::Stack::onOffer(struct mbuf** descp, const struct sip_msg* msg, void* arg) {
    auto& c = *static_cast<Call*>(arg);
    c.peer = msg->src;
    // A re-INVITE without an offer asks for ours; the answer comes with the ACK.
    if (mbuf_get_left(msg->mb) == 0) return sdp_encode(descp, c.sdp, true);
    if (!c.stack->usableDescription(c, msg->mb, true)) return EPROTO;  // 488, the call goes on as it was
    int err = sdp_decode(c.sdp, msg->mb, true);
    if (err) return err;
    if (!c.stack->negotiate(c, true)) return EPROTO;
    return sdp_encode(descp, c.sdp, false);
}

int SipAgent::Stack::onAnswer(const struct sip_msg* msg, void* arg) {
    auto& c = *static_cast<Call*>(arg);
    c.peer = msg->src;
    if (!c.stack->usableDescription(c, msg->mb, false)) return EPROTO;
    int err = sdp_decode(c.sdp, msg->mb, false);
    if (err) return err;
    if (!c.stack->negotiate(c, false)) return EPROTO;
    return 0;
}

void SipAgent::Stack::onProgress(const struct sip_msg* msg, void* arg) {
    auto& c = *static_cast<Call*>(arg);
    if (msg->scode == 100) {
        if (c.phase == CallPhase::Dialing) c.stack->state(c, CallPhase::Proceeding);
    } else if (msg->scode == 180 || msg->scode == 183) {
        c.stack->confirm(c);
        if (c.phase == CallPhase::Dialing || c.phase == CallPhase::Proceeding) c.stack->state(c, CallPhase::RingBack);
    } else if (c.phase == CallPhase::Dialing) {
        c.stack->state(c, CallPhase::Proceeding);
    }
}

void SipAgent::Stack::onEstablished(const struct sip_msg*, void* arg) {
    auto& c = *static_cast<Call*>(arg);
    auto* st = c.stack;
    tmr_cancel(&c.answerTmr);
    st->confirm(c);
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
        st->endOffer(c);
        return;
    }
    EndReason reason = EndReason::Normal;
    // The connection failed without a word from the server: what its handshake said.
    if (const std::string why = msg ? std::string() : st->tlsFailure("server"); !why.empty()) {
        st->note("call failed: " + why);
        if (c.replyPending) {
            st->failRequest(c, EACCES);
            return;
        }
        st->disconnect(c, EndReason::Unreachable);
        return;
    }
    const bool authFailed = msg && !msg->req && (msg->scode == 401 || msg->scode == 407);
    if (authFailed) {
        st->note("call failed: authentication with the proxy failed (" + std::to_string(msg->scode) + " " +
                 plText(msg->reason) + (err && err != EAUTH ? std::string(", ") + std::strerror(err) : "") + ")");
        if (c.replyPending) {
            st->failRequest(c, EACCES);
            return;
        }
        st->disconnect(c, EndReason::Rejected);
        return;
    }
    if (msg && !msg->req && msg->scode >= 300) {
        reason = endReasonForStatus(msg->scode);
        std::string text = "call failed: " + std::to_string(msg->scode) + " " + plText(msg->reason);
        const SipLineConfig& cfg = *st->cfg;
        const bool callerIdSet = !cfg.callerName.empty() || !cfg.callerUser.empty() || !c.callerId.name.empty() ||
                                 !c.callerId.user.empty() || cfg.trustAssertedIdentity;
        if (msg->scode == 403 && callerIdSet) {
            // A trunk that will not carry the number we present refuses with 403: say which.
            text += "; the trunk may not accept the caller ID \"" + cfg.fromName(c.callerId) + "\" <" +
                    cfg.fromUri(c.callerId) + ">" +
                    (cfg.trustAssertedIdentity ? " (also sent as P-Asserted-Identity)" : "") +
                    ": check caller_name, caller_user and trust_asserted_identity of this line";
        }
        st->note(text);
    } else if (msg && !msg->req && err == EPROTO) {
        // We refused the far end's answer (onAnswer): the call ends before any audio.
        reason = EndReason::Incompatible;
        st->note("call failed: the far end answered without media the line can use (address, codec or media keys)");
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

// Why a request over TLS failed without an answer (`who`: "server" or "registrar"), from
// what the line's handshakes said; empty over other transports or when they said nothing.
std::string SipAgent::Stack::tlsFailure(const char* who) {
    return cfg->transport == Transport::Tls ? lineTls.verdicts().reason(who) : std::string();
}

// Only the line's own servers get an answer, and only for the line's realm: a called
// party's device that challenges our BYE learns nothing from it.
int SipAgent::Stack::onAuth(char** user, char** pass, const char* realm, void* arg) {
    auto* st = static_cast<Stack*>(arg);
    if (st->cfg->password.empty()) return EAUTH;
    const std::string asked = realm ? realm : "";
    // Over a connection the source is not seen here; the configured realm alone decides.
    const bool overUdp = st->cfg->transport == Transport::Udp;
    if (overUdp && (!st->filter->attached() || !st->filter->challengeFromServer())) {
        st->note("a challenge for realm \"" + asked + "\" from a host other than the proxy or registrar is not answered");
        return EAUTH;
    }
    if (st->realm.empty()) {
        st->realm = asked;
    } else if (asked != st->realm) {
        st->note("a challenge for realm \"" + asked + "\" is not answered: the line answers realm \"" + st->realm + "\" only");
        return EAUTH;
    }
    int err = str_dup(user, st->cfg->authUser.c_str());
    if (!err) err = str_dup(pass, st->cfg->password.c_str());
    return err;
}

void SipAgent::Stack::onRegister(int err, const struct sip_msg* msg, void* arg) {
    auto* st = static_cast<Stack*>(arg);
    std::string text;
    if (err && !msg && !st->registrarUnresolved.empty())
        text = "registration failed: " + st->registrarUnresolved;
    else if (const std::string why = err && !msg ? st->tlsFailure("registrar") : std::string(); !why.empty())
        text = "registration failed: " + why;
    else if (err) text = std::string("registration failed: ") + std::strerror(err);
    else if (msg && msg->scode >= 300)
        text = "registration failed: " + std::to_string(msg->scode) + " " + plText(msg->reason);
    else if (msg && msg->scode >= 200)
        text = "registered at " + st->cfg->registrar;
    if (text.empty()) return;
    st->lastRegistrationNote = text;
    st->note(std::move(text));
}

// ---- the owner's side ----

SipAgent::SipAgent(SipLineConfig config, std::vector<std::shared_ptr<LineAudio>> channels, EventSink sink)
    : config_(std::move(config)), channels_(std::move(channels)), sink_(std::move(sink)) {}

SipAgent::SipAgent(SipLineConfig config, std::shared_ptr<LineAudio> audio, EventSink sink)
    : SipAgent(std::move(config), std::vector<std::shared_ptr<LineAudio>>{std::move(audio)}, std::move(sink)) {}

SipAgent::~SipAgent() { stop(); }

bool SipAgent::start(std::string* error, std::string* key) {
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
            failedKey_ = st.failedKey;  // read by start() once the result is set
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
        if (key) *key = failedKey_;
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

void SipAgent::push(int command, std::uint32_t call, std::string text, std::size_t channel,
                    const CallerIdOverride& callerId) {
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
    auto* data = new CommandData{call, std::move(text), channel, callerId};
    if (mqueue_push(stack_->mq, command, data) != 0) delete data;
}

void SipAgent::makeCall(std::uint32_t call, const std::string& requestUri, std::size_t channel,
                        const CallerIdOverride& callerId) {
    push(CmdMakeCall, call, requestUri, channel, callerId);
}
void SipAgent::answer(std::uint32_t call) { push(CmdAnswer, call); }
void SipAgent::drop(std::uint32_t call) { push(CmdDrop, call); }
void SipAgent::refuse(std::uint32_t call) {
    if (stack_) push(CmdRefuse, call);
}

}  // namespace rvx::tapi::sip
