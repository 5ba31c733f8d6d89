/*
 * Turns the keys of one [lineN] section into a SipLineConfig and builds the SIP strings the agent
 * sends from it: From, P-Asserted-Identity, server and dial URIs. parseSipLineConfig reads every
 * key in one pass and reports each problem on the LineConfig without stopping, so that one reading
 * of the file names all its faults. Only when no error was reported does it return a config. The
 * helpers in the unnamed namespace check single values. Transport is settled before the TLS keys,
 * media encryption and realm, because each of these is judged against it.
 */
#include "foundation/tapi/providers/sip/sip_config.h"

#include "foundation/tapi/providers/sip/sip_guard.h"
#include "foundation/tapi/providers/sip/sip_tls.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>
#include <string_view>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rvx::tapi::sip {

namespace {

// Strips leading and trailing whitespace; an all-blank string becomes empty, because the first
// find_if reaches end().
std::string trim(std::string s) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Splits on commas, trims each item and drops empty ones: " PCMU,, PCMA " gives {"PCMU", "PCMA"}.
std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, ',')) {
        item = trim(item);
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

// Accepts only a whole decimal number within [min, max]. from_chars takes no leading '+' or blank,
// and a trailing character leaves p short of the end: "5060x" fails.
bool parseInt(const std::string& s, long min, long max, long* out) {
    long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < min || v > max) return false;
    *out = v;
    return true;
}

// ip:port with a numeric IPv4 address (the address a socket binds).
bool validBindAddress(const std::string& s) {
    const auto colon = s.rfind(':');
    if (colon == std::string::npos) return false;
    in_addr a{};
    long port = 0;
    return inet_pton(AF_INET, s.substr(0, colon).c_str(), &a) == 1 &&
           parseInt(s.substr(colon + 1), 0, 65535, &port);
}

// host[:port], host a name or IPv4 address; a leading "sip:" or "sips:" is allowed and
// dropped.
bool normaliseHostPort(std::string s, std::string* out) {
    // substr clamps at the string's end, so a value shorter than the prefix just fails the
    // comparison; "SIP:pbx" loses its prefix too.
    if (lower(s.substr(0, 4)) == "sip:") s = s.substr(4);
    else if (lower(s.substr(0, 5)) == "sips:") s = s.substr(5);
    // Refuses user parts, parameters, headers, angle brackets and blanks, so only host and port
    // remain.
    if (s.empty() || s.find_first_of("@;?<> \t") != std::string::npos) return false;
    const auto colon = s.rfind(':');
    std::string host = colon == std::string::npos ? s : s.substr(0, colon);
    if (host.empty()) return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    long port = 0;
    // A port, when present, must be 1..65535: "pbx.example:5060" passes as is, "pbx.example:"
    // fails.
    if (colon != std::string::npos && !parseInt(s.substr(colon + 1), 1, 65535, &port)) return false;
    *out = s;
    return true;
}

// A display name goes between quotes in a header: no quote, backslash or control character
// (a line break would add headers of the file's choosing). Persian names pass as UTF-8.
bool validDisplayName(const std::string& name) {
    // Limits by bytes, not characters. Bytes 0x80 and above pass, so multi-byte UTF-8 is allowed.
    if (name.size() > 64) return false;
    return std::none_of(name.begin(), name.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return ch == '"' || ch == '\\' || b < 0x20 || b == 0x7f;
    });
}

bool validUserPart(const std::string& user) {
    // One to 32 characters, with no character that could close a URI or start a parameter.
    if (user.empty() || user.size() > 32) return false;
    return std::all_of(user.begin(), user.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-' || ch == '.' || ch == '_';
    });
}

bool validAor(const std::string& uri) {
    // The scheme length, or 0 when the value is neither sip: nor sips:.
    const std::size_t scheme = lower(uri.substr(0, 4)) == "sip:" ? 4 : lower(uri.substr(0, 5)) == "sips:" ? 5 : 0;
    if (scheme == 0) return false;
    const auto at = uri.find('@');
    // Refuses a missing '@' and an empty user ("sip:@host"). The host part must then pass
    // normaliseHostPort, so a parameter such as ";transport=tcp" in uri is refused.
    if (at == std::string::npos || at == scheme) return false;
    std::string hostPort;
    return normaliseHostPort(uri.substr(at + 1), &hostPort);
}

bool isSips(const std::string& address) { return lower(address.substr(0, 5)) == "sips:"; }

// A file readable by group or others: what the line's error says, or empty.
std::string readableByOthers(const std::string& path) {
    struct stat st{};
    // Returns no message when stat fails, and none for a file with owner-only bits. Write access
    // for group or others counts as exposure too.
    if (::stat(path.c_str(), &st) != 0 || !(st.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH))) return {};
    return "other users can read this private key; the line is refused. Make the file private with: chmod 600 " + path;
}

// ca_file, cert_file, key_file and tls_verify: TLS only, and each file checked here so
// that a fault is named by its own key when the line is read.
void readTlsKeys(LineConfig& config, SipLineConfig& c) {
    // The four keys are taken before the transport check, so that a TLS key given on a UDP or TCP
    // line is reported rather than left unread.
    c.caFile = trim(config.take("ca_file").value_or(std::string()));
    c.certFile = trim(config.take("cert_file").value_or(std::string()));
    c.keyFile = trim(config.take("key_file").value_or(std::string()));
    c.tlsVerify = config.takeBool("tls_verify", true);
    if (c.transport != Transport::Tls) {
        for (const auto& [key, value] : {std::pair{"ca_file", c.caFile}, {"cert_file", c.certFile}, {"key_file", c.keyFile}})
            if (!value.empty()) config.error(key, "is used only with transport = tls");
        if (!c.tlsVerify) config.error("tls_verify", "is used only with transport = tls");
        return;
    }
    if (!c.caFile.empty())
        if (auto problem = tlsFileProblem(c.caFile, TlsFile::Authorities); !problem.empty()) config.error("ca_file", problem);
    // A certificate without its key, or a key without its certificate, is reported on the key that
    // is present. Checking the files goes no further.
    if (c.certFile.empty() != c.keyFile.empty()) {
        config.error(c.certFile.empty() ? "key_file" : "cert_file", "needs cert_file and key_file together");
        return;
    }
    if (c.certFile.empty()) return;
    const std::string certProblem = tlsFileProblem(c.certFile, TlsFile::Certificate);
    if (!certProblem.empty()) config.error("cert_file", certProblem);
    // What the file is comes first: a device or a pipe is no key, and must never be
    // advised to be made private.
    std::string keyProblem = tlsFileProblem(c.keyFile, TlsFile::PrivateKey);
    // A permission message is sought only once the file is known to be a usable key. The pair
    // match is tried only when both files are sound, so that a broken certificate does not also
    // put a mismatch on key_file.
    if (keyProblem.empty()) keyProblem = readableByOthers(c.keyFile);
    if (keyProblem.empty() && certProblem.empty()) keyProblem = keyPairProblem(c.certFile, c.keyFile);
    if (!keyProblem.empty()) config.error("key_file", keyProblem);
}

}  // namespace

// "sip:200@pbx" gives start 4 and at 7, hence "200". With no ':' the sum wraps to 0 and the result
// is empty, as it is with no '@' or with '@' before the colon.
std::string SipLineConfig::user() const {
    const auto at = uri.find('@');
    const std::size_t start = uri.find(':') + 1;
    return at == std::string::npos || start == 0 || at < start ? std::string() : uri.substr(start, at - start);
}

std::string SipLineConfig::fromUri(const CallerIdOverride& run) const {
    // The run's user wins over caller_user; with neither, the configured uri is used unchanged.
    const std::string& user = !run.user.empty() ? run.user : callerUser;
    if (user.empty()) return uri;
    const auto at = uri.find('@');
    // Keeps the scheme and the host part and swaps only the user: caller_user 021555 on
    // "sip:200@pbx" gives "sip:021555@pbx".
    return uri.substr(0, uri.find(':') + 1) + user + uri.substr(at);
}

std::string SipLineConfig::quotedFromName(const CallerIdOverride& run) const { return quotedDisplayName(fromName(run)); }

std::string quotedDisplayName(const std::string& name) {
    std::string out;
    for (const char ch : name) {
        const auto byte = static_cast<unsigned char>(ch);
        // Escapes as a quoted pair and replaces control bytes with a blank: a"b becomes a\"b, and
        // a tab becomes a space.
        if (ch == '"' || ch == '\\') out += '\\';
        out += byte < 0x20 || byte == 0x7f ? ' ' : ch;
    }
    return out;
}

std::string SipLineConfig::assertedIdentityHeader(const CallerIdOverride& run) const {
    // Empty unless trust_asserted_identity is set. Otherwise it is one header line with the same
    // name and address as From, ended by CR LF.
    if (!trustAssertedIdentity) return {};
    return "P-Asserted-Identity: \"" + quotedFromName(run) + "\" <" + fromUri(run) + ">\r\n";
}

std::optional<CallerIdOverride> parseCallingPartyId(const std::string& text) {
    CallerIdOverride out;
    const auto open = text.find('<');
    if (open == std::string::npos) {
        // With no '<', the whole text is the user and the name stays empty.
        out.user = trim(text);
    } else {
        // The text must end in '>' and hold no other '>'. "Office <200>" gives name "Office" and
        // user "200", and the length expression takes the characters between the brackets. "Office
        // <>" gives an empty user, which keeps the line's.
        if (text.back() != '>' || text.find('>') != text.size() - 1) return std::nullopt;
        out.name = trim(text.substr(0, open));
        out.user = trim(text.substr(open + 1, text.size() - open - 2));
    }
    // An empty name always passes validDisplayName, while an empty user skips the user check.
    if (!validDisplayName(out.name) || (!out.user.empty() && !validUserPart(out.user))) return std::nullopt;
    return out;
}

std::string SipLineConfig::serverUri(const std::string& userAtHostPort) const {
    switch (transport) {
    // The scheme stays sip: even over TLS; the transport parameter is what selects the transport.
    case Transport::Tls: return "sip:" + userAtHostPort + ";transport=tls";
    case Transport::Tcp: return "sip:" + userAtHostPort + ";transport=tcp";
    case Transport::Udp: break;
    }
    return "sip:" + userAtHostPort;
}

std::optional<SipLineConfig> parseSipLineConfig(LineConfig& config) {
    SipLineConfig c;
    auto get = [&](const char* key) { return trim(config.take(key).value_or(std::string())); };
    // An unnamed section gets "SIP line", which fromName falls back on when caller_name is empty.
    c.name = config.name().empty() ? std::string("SIP line") : config.name();

    c.password = get("password");
    // The password is checked against the file it was read from. Failing to stat that file refuses
    // the line too, as does any group or other bit.
    if (!c.password.empty()) {
        struct stat st{};
        if (config.file().empty() || ::stat(config.file().c_str(), &st) != 0)
            config.error("password", "the file holding it cannot be checked; the line is refused");
        else if (st.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH))
            config.error("password", "this file holds a password but other users can read it; the line is "
                                     "refused. Make the file private with: chmod 600 " + config.file());
    }

    // A sips: address is reached over TLS only: it makes TLS the transport, and a file that
    // names another transport for it is refused rather than sending its signalling in clear.
    const std::string uri = get("uri"), proxy = get("proxy"), registrar = get("registrar");
    // The first sips: value decides, in the order uri, proxy, registrar; that key is then named in
    // the transport error.
    const char* sipsKey = isSips(uri) ? "uri" : isSips(proxy) ? "proxy" : isSips(registrar) ? "registrar" : nullptr;
    // Whether transport was written at all is read before takeChoice, since the default it gets is
    // tls for a sips: address. That way only a transport the file names explicitly is reported as
    // a conflict.
    const bool transportGiven = std::any_of(config.entries().begin(), config.entries().end(),
                                            [](const LineConfig::Entry& e) { return e.key == "transport"; });
    const std::string transport = config.takeChoice("transport", sipsKey ? "tls" : "udp", {"udp", "tcp", "tls"});
    c.transport = transport == "tls" ? Transport::Tls : transport == "tcp" ? Transport::Tcp : Transport::Udp;
    if (sipsKey && transportGiven && c.transport != Transport::Tls)
        config.error("transport", std::string("must be tls: ") + sipsKey +
                                      " is a sips: address, which is reached over TLS only");
    // Runs after the transport is known, because every TLS key is judged against it.
    readTlsKeys(config, c);

    const std::string encryption = config.takeChoice("media_encryption", "none", {"none", "srtp", "srtp-mandatory"});
    c.mediaEncryption = encryption == "srtp-mandatory" ? MediaEncryption::Mandatory
                        : encryption == "srtp"         ? MediaEncryption::Srtp
                                                       : MediaEncryption::None;
    // The media keys travel in the call's signalling: over UDP or TCP anyone on the way
    // could read them and listen to the call, so they go only over TLS.
    if (c.mediaEncryption != MediaEncryption::None && c.transport != Transport::Tls)
        config.error("media_encryption", "needs transport = tls: the media keys travel in the signalling, which "
                                         "only TLS keeps from others on the way");

    c.uri = uri;
    if (!validAor(c.uri)) config.error("uri", "must be the line's own address, like sip:200@192.0.2.1");
    // c.proxy holds host[:port] without a sip: or sips: prefix; dialUri appends it after the '@'.
    if (!normaliseHostPort(proxy, &c.proxy))
        config.error("proxy", "must be the host and port calls go to, like 192.0.2.10:5060");
    c.local = get("local");
    if (!validBindAddress(c.local))
        config.error("local", "must be the IPv4 address and port to listen on, like 0.0.0.0:5062");
    c.registrar = registrar;
    if (!c.registrar.empty()) {
        std::string hostPort;
        // A valid registrar is stored as the full server URI for the transport, so "sips:pbx" on
        // TLS becomes "sip:pbx;transport=tls".
        if (normaliseHostPort(c.registrar, &hostPort)) c.registrar = c.serverUri(hostPort);
        else config.error("registrar", "must be a host and port, like sip:pbx.example.com");
    }
    c.authUser = get("auth_user");
    // When auth_user is absent it defaults to the uri's user part; it stays empty if uri had none.
    if (c.authUser.empty()) c.authUser = c.user();

    if (auto codecs = get("codecs"); !codecs.empty()) {
        // A codecs value given replaces the default list instead of adding to it. Unknown names
        // are reported and skipped, so every bad item is named. Duplicates are dropped while the
        // order is kept: "PCMA, pcmu, PCMA" gives {Pcma, Pcmu}.
        c.codecs.clear();
        for (const auto& item : splitList(codecs)) {
            const auto name = lower(item);
            if (name != "pcmu" && name != "pcma") {
                config.error("codecs", "names an unknown codec (PCMU and PCMA are supported)");
                continue;
            }
            const Codec codec = name == "pcmu" ? Codec::Pcmu : Codec::Pcma;
            if (std::find(c.codecs.begin(), c.codecs.end(), codec) == c.codecs.end()) c.codecs.push_back(codec);
        }
        if (c.codecs.empty()) config.error("codecs", "names no codec");
    }
    if (auto dtmf = get("dtmf"); !dtmf.empty()) {
        // A dtmf value replaces the default bits. rfc2833 is accepted as the same method as
        // rfc4733.
        c.dtmf = 0;
        for (const auto& item : splitList(dtmf)) {
            const auto name = lower(item);
            if (name == "rfc4733" || name == "rfc2833") c.dtmf |= DtmfRfc4733;
            else if (name == "info") c.dtmf |= DtmfInfo;
            else if (name == "inband") c.dtmf |= DtmfInband;
            else config.error("dtmf", "names an unknown method (rfc4733, info, inband)");
        }
    }
    // 0 is allowed here, while the other time-outs start at 1.
    c.rtpTimeoutSec = static_cast<int>(config.takeInt("rtp_timeout", c.rtpTimeoutSec, 0, 3600));
    c.answerTimeoutSec = static_cast<int>(config.takeInt("answer_timeout", c.answerTimeoutSec, 1, 3600));
    if (auto s = get("rtp_ports"); !s.empty()) {
        const auto dash = s.find('-');
        long lo = 0, hi = 0;
        // The low end is 1024..65534 and the high end 1025..65535, and the high end must be
        // greater. "16384-32767" gives 16384 and 32767. A missing dash, a reversed range or equal
        // ends are refused, and the defaults then stay.
        if (dash == std::string::npos || !parseInt(trim(s.substr(0, dash)), 1024, 65534, &lo) ||
            !parseInt(trim(s.substr(dash + 1)), 1025, 65535, &hi) || hi <= lo) {
            config.error("rtp_ports", "must be a port range like 16384-32767");
        } else {
            c.rtpPortMin = static_cast<std::uint16_t>(lo);
            c.rtpPortMax = static_cast<std::uint16_t>(hi);
        }
    }
    c.ringTimeoutSec = static_cast<int>(config.takeInt("ring_timeout", c.ringTimeoutSec, 1, 3600));
    c.callsPerSecond = static_cast<int>(config.takeInt("calls_per_second", c.callsPerSecond, 1, 1000));
    c.callerName = get("caller_name");
    if (!validDisplayName(c.callerName))
        config.error("caller_name", "must be plain text of at most 64 bytes, without quotes, backslashes or line breaks");
    c.callerUser = get("caller_user");
    if (!c.callerUser.empty() && !validUserPart(c.callerUser))
        config.error("caller_user", "must be a number or a user name of letters, digits, + - . and _ (at most 32)");
    c.trustAssertedIdentity = config.takeBool("trust_asserted_identity", false);
    if (auto allow = get("allow"); !allow.empty()) {
        for (const auto& item : splitList(allow)) {
            std::string hostPort;
            AllowList probe;
            // An item with '/' is tried on a throwaway AllowList as a network. Anything else must
            // be a host or address without a port: "pbx:5060" is refused. Accepted items are
            // stored as written.
            const bool network = item.find('/') != std::string::npos;
            if (network ? !probe.add(item) : !normaliseHostPort(item, &hostPort) || hostPort.find(':') != std::string::npos)
                config.error("allow", "names something that is not a host, an IPv4 address or a network like 192.0.2.0/24");
            else
                c.allow.push_back(item);
        }
    }
    c.realm = get("realm");
    // Over UDP the line sees which host sent a challenge and answers only its servers; over
    // a connection it does not, so it answers one named realm only.
    if (c.transport != Transport::Udp && !c.password.empty() && c.realm.empty())
        config.error("realm", "must be given with transport = tcp or tls and a password: only that realm is answered");
    // Any problem reported while reading this section, the transport conflict included, makes the
    // whole line unusable.
    if (config.hasErrors()) return std::nullopt;
    return c;
}

std::string dialUri(const SipLineConfig& config, const std::string& number) {
    std::string n;
    // Keeps digits, '*', '#' and '+', and skips layout and dial-modifier characters. Any other
    // character makes the number undialable: "(021) 555-12#" gives "02155512#", while "12a" gives
    // empty.
    for (char ch : number) {
        if (std::isdigit(static_cast<unsigned char>(ch)) || ch == '*' || ch == '#' || ch == '+')
            n += ch;
        else if (std::string_view(" -().,WwTtPp").find(ch) != std::string_view::npos)
            continue;  // layout characters and modem dial modifiers: nothing to wait for here
        else
            return {};
    }
    // A number made only of layout characters is refused as well.
    if (n.empty()) return {};
    // '#' is not allowed as is in the user part of a SIP URI.
    std::string user;
    for (char ch : n) user += ch == '#' ? std::string("%23") : std::string(1, ch);
    return config.serverUri(user + "@" + config.proxy);
}

}  // namespace rvx::tapi::sip
