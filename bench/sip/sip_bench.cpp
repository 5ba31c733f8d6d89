// One run, five rows: our SIP line's audio path alone (plain RTP and SRTP), the whole path
// (linetest: the phone component, the voice component playing a wave file into the line's
// wave device, the SIP line), and baresip (plain and SRTP), each playing the same 10 s
// message into a call to sipp, whose SDP points the media at a packet sink in this
// program. Reported per row: the spacing of the RTP packets (deviation from 20 ms: p50,
// p99, max, in microseconds) as three observers see it: the sink as the packets arrive
// (jitter_*), the kernel as they cross the loopback interface (kern_*, tcpdump's
// timestamps; only where tcpdump can capture), and for our line the sender itself just
// before each send (send_*); the CPU time the sender spends per minute of call (for
// linetest and baresip: the whole process); and the load average at the end of the row.
//
//   sip_bench --benchmark_counters_tabular=true
#include "foundation/tapi/providers/line_audio/line_audio.h"
#include "foundation/tapi/providers/sip/rtp_media.h"
#include "foundation/tapi/providers/sip/sip_agent.h"
#include "peers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace rvx::tapi;
using namespace rvx::tapi::sip;
using namespace rvx::test::sip;
using rvx::test::writeWave;

constexpr int kMessageSeconds = 10;
constexpr std::size_t kMessageSamples = kMessageSeconds * 8000;

std::int64_t cpuNs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Receives the RTP packets and notes when each arrived.
class PacketSink {
public:
    PacketSink() {
        fd_ = boundUdpSocket("127.0.0.1", port);
        thread_ = std::thread([this] { run(); });
    }
    ~PacketSink() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::size_t count() {
        std::lock_guard l(m_);
        return arrivals_.size();
    }
    std::vector<std::int64_t> arrivals() {
        std::lock_guard l(m_);
        return arrivals_;
    }
    // The RTP sequence number of each packet, in the order of arrivals().
    std::vector<std::uint16_t> sequence() {
        std::lock_guard l(m_);
        return seqs_;
    }
    std::int64_t threadCpuNs() const { return cpu_.load(); }

    std::uint16_t port = 0;

private:
    void run() {
        // The sink notes arrivals on time, above the senders it measures (where the system
        // allows it), so that its own wake-ups do not count as the senders' jitter.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 20;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        char buf[2048];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) == 1) {
                const auto n = ::recv(fd_, buf, sizeof buf, 0);
                if (n >= 12 && (static_cast<unsigned char>(buf[0]) >> 6) == 2) {
                    std::lock_guard l(m_);
                    arrivals_.push_back(monotonicNs());
                    seqs_.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(buf[2]) << 8 |
                                                               static_cast<unsigned char>(buf[3])));
                }
            }
            cpu_ = cpuNs(CLOCK_THREAD_CPUTIME_ID);
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> cpu_{0};
    std::mutex m_;
    std::vector<std::int64_t> arrivals_;
    std::vector<std::uint16_t> seqs_;
    std::thread thread_;
};

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The kernel's view: tcpdump on the loopback interface writes the packets to the sink with
// their capture timestamps (nanoseconds), read back from the capture file at the end.
class KernelObserver {
public:
    explicit KernelObserver(std::uint16_t port) {
        const std::string tcpdump = findProgram("tcpdump");
        if (tcpdump.empty()) return;
        file_ = dir_.path() / "rtp.pcap";
        if (!process_.start({tcpdump, "-i", "lo", "-n", "-j", "host", "--time-stamp-precision=nano", "--immediate-mode", "-U", "-w",
                             file_.string(), "udp and dst port " + std::to_string(port)},
                            dir_.path()))
            return;
        // Capturing once it says it listens.
        started_ = waitUntil([&] { return process_.logTail().find("listening on") != std::string::npos; },
                             std::chrono::seconds(10));
    }
    // Stops the capture; each packet's timestamp by its RTP sequence number.
    std::map<std::uint16_t, std::int64_t> stop() {
        std::map<std::uint16_t, std::int64_t> out;
        if (!started_) return out;
        ::kill(process_.pid(), SIGINT);
        process_.wait(std::chrono::seconds(10));
        std::ifstream in(file_, std::ios::binary);
        std::uint32_t header[6];
        if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[0] != 0xa1b23c4d) return out;
        // Loopback frames: a 14-byte link header, IPv4 (20 bytes), UDP (8), then RTP.
        constexpr std::size_t kRtp = 14 + 20 + 8;
        std::uint32_t record[4];
        std::vector<unsigned char> frame;
        while (in.read(reinterpret_cast<char*>(record), sizeof record)) {
            frame.resize(record[2]);
            if (!in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()))) break;
            if (frame.size() < kRtp + 12) continue;
            const auto seq = static_cast<std::uint16_t>(frame[kRtp + 2] << 8 | frame[kRtp + 3]);
            out[seq] = std::int64_t{record[0]} * 1'000'000'000 + record[1];
        }
        return out;
    }

private:
    TempDir dir_;
    std::filesystem::path file_;
    PeerProcess process_;
    bool started_ = false;
};

// The packets of one measurement: [first, first + count) of everything each observer saw.
struct Window {
    std::size_t first = 0, count = 0;
};

void spacing(benchmark::State& state, const std::string& prefix, const std::vector<std::int64_t>& times,
             Window w) {
    if (times.size() < w.first + w.count || w.count < 2) return;
    std::vector<double> dev;
    for (std::size_t i = w.first + 1; i < w.first + w.count; ++i)
        dev.push_back(std::abs(static_cast<double>(times[i] - times[i - 1]) / 1000.0 - 20000.0));
    std::sort(dev.begin(), dev.end());
    auto pct = [&](double p) { return dev[std::min(dev.size() - 1, static_cast<std::size_t>(p * dev.size()))]; };
    state.counters[prefix + "_p50_us"] = pct(0.50);
    state.counters[prefix + "_p99_us"] = pct(0.99);
    state.counters[prefix + "_max_us"] = dev.back();
}

// Time the hypervisor ran something else on this machine's processors (steal), all
// processors together, in milliseconds since boot.
double stealMs() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    std::uint64_t v[8] = {};
    in >> cpu;
    for (auto& x : v) in >> x;
    return static_cast<double>(v[7]) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double loadAverage() {
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

void report(benchmark::State& state, PacketSink& sink, Window w, const std::map<std::uint16_t, std::int64_t>& kernel,
            double cpuSeconds, double callSeconds, double steal0) {
    const auto arrivals = sink.arrivals();
    if (arrivals.size() < w.first + w.count || w.count < 2) {
        state.SkipWithError("no RTP packets arrived");
        return;
    }
    state.counters["packets"] = static_cast<double>(w.count);
    spacing(state, "jitter", arrivals, w);
    // The same packets as the kernel saw them, matched by sequence number.
    const auto seqs = sink.sequence();
    std::vector<std::int64_t> kernelTimes;
    for (std::size_t i = w.first; i < w.first + w.count; ++i) {
        const auto k = kernel.find(seqs[i]);
        if (k == kernel.end()) break;
        kernelTimes.push_back(k->second);
    }
    if (kernelTimes.size() == w.count) spacing(state, "kern", kernelTimes, Window{0, w.count});
    state.counters["cpu_s_per_min"] = cpuSeconds / callSeconds * 60.0;
    state.counters["load1"] = loadAverage();
    state.counters["steal_ms"] = stealMs() - steal0;
}

std::string keyedAnswer(bool srtp) {
    // A key for the line's first offered suite; the sink never decrypts, so any key will do.
    return srtp ? "crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd" : "ptime:20";
}

struct Reports : rvx::wave::OutputListener {
    std::atomic<std::uint64_t> total{0};
    void played(std::uint64_t, std::uint64_t t) override { total = t; }
    void failed(std::uint64_t) override {}
};

constexpr std::size_t kMessagePackets = kMessageSamples / 160;

void BM_LinePlaysMessage(benchmark::State& state) {
    if (Sipp::program().empty()) return state.SkipWithError("sipp is not installed");
    const bool srtp = state.range(0) != 0;
    for (auto _ : state) {
        const double steal0 = stealMs();
        PacketSink sink;
        KernelObserver kernel(sink.port);
        Sipp sipp;
        sipp.startServer("bench_uas", {"-key", "rtp_sink", std::to_string(sink.port), "-key", "media_attribute",
                                       keyedAnswer(srtp)});
        std::mutex sendsMutex;
        std::vector<std::int64_t> sends;
        RtpMedia::setSendRecorder([&](std::int64_t ns) {
            std::lock_guard l(sendsMutex);
            sends.push_back(ns);
        });
        auto audio = std::make_shared<LineAudio>("bench");
        std::mutex m;
        std::condition_variable cv;
        bool connected = false;
        // The signalling is UDP here: the bench takes the keys in the clear on loopback.
        auto line = loopbackLine(sipp.port);
        if (srtp) line.mediaEncryption = MediaEncryption::Srtp;
        SipAgent agent(line, audio, [&](AgentEvent ev) {
            std::lock_guard l(m);
            if (ev.kind == AgentEvent::Kind::State && ev.phase == CallPhase::Connected) connected = true;
            cv.notify_all();
        });
        std::string error;
        if (!agent.start(&error)) return state.SkipWithError(error.c_str());
        const auto call = agent.newCallId();
        agent.makeCall(call, "sip:100@127.0.0.1:" + std::to_string(sipp.port));
        {
            std::unique_lock l(m);
            if (!cv.wait_for(l, std::chrono::seconds(20), [&] { return connected; }))
                return state.SkipWithError("the call was not answered");
        }
        const auto message = sweep(kMessageSamples);
        auto reports = std::make_shared<Reports>();
        std::unique_ptr<rvx::wave::OutputStream> out;
        audio->outputDevice()->open(rvx::wave::WAVEFORMATEX{}, reports, &out);
        // Measure from the first packet that carries the message to its last.
        const std::size_t before = sink.count();
        const auto cpu0 = cpuNs(CLOCK_PROCESS_CPUTIME_ID) - sink.threadCpuNs() - cpuNs(CLOCK_THREAD_CPUTIME_ID);
        out->write(reinterpret_cast<const char*>(message.data()), message.size() * 2);
        waitUntil([&] { return reports->total.load() >= message.size() * 2; }, std::chrono::seconds(60));
        const auto cpu1 = cpuNs(CLOCK_PROCESS_CPUTIME_ID) - sink.threadCpuNs() - cpuNs(CLOCK_THREAD_CPUTIME_ID);
        out.reset();
        agent.drop(call);
        agent.stop();
        sipp.process.wait(std::chrono::seconds(10));
        RtpMedia::setSendRecorder(nullptr);
        const auto arrivals = sink.arrivals();
        const Window w{before, std::min(kMessagePackets, arrivals.size() - std::min(before, arrivals.size()))};
        state.SetIterationTime(kMessageSeconds);
        report(state, sink, w, kernel.stop(), static_cast<double>(cpu1 - cpu0) / 1e9, kMessageSeconds, steal0);
        std::lock_guard l(sendsMutex);
        if (sends.size() == arrivals.size()) spacing(state, "send", sends, w);
    }
}

// The pacing thread alone, without sockets or audio: how late a thread that sleeps to
// absolute 20 ms deadlines wakes, with and without a real-time priority and with the
// default timer slack or none. Late wake-ups here are late packets in the rows above.
void BM_PacingWakeUps(benchmark::State& state) {
    const bool realTime = state.range(0) != 0;
    const bool noSlack = state.range(1) != 0;
    for (auto _ : state) {
        std::vector<std::int64_t> late;
        const double steal0 = stealMs();
        std::thread pacer([&] {
            if (noSlack) ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
            if (realTime) {
                sched_param param{};
                param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 9;
                pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
            }
            std::int64_t deadline = monotonicNs();
            for (std::size_t i = 0; i < kMessagePackets; ++i) {
                deadline += 20'000'000;
                const timespec t{static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
                }
                late.push_back(monotonicNs() - deadline);
            }
        });
        pacer.join();
        std::sort(late.begin(), late.end());
        state.SetIterationTime(kMessageSeconds);
        state.counters["late_p50_us"] = static_cast<double>(late[late.size() / 2]) / 1000.0;
        state.counters["late_p99_us"] = static_cast<double>(late[late.size() * 99 / 100]) / 1000.0;
        state.counters["late_max_us"] = static_cast<double>(late.back()) / 1000.0;
        state.counters["steal_ms"] = stealMs() - steal0;
        state.counters["load1"] = loadAverage();
    }
}

#ifdef RVX_LINETEST
void BM_LinetestPlaysMessage(benchmark::State& state) {
    if (Sipp::program().empty()) return state.SkipWithError("sipp is not installed");
    for (auto _ : state) {
        const double steal0 = stealMs();
        PacketSink sink;
        KernelObserver kernel(sink.port);
        Sipp sipp;
        sipp.startServer("bench_uas", {"-key", "rtp_sink", std::to_string(sink.port), "-key", "media_attribute",
                                       keyedAnswer(false)});
        TempDir dir;
        const auto ini = dir.path() / "telephony.ini";
        std::ofstream(ini) << "[line1]\ntype = sip\nname = Bench\nuri = sip:rovanix@127.0.0.1\n"
                           << "proxy = 127.0.0.1:" << sipp.port << "\nlocal = 127.0.0.1:" << freePort() << "\n";
        const auto file = dir.path() / "message.wav";
        writeWave(file, sweep(kMessageSamples));
        PeerProcess linetest;
        if (!linetest.start({RVX_LINETEST, "--line", "0", "--dial", "100", "--play", file.string(), "--timeout",
                             std::to_string(kMessageSeconds + 3)},
                            dir.path(), {{"RVX_TELEPHONY_CONFIG", ini.string()}}))
            return state.SkipWithError("linetest did not start");
        if (!waitUntil([&] { return sink.count() > 0; }, std::chrono::seconds(20)))
            return state.SkipWithError("linetest sent no media");
        const double cpu0 = processCpuSeconds(linetest.pid());
        const std::size_t first = sink.count();
        waitUntil([&] { return sink.count() >= first + kMessagePackets; }, std::chrono::seconds(40));
        const double cpu1 = processCpuSeconds(linetest.pid());
        linetest.wait(std::chrono::seconds(20));
        sipp.process.wait(std::chrono::seconds(10));
        const auto arrivals = sink.arrivals();
        const Window w{first - 1, std::min(kMessagePackets, arrivals.size() - (first - 1))};
        state.SetIterationTime(kMessageSeconds);
        report(state, sink, w, kernel.stop(), cpu1 - cpu0, kMessageSeconds, steal0);
    }
}
#endif

void BM_BaresipPlaysMessage(benchmark::State& state) {
    if (Sipp::program().empty() || Baresip::program().empty())
        return state.SkipWithError("sipp or baresip is not installed");
    const bool srtp = state.range(0) != 0;
    for (auto _ : state) {
        const double steal0 = stealMs();
        PacketSink sink;
        KernelObserver kernel(sink.port);
        Sipp sipp;
        sipp.startServer("bench_uas", {"-key", "rtp_sink", std::to_string(sink.port), "-key", "media_attribute",
                                       keyedAnswer(srtp)});
        Baresip caller;
        if (srtp) caller.mediaEncryption = "srtp";
        const auto file = caller.dir.path() / "message.wav";
        writeWave(file, sweep(kMessageSamples));
        caller.startCaller("sip:100@127.0.0.1:" + std::to_string(sipp.port), file.string(), kMessageSeconds + 15);
        if (!waitUntil([&] { return sink.count() > 0; }, std::chrono::seconds(20)))
            return state.SkipWithError("baresip sent no media");
        const double cpu0 = processCpuSeconds(caller.process.pid());
        waitUntil([&] { return sink.count() >= kMessagePackets; }, std::chrono::seconds(40));
        const double cpu1 = processCpuSeconds(caller.process.pid());
        caller.process.wait(std::chrono::seconds(20));
        sipp.process.wait(std::chrono::seconds(10));
        const auto arrivals = sink.arrivals();
        const Window w{0, std::min(kMessagePackets, arrivals.size())};
        state.SetIterationTime(kMessageSeconds);
        report(state, sink, w, kernel.stop(), cpu1 - cpu0, kMessageSeconds, steal0);
    }
}

BENCHMARK(BM_LinePlaysMessage)->ArgName("srtp")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
#ifdef RVX_LINETEST
BENCHMARK(BM_LinetestPlaysMessage)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
#endif
BENCHMARK(BM_PacingWakeUps)->ArgNames({"fifo", "noslack"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_BaresipPlaysMessage)->ArgName("srtp")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
