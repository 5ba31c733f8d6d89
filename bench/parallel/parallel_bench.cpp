// rovanix-run over the N channels of one SIP line, registered with Kamailio on loopback,
// which passes every call on to a sipp that answers with its media pointed at a packet
// receiver in this program. Every call plays a 20 s start message once and is hung up
// after the 2 s wait for a key that never comes (no retries), so a call holds its channel
// for about 22 s plus the 3 s decision. For each N, members = N x calls per channel:
//
//   calls per hour      calls made / wall time of the whole program (start to exit), and
//                       its ratio to N times the one-channel figure (N = 1 runs first);
//   RTP spacing         per stream, |arrival gap - 20 ms| between consecutive packets, from
//                       the kernel's receive timestamps; p50, p99 and max over all streams;
//                       gaps over 200 ms counted apart as pauses (a stall would show there);
//   CPU per call-minute user + system time of the whole program / minutes of media sent
//                       (its start included; the difference between two rows leaves it out);
//   memory              the program's peak RSS, and its growth per channel over N = 1.
// Then baresip plays the same message into the same kind of peer (one call, direct), for
// its CPU per call-minute. The load average is printed with every row.
//
// Options for a harder run: --busy N keeps N processes spinning beside each run (a loaded
// machine); --server pause|kill freezes Kamailio (SIGSTOP) for --pause seconds, or kills it
// and starts it again on its port, --event-at seconds after the program started. Each row
// then also lists the outcomes of the report, so an attempt that ended dishonestly shows.
//
//   bench_parallel [--channels 1,5,10,20,30] [--calls 4] [--seconds 20] [--rate 10]
//                  [--busy 0] [--server none|pause|kill] [--event-at 40] [--pause 20]
//                  [--keep DIR]   (keeps each run's folder: log, report, telephony.ini)
#include "group_data.h"
#include "kamailio.h"
#include "peers.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace rvx::test::sip;
using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<int> channels{1, 5, 10, 20, 30};
    int callsPerChannel = 4;
    int messageSeconds = 20;
    int rate = 10;  // calls_per_second of the line
    int busy = 0;   // spinning processes beside each run
    std::string server = "none";  // what happens to the server during the run
    int eventAt = 40;
    int pauseSeconds = 20;
    std::string keep;
};

// Processes that use a core each until they are dropped.
class BusyProcesses {
public:
    explicit BusyProcesses(int n) {
        for (int i = 0; i < n; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyProcesses() {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

private:
    std::vector<pid_t> pids_;
};

// Receives the RTP packets of every call on one socket and notes, per stream (the sender's
// port and SSRC: a later call may get the port of an earlier one), the kernel's receive
// time and the sequence number of each packet.
class RtpReceiver {
public:
    struct Packet {
        std::int64_t ns;
        std::uint16_t seq;
    };

    RtpReceiver() {
        fd_ = boundUdpSocket("127.0.0.1", port);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        const int size = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        thread_ = std::thread([this] { run(); });
    }
    ~RtpReceiver() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    using Streams = std::map<std::pair<std::uint16_t, std::uint32_t>, std::vector<Packet>>;
    Streams streams() {
        std::lock_guard l(m_);
        return streams_;
    }
    std::uint16_t port = 0;

private:
    void run() {
        // Above the senders where the system allows it; the timestamps come from the kernel
        // in any case, so the receiver's own wake-ups do not count.
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 20;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        char buf[2048];
        char control[256];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            sockaddr_in from{};
            iovec iov{buf, sizeof buf};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const auto n = ::recvmsg(fd_, &msg, 0);
            if (n < 12 || (static_cast<unsigned char>(buf[0]) >> 6) != 2) continue;
            std::int64_t ns = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec t{};
                    std::memcpy(&t, CMSG_DATA(c), sizeof t);
                    ns = std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
                }
            const auto seq = static_cast<std::uint16_t>((static_cast<unsigned char>(buf[2]) << 8) |
                                                        static_cast<unsigned char>(buf[3]));
            std::uint32_t ssrc = 0;
            std::memcpy(&ssrc, buf + 8, 4);
            std::lock_guard l(m_);
            streams_[{ntohs(from.sin_port), ntohl(ssrc)}].push_back({ns, seq});
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    Streams streams_;
    std::thread thread_;
};

struct Spacing {
    std::size_t packets = 0, streams = 0, pauses = 0, lost = 0;
    double p50 = 0, p99 = 0, max = 0;  // microseconds
};

Spacing spacingOf(const RtpReceiver::Streams& streams) {
    Spacing s;
    std::vector<double> dev;
    for (const auto& [stream, packets] : streams) {
        ++s.streams;
        s.packets += packets.size();
        for (std::size_t i = 1; i < packets.size(); ++i) {
            const auto step = static_cast<std::uint16_t>(packets[i].seq - packets[i - 1].seq);
            if (step != 1) {
                s.lost += step == 0 ? 0 : step - 1u;
                continue;
            }
            const double gapUs = static_cast<double>(packets[i].ns - packets[i - 1].ns) / 1000.0;
            if (gapUs > 200'000) {
                ++s.pauses;
                continue;
            }
            dev.push_back(std::abs(gapUs - 20'000.0));
        }
    }
    if (dev.empty()) return s;
    std::sort(dev.begin(), dev.end());
    auto pct = [&](double p) { return dev[std::min(dev.size() - 1, static_cast<std::size_t>(p * dev.size()))]; };
    s.p50 = pct(0.50);
    s.p99 = pct(0.99);
    s.max = dev.back();
    return s;
}

std::string loadAverage() {
    double l[3] = {0, 0, 0};
    getloadavg(l, 3);
    char b[64];
    std::snprintf(b, sizeof b, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return b;
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RunFigures {
    int channels = 0;
    std::size_t calls = 0, unexpected = 0;
    std::map<std::string, int> outcomes;  // outcome -> attempts
    int exitStatus = -1;
    double wallSeconds = 0, cpuSeconds = 0;
    long maxRssKiB = 0;
    Spacing spacing;
    std::string loadBefore, loadAfter;
};

// One run of rovanix-run over `n` channels; false (with the reason printed) when it could not run.
bool runChannels(const Options& o, int n, RunFigures& f) {
    f.channels = n;
    const int members = n * o.callsPerChannel;
    RtpReceiver receiver;
    Sipp sipp;
    sipp.calls = members;
    // Its life covers the calls and the pace: at 1 call a second, 200 channels take 200 s
    // just to start.
    sipp.seconds = o.callsPerChannel * (o.messageSeconds + 15) + members / std::max(o.rate, 1) + 120;
    if (!sipp.startServer("bench_uas", {"-key", "rtp_sink", std::to_string(receiver.port), "-key", "media_attribute", "ptime:20"})) {
        std::fprintf(stderr, "sipp did not start\n");
        return false;
    }
    Kamailio server;
    Kamailio::Options ko;
    ko.relayTo = {{'1', sipp.port}};
    ko.limit = std::chrono::seconds(sipp.seconds + 60);
    if (!server.start(ko)) {
        std::fprintf(stderr, "kamailio: %s\n", server.error().c_str());
        return false;
    }

    TempDir dir;
    const fs::path base = dir.path();
    fs::copy_file(RVX_DELIVERED_DATABASE, base / "Rvx.dll");
    fs::permissions(base / "Rvx.dll", fs::perms::owner_read | fs::perms::owner_write);
    std::vector<rvx::test::MemberData> list;
    for (int i = 0; i < members; ++i) list.push_back({std::to_string(10000 + i), ""});
    rvx::test::addGroup(QString::fromStdString((base / "Rvx.dll").string()), 1, "Bench", list);
    rvx::test::writeWave(base / "First.wav", sweep(std::size_t(o.messageSeconds) * 8000));
    rvx::test::writeWave(base / "Orginal.wav", sweep(8000));
    {
        std::ofstream ini(base / "telephony.ini");
        ini << "[line1]\ntype = sip\nname = Trunk\nuri = sip:" << ko.user << "@127.0.0.1\n"
            << "proxy = " << server.address() << "\nregistrar = sip:" << server.address() << "\n"
            << "local = 127.0.0.1:" << freePort() << "\npassword = " << ko.password << "\n"
            << "rtp_ports = 30000-39998\nchannels = " << n << "\ncalls_per_second = " << o.rate << "\n";
    }
    ::chmod((base / "telephony.ini").c_str(), 0600);

    const std::string program = RVX_RUN_PROGRAM;
    std::vector<std::string> args = {program, "--program-dir", base.string() + "/", "--group", "Bench",
                                      "--lines", "all", "--replays", "1", "--no-retry",
                                      "--log", (base / "run.txt").string(), "--report", (base / "calls.csv").string()};
    std::vector<std::string> env = {"RVX_TELEPHONY_CONFIG=" + (base / "telephony.ini").string(),
                                    "XDG_CONFIG_HOME=" + (base / "config").string()};
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("RVX_TELEPHONY_CONFIG=", 0) != 0 && v.rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(v);
    }
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (base / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (base / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    BusyProcesses busy(o.busy);
    f.loadBefore = loadAverage();
    const auto start = Clock::now();
    // The server's trouble, on a thread of its own while the program runs.
    std::atomic<bool> over{false};
    std::thread trouble([&] {
        if (o.server == "none") return;
        const auto at = start + std::chrono::seconds(o.eventAt);
        while (!over && Clock::now() < at) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (over) return;
        if (o.server == "pause") {
            server.freeze(true);
            std::this_thread::sleep_for(std::chrono::seconds(o.pauseSeconds));
            server.freeze(false);
        } else {
            server.kill();
            Kamailio::Options again = ko;
            again.port = server.port();
            if (!server.start(again)) std::fprintf(stderr, "kamailio did not start again: %s\n", server.error().c_str());
        }
    });
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "rovanix-run did not start\n");
        return false;
    }
    int status = 0;
    rusage use{};
    ::wait4(pid, &status, 0, &use);
    f.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    over = true;
    trouble.join();
    f.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    f.loadAfter = loadAverage();
    f.cpuSeconds = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                   static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    f.maxRssKiB = use.ru_maxrss;
    // The last packets are still on their way when the program ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    f.spacing = spacingOf(receiver.streams());

    std::istringstream rows(readAll(base / "calls.csv"));
    std::string row;
    std::getline(rows, row);  // header
    while (std::getline(rows, row)) {
        if (row.empty() || row == "\r") continue;
        ++f.calls;
        if (row.find(",no-answer,") == std::string::npos) ++f.unexpected;
        // The outcome is the 7th column; the group and line names hold no comma here.
        std::istringstream cells(row);
        std::string cell;
        for (int i = 0; i < 7 && std::getline(cells, cell, ','); ++i) {
        }
        ++f.outcomes[cell];
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || f.calls != std::size_t(members))
        std::fprintf(stderr, "N=%d: exit status %d, %zu of %d calls\n%s\n", n, status, f.calls, members,
                     readAll(base / "stderr.txt").c_str());
    if (!o.keep.empty()) {
        const fs::path to = fs::path(o.keep) / ("channels-" + std::to_string(n));
        fs::create_directories(to);
        for (const char* name : {"run.txt", "calls.csv", "telephony.ini", "stderr.txt"})
            if (fs::exists(base / name)) fs::copy_file(base / name, to / name, fs::copy_options::overwrite_existing);
    }
    server.stop();
    sipp.process.wait(std::chrono::seconds(10));
    return true;
}

// baresip playing the same message into the same kind of peer, directly: CPU of its whole
// process (sampled until it ends) per minute of media it sent.
void runBaresip(const Options& o) {
    if (Baresip::program().empty()) {
        std::printf("baresip: not installed\n");
        return;
    }
    RtpReceiver receiver;
    Sipp sipp;
    sipp.seconds = o.messageSeconds + 60;
    if (!sipp.startServer("bench_uas", {"-key", "rtp_sink", std::to_string(receiver.port), "-key", "media_attribute", "ptime:20"})) return;
    Baresip caller;
    const auto file = caller.dir.path() / "message.wav";
    rvx::test::writeWave(file, sweep(std::size_t(o.messageSeconds) * 8000));
    const std::string before = loadAverage();
    caller.startCaller("sip:100@127.0.0.1:" + std::to_string(sipp.port), file.string(), o.messageSeconds + 8);
    const int pid = caller.process.pid();
    double cpu = 0;
    long rss = 0;
    while (!caller.process.ended()) {
        // The last sample before it ends: its whole life.
        if (const double c = processCpuSeconds(pid); c > 0) cpu = c;
        if (const long r = processPeakRssKiB(pid); r > 0) rss = r;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    caller.process.wait(std::chrono::seconds(5));
    sipp.process.stop(std::chrono::seconds(5));
    const Spacing s = spacingOf(receiver.streams());
    const double minutes = static_cast<double>(s.packets) * 0.02 / 60.0;
    std::printf("baresip, 1 call: %zu packets, spacing p50 %.0f us p99 %.0f us max %.0f us, CPU %.3f s = %.3f s per "
                "call-minute, peak RSS %ld KiB, load %s\n",
                s.packets, s.p50, s.p99, s.max, cpu, minutes > 0 ? cpu / minutes : 0.0, rss, before.c_str());
}

std::vector<int> listOf(const std::string& text) {
    std::vector<int> out;
    std::istringstream in(text);
    for (std::string v; std::getline(in, v, ',');) out.push_back(std::atoi(v.c_str()));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--channels") o.channels = listOf(value);
        else if (name == "--calls") o.callsPerChannel = std::atoi(value.c_str());
        else if (name == "--seconds") o.messageSeconds = std::atoi(value.c_str());
        else if (name == "--rate") o.rate = std::atoi(value.c_str());
        else if (name == "--keep") o.keep = value;
        else if (name == "--busy") o.busy = std::atoi(value.c_str());
        else if (name == "--server") o.server = value;
        else if (name == "--event-at") o.eventAt = std::atoi(value.c_str());
        else if (name == "--pause") o.pauseSeconds = std::atoi(value.c_str());
        else {
            std::fprintf(stderr, "unknown option %s\n", name.c_str());
            return 2;
        }
    }
    if (Sipp::program().empty() || Kamailio::program().empty()) {
        std::fprintf(stderr, "sipp and kamailio are needed (Debian packages sip-tester, kamailio)\n");
        return 1;
    }
    std::printf("%d calls per channel, %d s message played once, no retries, calls_per_second = %d, "
                "%d busy processes, server %s\n",
                o.callsPerChannel, o.messageSeconds, o.rate, o.busy, o.server.c_str());
    std::printf("%3s %5s %3s %8s %9s %6s %8s %8s %8s %6s %5s %7s %8s %9s %8s %9s  %s\n", "N", "calls", "bad",
                "wall_s", "calls/h", "x1line", "p50_us", "p99_us", "max_us", "pause", "lost", "cpu_s", "call_min",
                "cpu_s/min", "rss_MiB", "KiB/chan", "load before -> after");
    double oneLinePerHour = 0;
    long oneLineRss = 0;
    for (const int n : o.channels) {
        RunFigures f;
        if (!runChannels(o, n, f)) return 1;
        const double perHour = static_cast<double>(f.calls) / f.wallSeconds * 3600.0;
        if (n == 1) {
            oneLinePerHour = perHour;
            oneLineRss = f.maxRssKiB;
        }
        const double minutes = static_cast<double>(f.spacing.packets) * 0.02 / 60.0;
        std::printf("%3d %5zu %3zu %8.1f %9.0f %6.3f %8.0f %8.0f %8.0f %6zu %5zu %7.2f %8.2f %9.3f %8.1f %9.0f  %s -> %s\n",
                    n, f.calls, f.unexpected, f.wallSeconds, perHour,
                    oneLinePerHour > 0 ? perHour / (n * oneLinePerHour) : 0.0, f.spacing.p50, f.spacing.p99,
                    f.spacing.max, f.spacing.pauses, f.spacing.lost, f.cpuSeconds, minutes,
                    minutes > 0 ? f.cpuSeconds / minutes : 0.0,
                    static_cast<double>(f.maxRssKiB) / 1024.0,
                    n > 1 && oneLineRss > 0 ? static_cast<double>(f.maxRssKiB - oneLineRss) / (n - 1) : 0.0,
                    f.loadBefore.c_str(), f.loadAfter.c_str());
        std::printf("    exit status %d; outcomes:", f.exitStatus);
        for (const auto& [name, count] : f.outcomes) std::printf(" %s %d", name.c_str(), count);
        std::printf("\n");
        std::fflush(stdout);
    }
    runBaresip(o);
    return 0;
}
