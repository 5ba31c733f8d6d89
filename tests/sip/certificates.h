// A certificate authority and server certificates made with openssl for one test, for
// the peers that speak SIP over TLS.
#pragma once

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

}  // namespace rvx::test::sip
