// The SIP line's answers to requests before and after the session layer: what may start a
// call, what is answered here, and the probe that introduces the socket to the filter.
#include "foundation/tapi/providers/sip/sip_parse.h"
#include "foundation/tapi/providers/sip/sip_stack.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rvx::tapi::sip {

namespace {
// Methods of SIP and its extensions that the line knows of but does not take (405);
// others are unknown to it (501).
const char* const kKnownMethods[] = {"REGISTER", "SUBSCRIBE", "NOTIFY", "PUBLISH", "MESSAGE",
                                     "REFER",    "UPDATE",    "PRACK"};

bool isKnownMethod(const struct pl& met) {
    for (const char* m : kKnownMethods)
        if (!pl_strcmp(&met, m)) return true;
    return false;
}
}  // namespace

// Requests the guard let through that the session layer did not take either.
bool SipAgent::Stack::onRequest(const struct sip_msg* msg, void* arg) {
    auto* st = static_cast<Stack*>(arg);
    if (!pl_strcmp(&msg->met, "ACK")) return true;  // ACKs are never answered
    sip_replyf(st->sip, msg, 501, "Not Implemented", "Allow: %s\r\nContent-Length: 0\r\n\r\n", kAllow);
    return true;
}

bool SipAgent::Stack::dialogExists(const struct sip_msg* msg) {
    for (auto& [id, c] : calls)
        if (c->sess && !c->sessionOver && sip_dialog_cmp(sipsess_dialog(c->sess), msg)) return true;
    return false;
}

// Every request passes here first. Only a well-formed INVITE for this line's user from an
// allowed host reaches the session layer as a new call; in-dialog requests reach it when
// the line takes their method. Everything else is answered here, statelessly.
bool SipAgent::Stack::onGuard(const struct sip_msg* msg, void* arg) {
    auto* st = static_cast<Stack*>(arg);
    if (!st->filter->attached() && msg->tp == SIP_TRANSP_UDP && msg->sock)
        st->filter->attach(static_cast<struct udp_sock*>(msg->sock));
    if (!st->probeToken.empty() && !pl_strcmp(&msg->callid, st->probeToken.c_str())) return true;
    const bool inDialog = pl_isset(&msg->to.tag);
    if (!pl_strcmp(&msg->met, "ACK")) return !inDialog;  // ACKs of our stateless refusals end here
    const int shape = requestShapeProblem(msg);
    if (shape < 0) return true;
    if (shape > 0) {
        sip_reply(st->sip, msg, 400, "Bad Request");
        return true;
    }
    const auto replyAllow = [&](uint16_t code, const char* reason) {
        sip_replyf(st->sip, msg, code, reason, "Allow: %s\r\nContent-Length: 0\r\n\r\n", kAllow);
    };
    const bool invite = !pl_strcmp(&msg->met, "INVITE");
    if (invite) {
        if (!inDialog) {
            if (sa_af(&msg->src) != AF_INET || !st->allow.contains(sa_in(&msg->src))) {
                sip_reply(st->sip, msg, 403, "Forbidden");
                return true;
            }
            if (pl_strcmp(&msg->uri.user, st->cfg->user().c_str()) != 0) {
                sip_reply(st->sip, msg, 404, "Not Found");
                return true;
            }
        }
        if (const std::string required = requiredOptions(msg); !required.empty()) {
            sip_replyf(st->sip, msg, 420, "Bad Extension", "Unsupported: %s\r\nContent-Length: 0\r\n\r\n",
                       required.c_str());
            return true;
        }
        if (!bodyIsSdpOrEmpty(msg)) {
            sip_replyf(st->sip, msg, 415, "Unsupported Media Type",
                       "Accept: application/sdp\r\nContent-Length: 0\r\n\r\n");
            return true;
        }
        return false;  // the session layer: a new call or a re-INVITE
    }
    if (!pl_strcmp(&msg->met, "CANCEL")) {
        // A CANCEL that matched a transaction never gets here.
        sip_reply(st->sip, msg, 481, "Call/Transaction Does Not Exist");
        return true;
    }
    const bool options = !pl_strcmp(&msg->met, "OPTIONS");
    if (!inDialog) {
        if (options) {
            sip_replyf(st->sip, msg, 200, "OK",
                       "Allow: %s\r\nAccept: application/sdp\r\nSupported: \r\nContent-Length: 0\r\n\r\n", kAllow);
        } else if (!pl_strcmp(&msg->met, "BYE") || !pl_strcmp(&msg->met, "INFO")) {
            sip_reply(st->sip, msg, 481, "Call/Transaction Does Not Exist");
        } else if (isKnownMethod(msg->met)) {
            replyAllow(405, "Method Not Allowed");
        } else {
            replyAllow(501, "Not Implemented");
        }
        return true;
    }
    if (!pl_strcmp(&msg->met, "BYE") || !pl_strcmp(&msg->met, "INFO")) return false;  // the session layer
    if (!st->dialogExists(msg)) {
        sip_reply(st->sip, msg, 481, "Call/Transaction Does Not Exist");
        return true;
    }
    if (options) sip_replyf(st->sip, msg, 200, "OK", "Allow: %s\r\nAccept: application/sdp\r\nContent-Length: 0\r\n\r\n", kAllow);
    else if (isKnownMethod(msg->met)) replyAllow(405, "Method Not Allowed");
    else replyAllow(501, "Not Implemented");
    return true;
}

// A response to no request of the line: dropped, and reported at a limited rate (the stack
// would print every one on standard error).
bool SipAgent::Stack::onStrayResponse(const struct sip_msg* msg, void* arg) {
    auto* st = static_cast<Stack*>(arg);
    char host[64] = "";
    sa_ntop(&msg->src, host, sizeof host);
    st->filter->reportDropped(std::string("a SIP response for no request of the line from ") + host + " was dropped");
    return true;
}

// A request to our own socket, so that the transport filter learns which socket that is
// before anything from outside arrives.
void SipAgent::Stack::sendProbe() {
    struct sa laddr;
    if (sip_transp_laddr(sip, &laddr, SIP_TRANSP_UDP, &bindAddr) != 0) return;
    struct sa to = laddr;
    if (sa_is_any(&to)) sa_set_str(&to, "127.0.0.1", sa_port(&laddr));
    probeToken = "probe-" + std::to_string(rand_u64());
    char host[64] = "";
    sa_ntop(&to, host, sizeof host);
    const std::string text = "OPTIONS sip:probe@" + std::string(host) + " SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP " + host + ":9;branch=z9hG4bK" + probeToken + "\r\n"
                             "From: <sip:probe@" + host + ">;tag=" + probeToken + "\r\n"
                             "To: <sip:probe@" + host + ">\r\n"
                             "Call-ID: " + probeToken + "\r\n"
                             "CSeq: 1 OPTIONS\r\nMax-Forwards: 0\r\nContent-Length: 0\r\n\r\n";
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return;
    ::sendto(fd, text.data(), text.size(), 0, &to.u.sa, to.len);
    ::close(fd);
}

}  // namespace rvx::tapi::sip
