// A SIP server for tests: Kamailio started on a free loopback port from the configuration
// template tests/sip/kamailio.cfg.in, with its own folder, killed when the test ends or
// when its time limit runs out (whichever comes first), so a crashed test leaves nothing
// running.
//
// What it does: REGISTER for one user with digest authentication (bindings in memory);
// INVITE with proxy authentication of the same user, then by the first digit of the
// called number either relayed to a peer on a loopback port or refused by the server
// itself with a status of the test's choosing; other numbers go to the user registered
// under them, and get 404 when there is none. It speaks SIP over UDP, or over TLS with a
// certificate of the test's making.
#pragma once

#include "peers.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace rvx::test::sip {

class Kamailio {
public:
    struct Options {
        std::string user = "rovanix";
        std::string password = "test-secret-7";
        // First digit of the called number -> loopback port of the peer that takes the call.
        std::map<char, std::uint16_t> relayTo;
        // First digit of the called number -> status the server answers itself (403, 503...).
        std::map<char, int> refuseWith;
        int children = 2;
        // The port to listen on; 0: a free one (a restarted server passes its old one).
        std::uint16_t port = 0;
        std::chrono::seconds limit{180};
        // SIP over TLS with this certificate and key instead of UDP; calls go on to the
        // peers of relayTo over TLS as well (without checking their certificates).
        std::filesystem::path tlsCertificate, tlsKey;
        // A textops subst expression ("/re/replacement/flags") applied to the body of the
        // answers (2xx with SDP) relayed back from the peers of relayTo: a far end whose
        // answer is damaged on the way.
        std::string answerRewrite;
    };

    static std::string program();
    // Kamailio's TLS module is there: Debian kamailio-tls-modules.
    static bool hasTls();

    // Writes the configuration, starts the server and waits until it answers OPTIONS (over
    // UDP) or holds its port (TLS).
    // False (with the reason in error()) when it did not come up.
    bool start(const Options& options);
    // Stops the server; true when it ended by itself on the signal.
    bool stop();
    // Freezes every process of the server (SIGSTOP), or lets them go on (SIGCONT); a server
    // that stopped answering without going away.
    void freeze(bool frozen);
    // Ends every process of the server at once (SIGKILL), as a crash would.
    void kill();

    std::uint16_t port() const { return port_; }
    // "127.0.0.1:<port>"
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::string& error() const { return error_; }
    std::string logTail() const { return process_.logTail(); }

    ~Kamailio();

private:
    TempDir dir_;
    PeerProcess process_;
    std::uint16_t port_ = 0;
    std::string error_;
};

}  // namespace rvx::test::sip
