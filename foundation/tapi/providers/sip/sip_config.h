// Settings of one SIP line, read from its section of the telephony configuration file.
//
//   [line1]
//   type = sip
//   name = Office PBX          ; line name shown to the operator
//   uri = sip:200@pbx.example  ; our address of record
//   proxy = 192.0.2.10:5060    ; where calls go: dialling N sends INVITE to sip:N@proxy
//   local = 0.0.0.0:5062       ; address and port the line binds
//   registrar = sip:pbx.example ; optional: register the address of record there
//   auth_user = 200            ; optional, default: the user part of uri
//   password = ...             ; optional; the file must then be readable by its owner only
//   codecs = PCMU, PCMA        ; offered in this order
//   dtmf = rfc4733, info       ; how keypad digits are received: rfc4733, info, inband
//   rtp_timeout = 30           ; seconds without far-end RTP that end a call (0: never)
//   answer_timeout = 60        ; seconds an outgoing call may ring before it counts unanswered
//   rtp_ports = 16384-32767    ; local port range for media
//   ring_timeout = 60          ; seconds an incoming call may ring unanswered (then 480)
//   allow = 192.0.2.0/24, pbx  ; hosts and networks that may call (default: proxy, registrar, loopback)
//   realm = pbx.example        ; the only digest realm answered (default: the first the servers use)
//   transport = udp            ; udp, tcp or tls (default: tls when uri, proxy or registrar is sips:)
//   ca_file = /path/ca.pem     ; tls: a certificate authority trusted beside the system's
//   tls_verify = yes           ; tls: check the server's certificate (no: only when asked for)
//   cert_file = /path/line.pem ; tls: the line's own certificate, for servers that ask for one
//   key_file = /path/line.key  ; tls: its private key; the file must be readable by its owner only
//   media_encryption = none    ; none, srtp (when the far end agrees) or srtp-mandatory; tls only
//   channels = 4               ; calls at once over the one registration (line devices "NAME / 1".."NAME / 4")
//   calls_per_second = 2       ; new calls the line starts per second at most (carriers refuse bursts)
//   caller_name = Our office   ; the display name of outgoing calls (default: the line's name)
//   caller_user = 02155512345  ; the user part of their From (default: the user of uri)
//   trust_asserted_identity = no ; yes: also send P-Asserted-Identity, for a trunk that takes it
#pragma once

#include "foundation/tapi/provider.h"
#include "foundation/tapi/providers/line_audio/g711.h"
#include "foundation/tapi/providers/sip/sip_crypto.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rvx::tapi::sip {

enum DtmfMode : unsigned { DtmfRfc4733 = 1, DtmfInfo = 2, DtmfInband = 4 };

enum class Transport { Udp, Tcp, Tls };

// A caller ID a run asks for, over the line's own (the call parameters' CallingPartyID):
// either part may be empty, which keeps the line's.
struct CallerIdOverride {
    std::string name;
    std::string user;
};

// A display name as it stands between the quotes of a header (From, P-Asserted-Identity,
// a registration's To and From): a quote or a backslash escaped as a quoted pair, a control
// character (no quoted pair may carry one) as a blank. caller_name and a run's name never
// hold these; a line's name may.
std::string quotedDisplayName(const std::string& name);

// CallingPartyID text: "Name <user>", "Name <>", "<user>" or "user". Nothing when a part
// would not be safe in a header (see caller_name and caller_user).
std::optional<CallerIdOverride> parseCallingPartyId(const std::string& text);

struct SipLineConfig {
    std::string name;
    std::string uri;        // sip:user@host
    std::string proxy;      // host[:port]
    std::string local;      // ip:port
    std::string registrar;  // empty: no registration
    std::string authUser;
    std::string password;
    std::vector<Codec> codecs{Codec::Pcmu, Codec::Pcma};
    unsigned dtmf = DtmfRfc4733 | DtmfInfo;
    int rtpTimeoutSec = 30;
    int answerTimeoutSec = 60;
    std::uint16_t rtpPortMin = 16384;
    std::uint16_t rtpPortMax = 32767;
    int ringTimeoutSec = 60;
    std::vector<std::string> allow;  // IPv4 addresses, networks (a.b.c.d/n) or host names; empty: default
    std::string realm;               // empty: learnt from the first challenge of the proxy or registrar
    Transport transport = Transport::Udp;
    std::string caFile;    // tls: trusted beside the system's authorities
    std::string certFile;  // tls: the line's own certificate (chain); empty: none
    std::string keyFile;   // tls: the private key of certFile
    bool tlsVerify = true;  // tls: the server's certificate is checked
    MediaEncryption mediaEncryption = MediaEncryption::None;

    // The URI of `host[:port]` for this line's transport: sip:host, sip:host;transport=tls
    // or sip:host;transport=tcp. (A sips: address in the file is taken as TLS; the SIP
    // library asks for TLS by the transport parameter, not by the scheme.)
    std::string serverUri(const std::string& userAtHostPort) const;
    int callsPerSecond = 2;
    std::string callerName;  // empty: the line's name
    std::string callerUser;  // empty: the user of uri
    bool trustAssertedIdentity = false;

    // The From of outgoing calls: display name and address, a run's override first.
    std::string fromName(const CallerIdOverride& run = {}) const {
        return !run.name.empty() ? run.name : callerName.empty() ? name : callerName;
    }
    // fromName as it stands between the quotes of a header (see quotedDisplayName).
    std::string quotedFromName(const CallerIdOverride& run = {}) const;
    std::string fromUri(const CallerIdOverride& run = {}) const;
    // Extra header lines of an outgoing INVITE beyond the capabilities (CR LF ended): the
    // asserted identity when the trunk trusts it, else none.
    std::string assertedIdentityHeader(const CallerIdOverride& run = {}) const;

    // The user part of uri (the Contact user and the default authentication name).
    std::string user() const;
};

// Reads the keys of one [lineN] section. A password is accepted only when the file it
// came from cannot be read by group or others. Problems are reported on `config` (one
// message per problem, never showing the password) and give nothing.
std::optional<SipLineConfig> parseSipLineConfig(LineConfig& config);

// The request URI that dialling `number` calls: sip:number@proxy. Empty for a number that
// holds anything but dial characters.
std::string dialUri(const SipLineConfig& config, const std::string& number);

}  // namespace rvx::tapi::sip
