#include "foundation/tapi/providers/sip/sip_parse.h"

#include <re.h>

#include <cctype>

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
        if (i == std::string::npos) return 0;
    } else {
        while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
    }
    if (i >= body.size() || !isKey(body[i])) return 0;
    const char digit = body[i];
    return digit >= 'a' && digit <= 'd' ? static_cast<char>(digit - 'a' + 'A') : digit;
}

bool chooseMedia(const struct sdp_media* media, const std::vector<Codec>& codecs, MediaChoice* out) {
    const struct sa* raddr = sdp_media_raddr(media);
    if (!raddr || !sa_isset(raddr, SA_ALL) || sdp_media_rport(media) == 0) return false;
    MediaChoice choice;
    for (struct le* le = list_head(sdp_media_format_lst(media, false)); le; le = le->next) {
        const auto* fmt = static_cast<const struct sdp_format*>(le->data);
        std::string name = fmt->name ? fmt->name : "";
        // Static payload types may come without an rtpmap line.
        if (name.empty() && (fmt->pt == 0 || fmt->pt == 8)) name = fmt->pt == 0 ? "PCMU" : "PCMA";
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

}  // namespace rvx::tapi::sip
