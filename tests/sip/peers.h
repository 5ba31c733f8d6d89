// Test peers for the SIP line: real SIP programs (sipp, baresip) started on loopback with
// their own ports and their own temporary folders, and the small helpers around them.
#pragma once

#include "foundation/tapi/providers/sip/sip_config.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "real_time.h"
#include "wave_files.h"

namespace rvx::test::sip {

// Full path of a program on PATH, or empty.
std::string findProgram(const std::string& name);

// A loopback port that is free for both UDP and TCP right now, from a band of ports that
// neither the kernel nor the tests' RTP ranges hand out by themselves.
std::uint16_t freePort();

// A UDP socket bound to a free port of `ip` (a loopback address); the port in `port`.
int boundUdpSocket(const std::string& ip, std::uint16_t& port);

class PeerProcess;
// Waits until `port` is taken (the peer listens), false when the peer ended first or
// took more than 20 s.
bool waitUntilBound(PeerProcess& process, std::uint16_t port, int type);

// What a running process has used so far, from /proc: user + system CPU seconds, and its
// peak resident memory in KiB (0 when it has gone).
double processCpuSeconds(int pid);
long processPeakRssKiB(int pid);

// A folder that is removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A child process with its output in <dir>/<name>.log. Killed if still running when
// destroyed.
class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool start(const std::vector<std::string>& argv, const std::filesystem::path& dir,
               const std::map<std::string, std::string>& env = {});
    // The exit code, or nothing when it did not end within `timeout` (it is killed then).
    std::optional<int> wait(std::chrono::milliseconds timeout);
    int pid() const { return pid_; }
    // Asks it to end (SIGTERM to its process group), then waits as wait() does.
    std::optional<int> stop(std::chrono::milliseconds timeout);
    // Whether it has ended (without reaping it).
    bool ended() const;
    // The start and the end of its log, for failure messages.
    std::string logTail() const;

private:
    int pid_ = -1;
    int pidfd_ = -1;
    std::filesystem::path log_;
};

// sipp playing one scenario of tests/sip/scenarios once.
struct Sipp {
    static std::string program() { return findProgram("sipp"); }
    // As the called party (UAS) on its own port.
    bool startServer(const std::string& scenario, const std::vector<std::string>& extra = {});
    // The same on a given port (a later sipp taking over from one that has ended).
    bool startServerOn(std::uint16_t port, const std::string& scenario, const std::vector<std::string>& extra = {});
    // As a caller of target (ip:port).
    bool startClient(const std::string& scenario, const std::string& target, const std::vector<std::string>& extra = {});

    TempDir dir;
    std::uint16_t port = 0;
    // Calls it takes (or places) before it ends, and how long it may run in all.
    int calls = 1;
    int seconds = 40;
    PeerProcess process;
};

// baresip answering every call by itself, decoding what it hears into a wave file, and
// optionally playing a wave file into the call.
struct Baresip {
    static std::string program() { return findProgram("baresip"); }
    // Listens on its own port for calls to sip:100@127.0.0.1; quits after `seconds`.
    bool start(int seconds, const std::string& playFile = {});
    // Calls `target` (a SIP URI), plays `playFile` into the call and hangs up at its end;
    // quits after `seconds`.
    bool startCaller(const std::string& target, const std::string& playFile, int seconds);
    // The decoded far-end audio of the last call, once baresip has ended.
    std::filesystem::path recording() const;

    // Sends a command of its menu ("sndcode" with "5" presses the key 5 in the call) over
    // its control port; false when it could not be handed over.
    bool command(const std::string& name, const std::string& params);

    TempDir dir;
    std::uint16_t port = 0;
    // Listen on this port instead of a free one (0: any free port).
    std::uint16_t fixedPort = 0;
    // SIP over TLS as well, on port + 1, with this certificate and its key in one file.
    std::filesystem::path tlsCertificate;
    // Media encryption of its account ("srtp", "srtp-mand"; empty: plain RTP).
    std::string mediaEncryption;
    PeerProcess process;

private:
    std::uint16_t controlPort_ = 0;
    bool launch(const std::vector<std::string>& extraArgs, const std::string& source, int seconds, bool record);
};

// A scripted SIP or RTP peer: one UDP socket on a loopback address of its own choosing
// (127.0.0.1, 127.0.0.2, ...), sending whole datagrams and reading them back with a
// deadline. In texts it sends, $IP and $PORT become its own address and port.
class ScriptedPeer {
public:
    explicit ScriptedPeer(const std::string& ip = "127.0.0.1");
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    const std::string& ip() const { return ip_; }
    std::uint16_t port() const { return port_; }
    // Sends to `ip`:`port`; returns the text as sent.
    std::string send(std::uint16_t port, const std::string& text, const std::string& ip = "127.0.0.1");
    void sendBytes(std::uint16_t port, const void* data, std::size_t size, const std::string& ip = "127.0.0.1");
    // The next datagram within `timeoutMs`, or nothing.
    std::optional<std::string> receive(int timeoutMs);
    // The next datagram whose first line starts with `start` (others are skipped), or nothing.
    std::optional<std::string> expect(const std::string& start, int timeoutMs);
    // Where the last datagram came from.
    std::uint16_t lastSourcePort() const { return lastPort_; }

private:
    std::string ip_;
    std::uint16_t port_ = 0;
    std::uint16_t lastPort_ = 0;
    int fd_ = -1;
};

// The value of the first header `name` in a SIP message (case-insensitive), or empty.
std::string headerValue(const std::string& message, const std::string& name);
// The first line of a message.
std::string firstLine(const std::string& message);

// The scenario file's full path.
std::string scenario(const std::string& name);
// Where the sip-tester package keeps its RFC 4733 captures (dtmf_2833_1.pcap ...).
std::string dtmfCapture(char key);

// A SIP line configuration on loopback calling `peerPort`.
tapi::sip::SipLineConfig loopbackLine(std::uint16_t peerPort);

// 8 kHz 16-bit mono wave files (writeWave comes from the test support).
std::vector<std::int16_t> readWave(const std::filesystem::path& file);

// A test message: a rising tone sweep whose every offset looks different (sharp
// cross-correlation peak).
std::vector<std::int16_t> sweep(std::size_t samples);

// The best normalised cross-correlation of `played` somewhere inside `heard` (0..1), and
// the offset where it is.
double bestCorrelation(const std::vector<std::int16_t>& played, const std::vector<std::int16_t>& heard,
                       std::size_t* offset = nullptr);
// `seconds` of silence with the key 1 as an in-band tone pair (200 ms) starting at `atSecond`.
std::vector<std::int16_t> keyOneInBand(double atSecond, int seconds);

// Number of samples from the first to the last sample louder than `threshold`.
std::size_t audibleLength(const std::vector<std::int16_t>& samples, int threshold);

}  // namespace rvx::test::sip
