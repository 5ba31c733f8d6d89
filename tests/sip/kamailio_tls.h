// TLS test peers: a certificate authority and server certificates made with openssl for
// one test, and Kamailio on loopback as a registrar and proxy that speaks SIP over TLS.
#pragma once

#include "kamailio.h"
#include "peers.h"

#include <filesystem>
#include <string>

namespace rvx::test::sip {

// A test CA in its own folder and the server certificates it signs.
class TestCertificates {
public:
    // Makes the CA key and certificate (ca.crt); false when openssl failed.
    bool makeAuthority();
    // A server certificate and key named `name` (<name>.crt, <name>.key), for the subject
    // alternative names `san` ("IP:127.0.0.1,DNS:localhost"), valid between two times
    // given as YYYYMMDDHHMMSSZ. Signed by this CA, or self-signed when `selfSigned`.
    bool makeServer(const std::string& name, const std::string& san, const std::string& notBefore,
                    const std::string& notAfter, bool selfSigned = false);
    std::filesystem::path authority() const { return dir.path() / "ca.crt"; }
    std::filesystem::path certificate(const std::string& name) const { return dir.path() / (name + ".crt"); }
    std::filesystem::path key(const std::string& name) const { return dir.path() / (name + ".key"); }
    std::string lastLog;  // openssl's output when a step failed

    TempDir dir;

private:
    bool run(const std::vector<std::string>& args);
};

// Kamailio listening for SIP over TLS on a loopback port (the UDP test server of
// kamailio.h has no TLS; this one has its own short configuration): REGISTER with digest
// authentication (any user, one password, realm = the To domain) into an in-memory
// location table, and INVITEs relayed to registered users (404 for others).
struct TlsKamailio {
    ~TlsKamailio() { process.stop(std::chrono::seconds(5)); }
    // Kamailio's TLS module is there: Debian kamailio-tls-modules.
    static bool hasTls();
    bool startTls(const std::filesystem::path& certificate, const std::filesystem::path& key,
                  const std::string& password);

    TempDir dir;
    std::uint16_t port = 0;
    PeerProcess process;
};

}  // namespace rvx::test::sip
