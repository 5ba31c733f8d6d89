// A running SIP line on loopback takes each input as one datagram, the way a hostile peer
// would send it: the transport filter, the request guard, the session layer's handlers,
// offers and answers, INFO digits. Each input comes from a loopback address of its own (so
// that the per-host rate limit does not hide the code behind it) and is followed by an
// OPTIONS from the same address whose answer shows that the line has handled both.
#include "foundation/tapi/providers/line_audio/line_audio.h"
#include "foundation/tapi/providers/sip/sip_agent.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace rvx::tapi;
using namespace rvx::tapi::sip;

namespace {

struct Line {
    std::uint16_t port = 0;
    std::shared_ptr<LineAudio> audio;
    std::unique_ptr<SipAgent> agent;
    std::uint32_t next = 0;

    Line() {
        // A free port: bind, read it back, let go.
        const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        ::close(probe);
        SipLineConfig c;
        c.name = "fuzzed line";
        c.uri = "sip:rovanix@127.0.0.1";
        c.proxy = "127.0.0.1:9";
        c.local = "127.0.0.1:" + std::to_string(port);
        c.authUser = "rovanix";
        c.rtpPortMin = 40000;
        c.rtpPortMax = 40998;
        c.ringTimeoutSec = 1;
        c.rtpTimeoutSec = 1;
        audio = std::make_shared<LineAudio>(c.name);
        // Offered calls are answered at once, so that in-dialog requests find a dialog.
        agent = std::make_unique<SipAgent>(c, audio, [this](AgentEvent ev) {
            if (ev.kind == AgentEvent::Kind::State && ev.phase == CallPhase::Offering) agent->answer(ev.call);
            else if (ev.kind == AgentEvent::Kind::State && ev.phase == CallPhase::Disconnected) agent->drop(ev.call);
        });
        std::string error;
        if (!agent->start(&error)) {
            std::fprintf(stderr, "the line did not start: %s\n", error.c_str());
            std::abort();
        }
    }
};

// A socket on 127.x.y.z, a new address for each input.
int socketFrom(std::uint32_t n, sockaddr_in* self) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7f000000u | (2 + n % 0xfffffdu));
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *self = a;
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Line line;
    sockaddr_in self{};
    const int fd = socketFrom(line.next++, &self);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(line.port);
    ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    char host[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &self.sin_addr, host, sizeof host);
    const std::string token = "barrier-" + std::to_string(line.next);
    const std::string barrier = std::string("OPTIONS sip:rovanix@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP ") + host + ":" +
                                std::to_string(ntohs(self.sin_port)) + ";branch=z9hG4bK" + token +
                                "\r\nFrom: <sip:f@" + host + ">;tag=f\r\nTo: <sip:rovanix@127.0.0.1>\r\nCall-ID: " +
                                token + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    ::sendto(fd, barrier.data(), barrier.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // Answers to the input come first; the barrier's answer names its Call-ID.
    char buf[65536];
    for (int i = 0; i < 64; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 500) != 1) break;
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0 && std::string(buf, static_cast<std::size_t>(n)).find(token) != std::string::npos) break;
    }
    ::close(fd);
    return 0;
}
