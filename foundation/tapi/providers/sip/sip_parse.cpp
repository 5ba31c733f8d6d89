/*
 * Checks incoming SIP requests parsed by the re library and pulls parts out of them: a DTMF digit
 * from an INFO body, the codec and hold state of an SDP audio stream, whether the audio connection
 * is IPv4, basic header checks, the Require option tags, and whether a body is SDP. The functions
 * share no state.
 */
#include "foundation/tapi/providers/sip/sip_parse.h"

#include <re.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>

#include <strings.h>

namespace rvx::tapi::sip {

namespace {
bool isKey(char c) {
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd');
}
std::size_t skipBlanks(const std::string& s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i;
}
}  // namespace

// With `relay`, the digit follows "Signal" at a line start, matched on a lower-cased copy of equal
// length so that its indices serve for `body`. Otherwise the digit is the first non-blank
// character. "Signal= 5\r\nDuration=160" gives '5', a lower-case a to d comes back upper-case, and
// 0 means no key.
char infoDigit(bool relay, const std::string& body) {
    std::size_t i = 0;
    if (relay) {
        // "Signal=5" on a line of its own, any case, blanks allowed around '='.
        std::string lower(body.size(), '\0');
        for (std::size_t k = 0; k < body.size(); ++k)
            lower[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(body[k])));
        for (i = lower.find("signal"); i != std::string::npos; i = lower.find("signal", i + 1)) {
            if (i > 0 && lower[i - 1] != '\n') continue;
            std::size_t j = skipBlanks(body, i + 6);
            if (j < body.size() && body[j] == '=') {
                i = skipBlanks(body, j + 1);
                break;
            }
        }
        // Reached when every "signal" found stood mid-line or lacked a following '='.
        if (i == std::string::npos) return 0;
    } else {
        while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
    }
    if (i >= body.size() || !isKey(body[i])) return 0;
    const char digit = body[i];
    return digit >= 'a' && digit <= 'd' ? static_cast<char>(digit - 'a' + 'A') : digit;
}

// Refuses a stream without an IPv4 address or with port 0. Formats are taken in the far end's
// order: the first telephone-event payload type, and the first format whose name and payload type
// both match one of `codecs`; named formats with a rate other than 8000 Hz are skipped. Without a
// codec, `out` is left unchanged.
bool chooseMedia(const struct sdp_media* media, const std::vector<Codec>& codecs, MediaChoice* out) {
    const struct sa* raddr = sdp_media_raddr(media);
    if (!raddr || sa_af(raddr) != AF_INET || sdp_media_rport(media) == 0) return false;
    MediaChoice choice;
    // RFC 3264 hold: the old zero address, or a direction in which the far end takes
    // nothing. The library keeps the far end's direction as seen from our side: "sendonly"
    // there is SDP_RECVONLY here.
    choice.hold = !sa_isset(raddr, SA_ADDR) || !(sdp_media_rdir(media) & SDP_SENDONLY);
    for (struct le* le = list_head(sdp_media_format_lst(media, false)); le; le = le->next) {
        const auto* fmt = static_cast<const struct sdp_format*>(le->data);
        std::string name = fmt->name ? fmt->name : "";
        // Static payload types may come without an rtpmap line.
        if (name.empty() && (fmt->pt == 0 || fmt->pt == 8)) name = fmt->pt == 0 ? "PCMU" : "PCMA";
        if (fmt->name && fmt->srate != 8000) continue;  // the line's audio and events run at 8000 Hz
        if (!strcasecmp(name.c_str(), telev_rtpfmt)) {
            if (choice.televPt < 0) choice.televPt = fmt->pt;
            continue;
        }
        if (choice.codecPt >= 0) continue;
        for (Codec codec : codecs)
            if (!strcasecmp(name.c_str(), codecName(codec)) && fmt->pt == payloadType(codec)) {
                choice.codec = codec;
                choice.codecPt = fmt->pt;
            }
    }
    if (choice.codecPt < 0) return false;
    *out = choice;
    return true;
}

namespace {
// "IN IP4 a.b.c.d" (blanks between the fields, anything after the address refused).
bool isIpv4Connection(const std::string& value) {
    char net[8] = "", type[8] = "", addr[64] = "", rest[2] = "";
    // Exactly three fields must be read; a fourth token makes sscanf return 4 and refuses the
    // line.
    if (std::sscanf(value.c_str(), "%7s %7s %63s %1s", net, type, addr, rest) != 3) return false;
    in_addr a{};
    return !strcmp(net, "IN") && !strcmp(type, "IP4") && inet_pton(AF_INET, addr, &a) == 1;
}
}  // namespace

// Reads LF or CRLF lines, keeping the session-level c= and the c= of the first audio stream, and
// stops at the m= line after that stream. A media-level c= overrides the session one, and with no
// audio stream the session value is checked.
bool audioHasIpv4Connection(const std::string& sdp) {
    std::string session, media;  // the c= values in force: session level, first audio stream
    enum { Session, Audio, Other, Done } where = Session;
    std::size_t pos = 0;
    while (pos < sdp.size() && where != Done) {
        std::size_t end = sdp.find('\n', pos);
        if (end == std::string::npos) end = sdp.size();
        std::string line = sdp.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("m=", 0) == 0) {
            if (where == Audio) where = Done;
            else if (line.rfind("m=audio ", 0) == 0) where = Audio;
            else where = Other;
        } else if (line.rfind("c=", 0) == 0) {
            if (where == Session) session = line.substr(2);
            else if (where == Audio) media = line.substr(2);
        }
    }
    const std::string& connection = media.empty() ? session : media;
    return !connection.empty() && isIpv4Connection(connection);
}

// Returns -1 when Via has no sent-by. Returns 400 when the From or To URI, the Call-ID or the CSeq
// method is missing, or when the CSeq method differs from the request's; otherwise returns 0.
int requestShapeProblem(const struct sip_msg* msg) {
    if (!pl_isset(&msg->via.sentby)) return -1;
    if (!pl_isset(&msg->from.auri) || !pl_isset(&msg->to.auri) || !pl_isset(&msg->callid) ||
        !pl_isset(&msg->cseq.met) || pl_cmp(&msg->cseq.met, &msg->met) != 0)
        return 400;
    if (pl_isset(&msg->clen)) {
        for (std::size_t i = 0; i < msg->clen.l; ++i)
            if (msg->clen.p[i] < '0' || msg->clen.p[i] > '9') return 400;
        // Content-Length must be digits only, at most nine of them so that it fits in 32 bits, and
        // no more than the bytes left in the buffer.
        if (msg->clen.l > 9 || pl_u32(&msg->clen) > mbuf_get_left(msg->mb)) return 400;
    }
    return 0;
}

namespace {
// Splits each Require value at commas and appends the trimmed, non-empty tags joined by ", ".
// "100rel , timer" and then "replaces" give "100rel, timer, replaces".
bool collectOption(const struct sip_hdr* hdr, const struct sip_msg*, void* arg) {
    auto& out = *static_cast<std::string*>(arg);
    std::string value(hdr->val.p, hdr->val.l);
    std::size_t start = 0;
    while (start <= value.size()) {
        auto comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        std::string tag = value.substr(start, comma - start);
        const auto b = tag.find_first_not_of(" \t");
        const auto e = tag.find_last_not_of(" \t");
        if (b != std::string::npos) out += (out.empty() ? "" : ", ") + tag.substr(b, e - b + 1);
        start = comma + 1;
    }
    return false;  // every header
}
}  // namespace

std::string requiredOptions(const struct sip_msg* msg) {
    std::string out;
    sip_msg_hdr_apply(msg, true, SIP_HDR_REQUIRE, &collectOption, &out);
    return out;
}

bool bodyIsSdpOrEmpty(const struct sip_msg* msg) {
    return mbuf_get_left(msg->mb) == 0 || msg_ctype_cmp(&msg->ctyp, "application", "sdp");
}

}  // namespace rvx::tapi::sip
