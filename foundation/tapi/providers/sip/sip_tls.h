// SIP over TLS for one line: the files its configuration names (checked when the line is
// read, each problem named by its key), the TLS context the SIP library makes set up for
// them, and what the handshakes of the line's connections said.
//
// The SIP library reports a connection that failed its handshake only as a closed
// connection, and a request already sent over a connection that the server ends later not
// at all (it waits for its time-out). The verdicts kept here say why: the certificate that
// was refused, a server that asked for a certificate the line does not have, or the alert
// a server ended the connection with.
#pragma once

#include "foundation/tapi/providers/sip/sip_config.h"

#include <functional>
#include <string>

struct ssl_ctx_st;
struct ssl_st;
struct x509_st;
struct evp_pkey_st;

namespace rvx::tapi::sip {

// What a file named for TLS must be: readable, a regular file (a FIFO or device would
// stop the line's start), of at most kMaxTlsFileBytes, holding what the key asks for.
enum class TlsFile { Authorities, Certificate, PrivateKey };
inline constexpr long kMaxTlsFileBytes = 1 << 20;

// Empty when `path` is usable as `kind`; else why not, for the key's error message.
std::string tlsFileProblem(const std::string& path, TlsFile kind);
// Empty when the key in `keyFile` belongs to the certificate in `certFile`.
std::string keyPairProblem(const std::string& certFile, const std::string& keyFile);

// What the line's TLS handshakes told, on the SIP thread.
struct TlsVerdicts {
    // Each is of the last handshake, cleared when the next one starts. They are read
    // (never taken) by every request that failed meanwhile, so a registration and a dial
    // that shared the refused connection both name the reason.
    // Why the server's certificate was refused.
    std::string refusal;
    // The server asked for a client certificate and the line had none to give.
    bool certificateWanted = false;
    // The fatal alert the server sent ("handshake failure", "certificate required").
    std::string alert;

    // Why a request to the `who` ("server", "registrar") over TLS failed, from the
    // verdicts; empty when they say nothing.
    std::string reason(const std::string& who) const;
};

class LineTls {
public:
    // Called (on the SIP thread, from inside the SIP library) when a server ended a
    // connection with a fatal alert: requests sent over it will get no answer.
    using AlertSink = std::function<void()>;

    // Sets up `ctx` as the line's client (and, with cert_file, server) context: the
    // server's certificate checked against the system's authorities and ca_file, for
    // `verifyHost` (a name or an IPv4 address); the line's own certificate when given.
    // On failure the configuration key at fault and why.
    struct Problem {
        std::string key;
        std::string text;
    };
    Problem configure(struct ssl_ctx_st* ctx, const SipLineConfig& config, const std::string& verifyHost,
                      AlertSink alert);

    TlsVerdicts& verdicts() { return verdicts_; }

    LineTls() = default;
    ~LineTls();
    LineTls(const LineTls&) = delete;
    LineTls& operator=(const LineTls&) = delete;

private:
    // A connection a server opens to the line (to bring a request of a call, a BYE) is
    // answered with cert_file's certificate, or without one with a certificate the line
    // makes for itself at each start (servers that check it need cert_file). As a client
    // the line gives only cert_file's.
    static int chooseCertificate(struct ssl_st* ssl, void* arg);
    bool makeOwnCertificate();

    TlsVerdicts verdicts_;
    AlertSink alert_;
    struct x509_st* ownCertificate_ = nullptr;
    struct evp_pkey_st* ownKey_ = nullptr;
};

}  // namespace rvx::tapi::sip
