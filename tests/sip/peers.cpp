/*
 * Starts and supervises real SIP peers on loopback, lets tests script raw UDP exchanges, and reads
 * and analyses 8 kHz audio. Each launcher picks ports with freePort, writes whatever configuration
 * its peer needs into its TempDir, starts it through PeerProcess, and for listeners waits with
 * waitUntilBound until the SIP port is taken. PeerProcess runs each child in a process group of
 * its own, so stop and wait can signal every process the child started. A PeerProcess must be
 * started before wait, stop or ended mean anything, and one wait reaps it for good. freePort's
 * random generator is the only state shared across calls.
 */
#include "peers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment, copied into each child by PeerProcess::start.
extern char** environ;

namespace rvx::test::sip {

namespace fs = std::filesystem;


// Skips past the last ')' because the command name in parentheses may itself hold spaces or
// parentheses. utime and stime are in clock ticks, so with utime 150, stime 50 and 100 ticks per
// second the result is 2.0. A process that has gone leaves the text empty, which gives 0.
double processCpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    if (close == std::string::npos || close + 2 > all.size()) return 0;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // i numbers the fields as /proc/<pid>/stat does: the text after ") " starts with field 3, the
    // state, and fields 14 and 15 are utime and stime.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A line reads like "VmHWM:   1234 kB"; atol skips the blanks and stops at " kB". When the file
// cannot be read, no line matches and 0 is returned.
long processPeakRssKiB(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// With PATH unset it searches /usr/bin and /bin. Empty entries are skipped rather than taken as
// the current folder, and the first executable match wins.
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const fs::path p = fs::path(dir) / name;
        if (!dir.empty() && ::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return {};
}

namespace {
// Only says the port was free at this instant, since the socket is closed again at once. A failed
// bind, including one after a failed socket call, gives false.
bool bindable(int type, std::uint16_t port) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}
}  // namespace

// Ports come from a band that nothing else on the machine hands out by itself: below the
// kernel's ephemeral ports (32768 and up, given to every socket bound to port 0) and below
// the RTP ranges the tests give lines and peers (30000 and up). A port picked from the
// ephemeral range could be taken by any of those between this check and the moment the
// peer binds it; the peer then fails to start, more often the busier the machine.
constexpr std::uint16_t kBandFirst = 20000, kBandLast = 29990;

std::uint16_t freePort() {
    // Seeded once per process; the pid is mixed in so test processes started together draw
    // different ports.
    static std::mt19937 random(static_cast<unsigned>(std::random_device{}()) ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> pick(kBandFirst, kBandLast);
    // kBandLast is 29990, so port + 4 is at most 29994 and stays below the RTP ranges from 30000
    // up. After 500 failed draws the result is 0.
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto port = static_cast<std::uint16_t>(pick(random));
        // Peers also open the next port or two (sipp's media echo, baresip over TCP).
        if (bindable(SOCK_DGRAM, port) && bindable(SOCK_STREAM, port) && bindable(SOCK_DGRAM, port + 2) &&
            bindable(SOCK_DGRAM, port + 4))
            return port;
    }
    return 0;
}

// Polls every 5 ms for up to 20 s. A port that can no longer be bound counts as the peer
// listening, and that test comes before ended(), so a peer that bound and then quit still counts
// as ready.
bool waitUntilBound(PeerProcess& process, std::uint16_t port, int type) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (!bindable(type, port)) return true;
        if (process.ended()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "rvx-sip-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place. On failure path_ stays empty, and the destructor then
    // removes nothing.
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    if (!path_.empty()) fs::remove_all(path_, ec);
}

PeerProcess::~PeerProcess() {
    // A zero timeout finds a live child not ended, so it is killed with its group and reaped.
    if (pid_ > 0) wait(std::chrono::milliseconds(0));
}

bool PeerProcess::start(const std::vector<std::string>& argv, const fs::path& dir,
                        const std::map<std::string, std::string>& env) {
    // argv must not be empty: its first element names both the program and the log file, so
    // ".../baresip" logs to <dir>/baresip.log.
    log_ = dir / (fs::path(argv.front()).filename().string() + ".log");
    std::vector<std::string> envStrings;
    // Variables named in env are dropped here and added back from env below. So {"HOME", x}
    // replaces the parent's HOME rather than adding a second one.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (!env.count(entry.substr(0, eq))) envStrings.push_back(entry);
    }
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // stderr becomes a copy of the log descriptor, so both streams share one file offset and their
    // lines interleave in order.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // The child starts in dir, so relative paths in its arguments resolve there.
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    // A process group of its own: a peer that starts workers (Kamailio) goes with them.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group id of 0 makes the child lead a new group numbered by its own pid, so kill(-pid_)
    // reaches it and everything it started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] must be a path; the launchers pass
    // findProgram's full path.
    const int err = posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) return false;
    pid_ = pid;
    // The pidfd turns readable when the child ends; ended and wait poll it. If pidfd_open fails,
    // pidfd_ is -1.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    return true;
}

std::optional<int> PeerProcess::stop(std::chrono::milliseconds timeout) {
    // A negative pid signals the whole process group.
    if (pid_ > 0) ::kill(-pid_, SIGTERM);
    return wait(timeout);
}

bool PeerProcess::ended() const {
    // Never started or already reaped counts as ended. Without a pidfd a live child always reads
    // as running.
    if (pid_ <= 0) return true;
    pollfd p{pidfd_, POLLIN, 0};
    return pidfd_ >= 0 && ::poll(&p, 1, 0) == 1;
}

std::optional<int> PeerProcess::wait(std::chrono::milliseconds timeout) {
    // A second call after reaping returns nothing.
    if (pid_ <= 0) return std::nullopt;
    bool ended = false;
    if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        ended = ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
    }
    int status = 0;
    // A child still running at the timeout is killed with its group before waitpid, so waitpid
    // cannot block. Without a pidfd this path is always taken.
    if (!ended) ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    ::kill(-pid_, SIGKILL);  // workers it left behind
    // The pid and pidfd are cleared, so the destructor and later calls leave the process alone.
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = -1;
    pidfd_ = -1;
    if (!ended) return std::nullopt;
    // A child ended by a signal gives 128 plus its number: SIGTERM (15) gives 143. A timeout gives
    // nothing even though the child was reaped.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string PeerProcess::logTail() const {
    // A missing log reads as empty. A 10000-byte log keeps bytes 0 to 1999 and 8000 to 9999 around
    // the marker.
    std::ifstream in(log_);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The start (where a sanitizer names the fault) and the end (how it ended).
    return all.size() > 4000 ? all.substr(0, 2000) + "\n[...]\n" + all.substr(all.size() - 2000) : all;
}

// ---- sipp ----

std::string scenario(const std::string& name) {
#ifdef RVX_SIP_SCENARIOS
    // A scenario folder fixed at build time wins. Otherwise RVX_SOURCE_DIR, or else the current
    // folder, is the root of the source tree.
    return (fs::path(RVX_SIP_SCENARIOS) / (name + ".xml")).string();
#else
    const char* src = std::getenv("RVX_SOURCE_DIR");
    return (fs::path(src ? src : ".") / "tests/sip/scenarios" / (name + ".xml")).string();
#endif
}

std::string dtmfCapture(char key) {
    // '*' and '#' become "star" and "pound", any other key stays as is, so '1' gives
    // .../dtmf_2833_1.pcap. Whether the file exists is not checked.
    const std::string name = key == '*' ? "star" : key == '#' ? "pound" : std::string(1, key);
    return "/usr/share/sip-tester/dtmf_2833_" + name + ".pcap";
}

namespace {
std::vector<std::string> sippArgs(const std::string& scen, std::uint16_t port, int calls, int seconds) {
    // The media port is drawn apart from the SIP port passed in.
    const std::uint16_t media = freePort();
    // -m ends sipp after `calls` calls and -timeout limits its whole run, "40s" with the struct's
    // defaults.
    return {Sipp::program(), "-sf", scenario(scen), "-i", "127.0.0.1", "-p", std::to_string(port),
            "-mi", "127.0.0.1", "-mp", std::to_string(media), "-m", std::to_string(calls), "-nostdin",
            "-timeout", std::to_string(seconds) + "s", "-timeout_error", "-trace_err"};
}
}  // namespace

bool Sipp::startServer(const std::string& scen, const std::vector<std::string>& extra) {
    return startServerOn(freePort(), scen, extra);
}

bool Sipp::startServerOn(std::uint16_t onPort, const std::string& scen, const std::vector<std::string>& extra) {
    // port is set before starting, so it is filled in even when the start fails.
    port = onPort;
    auto args = sippArgs(scen, port, calls, seconds);
    args.insert(args.end(), extra.begin(), extra.end());
    // Ready when it listens: what the line sends it from then on is heard.
    return process.start(args, dir.path()) && waitUntilBound(process, port, SOCK_DGRAM);
}

bool Sipp::startClient(const std::string& scen, const std::string& target, const std::vector<std::string>& extra) {
    // No wait for binding here: the client speaks first, and the target goes last, after any extra
    // arguments.
    port = freePort();
    auto args = sippArgs(scen, port, calls, seconds);
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(target);
    return process.start(args, dir.path());
}

// ---- baresip ----

bool Baresip::launch(const std::vector<std::string>& extraArgs, const std::string& source, int seconds, bool record) {
    // fixedPort wins when set. The control port is always a fresh one.
    port = fixedPort ? fixedPort : freePort();
    controlPort_ = freePort();
    const fs::path conf = dir.path() / ".baresip";
    fs::create_directories(conf);
    // snd_path points at rec, and recording() lists it later.
    fs::create_directories(dir.path() / "rec");
    {
        // The streams live in this block so both files are flushed and closed before baresip reads
        // them.
        std::ofstream c(conf / "config");
        c << "poll_method epoll\n"
          << "sip_listen 127.0.0.1:" << port << "\n"
          << "net_interface 127.0.0.1\n"
          // The audio bridge keeps real time without a sound card.
          << "audio_player aubridge,rvx\n"
          << "audio_source " << source << "\n"
          << "audio_alert aubridge,rvxalert\n"
          << "module_path /usr/lib/baresip/modules\n"
          // The media encryption modules come before the accounts that name them.
          << "module g711.so\nmodule aubridge.so\nmodule aufile.so\nmodule srtp.so\nmodule account.so\n"
          << "module menu.so\nmodule ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:" << controlPort_ << "\n"
          << (record ? "module sndfile.so\n" : "")
          << "snd_path " << (dir.path() / "rec").string() << "\n"
          << "rtp_ports 40000-40998\n";
        // The certificate line is written only when one is set.
        if (!tlsCertificate.empty()) c << "sip_certificate " << tlsCertificate.string() << "\n";
        std::ofstream a(conf / "accounts");
        // regint=0 keeps the account from registering, and answermode=auto answers each incoming
        // call. mediaenc is added only when mediaEncryption is set.
        a << "<sip:100@127.0.0.1>;regint=0;answermode=auto"
          << (mediaEncryption.empty() ? "" : ";mediaenc=" + mediaEncryption) << "\n";
    }
    // -t ends baresip after `seconds`; -f points it at the configuration folder written above.
    std::vector<std::string> args{program(), "-f", conf.string(), "-t", std::to_string(seconds)};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // HOME is set to the temporary folder as well. Ready means the SIP UDP port is bound.
    return process.start(args, dir.path(), {{"HOME", dir.path().string()}}) &&
           waitUntilBound(process, port, SOCK_DGRAM);
}

bool Baresip::start(int seconds, const std::string& playFile) {
    // Records every call. The source is the audio bridge, or aufile playing playFile when one is
    // given.
    return launch({}, playFile.empty() ? "aubridge,rvx" : "aufile," + playFile, seconds, true);
}

bool Baresip::startCaller(const std::string& target, const std::string& playFile, int seconds) {
    // Hands baresip the startup command "d" plus the target, and passes record as false, so
    // sndfile is not loaded.
    return launch({"-e", "d" + target}, "aufile," + playFile, seconds, false);
}

bool Baresip::command(const std::string& name, const std::string& params) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(controlPort_);
    bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    // A netstring holding the command as JSON.
    const std::string json = "{\"command\":\"" + name + "\",\"params\":\"" + params + "\",\"token\":\"t\"}";
    // A netstring is length, colon, body, comma: the body
    // {"command":"sndcode","params":"5","token":"t"} is 46 bytes, giving "46:{...},". name and
    // params are inserted unescaped, so they must hold no quote or backslash.
    const std::string text = std::to_string(json.size()) + ":" + json + ",";
    // MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE.
    sent = sent && ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    // Its reply says the command was taken.
    pollfd p{fd, POLLIN, 0};
    // Any readable reply within 3 s counts as success; its content is not read.
    sent = sent && ::poll(&p, 1, 3000) == 1;
    ::close(fd);
    return sent;
}

std::vector<std::int16_t> keyOneInBand(double atSecond, int seconds) {
    // 8000 samples per second; 1600 samples is the 200 ms tone.
    std::vector<std::int16_t> s(static_cast<std::size_t>(8000 * seconds), 0);
    const double pi = std::acos(-1.0);
    // For example, atSecond 1.5 starts the tone at sample 12000. A tone that would run past the
    // end is cut short.
    const auto start = static_cast<std::size_t>(atSecond * 8000);
    for (std::size_t i = 0; i < 1600 && start + i < s.size(); ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        // 697 and 1209 Hz are the DTMF pair for key 1. Each sine has amplitude 7000, so the sum
        // peaks at 14000 and fits in int16.
        s[start + i] = static_cast<std::int16_t>(7000 * (std::sin(2 * pi * 697 * t) + std::sin(2 * pi * 1209 * t)));
    }
    return s;
}

fs::path Baresip::recording() const {
    // Returns the first "-dec.wav" file in directory order, or an empty path when there is none.
    // The listing throws if rec does not exist.
    for (const auto& e : fs::directory_iterator(dir.path() / "rec")) {
        const auto name = e.path().filename().string();
        if (name.size() > 8 && name.substr(name.size() - 8) == "-dec.wav") return e.path();
    }
    return {};
}

tapi::sip::SipLineConfig loopbackLine(std::uint16_t peerPort) {
    tapi::sip::SipLineConfig c;
    c.name = "Test SIP line";
    c.uri = "sip:rovanix@127.0.0.1";
    c.proxy = "127.0.0.1:" + std::to_string(peerPort);
    // A fresh local port is drawn for each call.
    c.local = "127.0.0.1:" + std::to_string(freePort());
    c.authUser = "rovanix";
    // The RTP range starts at 30000, above freePort's band, so the two never collide.
    c.rtpPortMin = 30000;
    c.rtpPortMax = 39998;
    return c;
}

// ---- scripted peers ----

int boundUdpSocket(const std::string& ip, std::uint16_t& port) {
    // Port 0 in the zeroed address lets the kernel choose, and getsockname reads the choice back
    // into `port`. ip must be a dotted IPv4 address.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

ScriptedPeer::ScriptedPeer(const std::string& ip) : ip_(ip) { fd_ = boundUdpSocket(ip, port_); }

ScriptedPeer::~ScriptedPeer() { ::close(fd_); }

void ScriptedPeer::sendBytes(std::uint16_t port, const void* data, std::size_t size, const std::string& ip) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    // Sent from the peer's own socket, so replies come back to port_ and reach receive.
    to.sin_port = htons(port);
    ::sendto(fd_, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

std::string ScriptedPeer::send(std::uint16_t port, const std::string& text, const std::string& ip) {
    std::string out = text;
    for (std::size_t p; (p = out.find("$PORT")) != std::string::npos;) out.replace(p, 5, std::to_string(port_));
    for (std::size_t p; (p = out.find("$IP")) != std::string::npos;) out.replace(p, 3, ip_);
    sendBytes(port, out.data(), out.size(), ip);
    return out;
}

std::optional<std::string> ScriptedPeer::receive(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
    // 64 KiB holds any UDP datagram.
    char buf[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const auto n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    // The sender's port is kept for lastSourcePort.
    lastPort_ = ntohs(from.sin_port);
    return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<std::string> ScriptedPeer::expect(const std::string& start, int timeoutMs) {
    // One deadline covers every datagram read, and each receive gets only the time still left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto m = receive(static_cast<int>(left.count()));
        if (!m) return std::nullopt;
        // The prefix is matched against the whole message, so "SIP/2.0 200" matches "SIP/2.0 200
        // OK". Datagrams that do not match are dropped for good.
        if (m->rfind(start, 0) == 0) return m;
    }
}

std::string headerValue(const std::string& message, const std::string& name) {
    // Matching uses lowercased copies, but the value is cut from the original message, so its case
    // is kept.
    std::string lowerMsg = message, lowerName = name + ":";
    std::transform(lowerMsg.begin(), lowerMsg.end(), lowerMsg.begin(), [](unsigned char c) { return std::tolower(c); });
    std::transform(lowerName.begin(), lowerName.end(), lowerName.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto end = lowerMsg.find("\r\n\r\n");
    // Only lines after the first CRLF and before the blank line are tried, so the start line is
    // never matched. With no blank line, every line is tried. "Call-ID:  abc" looked up as
    // "call-id" gives "abc".
    for (std::size_t p = lowerMsg.find("\r\n"); p != std::string::npos && p < end; p = lowerMsg.find("\r\n", p + 2)) {
        if (lowerMsg.compare(p + 2, lowerName.size(), lowerName) != 0) continue;
        const auto b = message.find_first_not_of(" \t", p + 2 + lowerName.size());
        return message.substr(b, message.find("\r\n", b) - b);
    }
    return {};
}

// A message without CRLF is returned whole.
std::string firstLine(const std::string& message) { return message.substr(0, message.find("\r\n")); }

// ---- wave files and signals ----

std::vector<std::int16_t> readWave(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> out;
    // Skips the 12-byte RIFF header; from there each chunk is a 4-byte id and a 4-byte size.
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + pos + 4, 4);
        if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
            // The data size is clamped to the bytes actually present, and an odd trailing byte is
            // dropped. The format chunk is not checked.
            const std::size_t n = std::min<std::size_t>(size, bytes.size() - pos - 8) / 2;
            out.resize(n);
            std::memcpy(out.data(), bytes.data() + pos + 8, n * 2);
            return out;
        }
        // Chunks are padded to an even length: a 16-byte "fmt " chunk at 12 puts the next chunk at
        // 36. With no data chunk the result is empty.
        pos += 8 + size + (size & 1);
    }
    return out;
}

std::vector<std::int16_t> sweep(std::size_t samples) {
    std::vector<std::int16_t> s(samples);
    double phase = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        // The frequency rises linearly from 300 Hz toward 3300 Hz; with 16000 samples (2 s) it is
        // 1800 Hz at sample 8000.
        const double f = 300.0 + 3000.0 * static_cast<double>(i) / static_cast<double>(samples);
        // The phase is accumulated rather than computed from f times t, so the wave has no jumps
        // as f changes.
        phase += 2 * M_PI * f / 8000.0;
        s[i] = static_cast<std::int16_t>(8000 * std::sin(phase));
    }
    return s;
}

std::size_t audibleLength(const std::vector<std::int16_t>& s, int threshold) {
    std::size_t first = s.size(), last = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::abs(s[i]) > threshold) {
            first = std::min(first, i);
            last = i;
        }
    // Inclusive span: loud samples at 100 and 8099 give 8000. With none loud, first stays above
    // last and the result is 0.
    return first > last ? 0 : last - first + 1;
}

double bestCorrelation(const std::vector<std::int16_t>& played, const std::vector<std::int16_t>& heard,
                       std::size_t* offset) {
    // Returns 0 when there is nothing to match or when heard is shorter than played.
    if (played.empty() || heard.size() < played.size()) return 0;
    // Start the search where the recording first becomes loud.
    std::size_t start = 0;
    while (start < heard.size() && std::abs(heard[start]) <= 500) ++start;
    // Lags are searched within 800 samples (100 ms) of the first sample louder than 500. A first
    // loud sample at 3000 tries lags 2200 to 3800, capped so played still fits inside heard.
    const std::size_t from = start > 800 ? start - 800 : 0;
    const std::size_t to = std::min(heard.size() - played.size(), start + 800);
    double pp = 0;
    for (auto v : played) pp += double(v) * v;
    double best = 0;
    // If heard is all quiet, from can exceed to; no lag is tried and the result is 0.
    for (std::size_t lag = from; lag <= to; ++lag) {
        double ph = 0, hh = 0;
        for (std::size_t i = 0; i < played.size(); ++i) {
            ph += double(played[i]) * heard[lag + i];
            hh += double(heard[lag + i]) * heard[lag + i];
        }
        // The cosine of the two sample vectors. best starts at 0, so negative values never win,
        // and offset is written only when some lag scores above 0.
        const double r = hh > 0 ? ph / std::sqrt(pp * hh) : 0;
        if (r > best) {
            best = r;
            if (offset) *offset = lag;
        }
    }
    return best;
}

}  // namespace rvx::test::sip
