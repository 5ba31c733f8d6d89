// One run, three rows: our SIP line's audio path alone, the whole path (linetest: the
// phone component, the voice component playing a wave file into the line's wave device,
// the SIP line), and baresip, each playing the same 10 s message into a call to sipp,
// whose SDP points the media at a packet sink in this program. Reported per row: the
// spacing of the RTP packets as they arrive (deviation from 20 ms: p50, p99, max, in
// microseconds) and the CPU time the sender spends per minute of call (for linetest and
// baresip: the whole process).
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
#include <fstream>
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
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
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
    std::thread thread_;
};

void report(benchmark::State& state, const std::vector<std::int64_t>& arrivals, double cpuSeconds,
            double callSeconds) {
    std::vector<double> dev;
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        dev.push_back(std::abs(static_cast<double>(arrivals[i] - arrivals[i - 1]) / 1000.0 - 20000.0));
    if (dev.empty()) {
        state.SkipWithError("no RTP packets arrived");
        return;
    }
    std::sort(dev.begin(), dev.end());
    auto pct = [&](double p) { return dev[std::min(dev.size() - 1, static_cast<std::size_t>(p * dev.size()))]; };
    state.counters["packets"] = static_cast<double>(arrivals.size());
    state.counters["jitter_p50_us"] = pct(0.50);
    state.counters["jitter_p99_us"] = pct(0.99);
    state.counters["jitter_max_us"] = dev.back();
    state.counters["cpu_s_per_min"] = cpuSeconds / callSeconds * 60.0;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Reports : rvx::wave::OutputListener {
    std::atomic<std::uint64_t> total{0};
    void played(std::uint64_t, std::uint64_t t) override { total = t; }
    void failed(std::uint64_t) override {}
};

void BM_LinePlaysMessage(benchmark::State& state) {
    if (Sipp::program().empty()) return state.SkipWithError("sipp is not installed");
    for (auto _ : state) {
        PacketSink sink;
        Sipp sipp;
        sipp.startServer("bench_uas", {"-key", "rtp_sink", std::to_string(sink.port)});
        auto audio = std::make_shared<LineAudio>("bench");
        std::mutex m;
        std::condition_variable cv;
        bool connected = false;
        SipAgent agent(loopbackLine(sipp.port), audio, [&](AgentEvent ev) {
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
        auto arrivals = sink.arrivals();
        arrivals.erase(arrivals.begin(), arrivals.begin() + static_cast<std::ptrdiff_t>(before));
        out.reset();
        agent.drop(call);
        agent.stop();
        sipp.process.wait(std::chrono::seconds(10));
        state.SetIterationTime(kMessageSeconds);
        report(state, arrivals, static_cast<double>(cpu1 - cpu0) / 1e9, kMessageSeconds);
    }
}

// utime + stime of a process, in seconds.
double processCpu(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

#ifdef RVX_LINETEST
void BM_LinetestPlaysMessage(benchmark::State& state) {
    if (Sipp::program().empty()) return state.SkipWithError("sipp is not installed");
    for (auto _ : state) {
        PacketSink sink;
        Sipp sipp;
        sipp.startServer("bench_uas", {"-key", "rtp_sink", std::to_string(sink.port)});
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
        const double cpu0 = processCpu(linetest.pid());
        const std::size_t first = sink.count();
        waitUntil([&] { return sink.count() >= first + kMessageSamples / 160; }, std::chrono::seconds(40));
        const double cpu1 = processCpu(linetest.pid());
        auto arrivals = sink.arrivals();
        linetest.wait(std::chrono::seconds(20));
        sipp.process.wait(std::chrono::seconds(10));
        arrivals.erase(arrivals.begin(), arrivals.begin() + static_cast<std::ptrdiff_t>(first - 1));
        if (arrivals.size() > kMessageSamples / 160) arrivals.resize(kMessageSamples / 160);
        state.SetIterationTime(kMessageSeconds);
        report(state, arrivals, cpu1 - cpu0, kMessageSeconds);
    }
}
#endif

void BM_BaresipPlaysMessage(benchmark::State& state) {
    if (Sipp::program().empty() || Baresip::program().empty())
        return state.SkipWithError("sipp or baresip is not installed");
    for (auto _ : state) {
        PacketSink sink;
        Sipp sipp;
        sipp.startServer("bench_uas", {"-key", "rtp_sink", std::to_string(sink.port)});
        Baresip caller;
        const auto file = caller.dir.path() / "message.wav";
        writeWave(file, sweep(kMessageSamples));
        caller.startCaller("sip:100@127.0.0.1:" + std::to_string(sipp.port), file.string(), kMessageSeconds + 15);
        if (!waitUntil([&] { return sink.count() > 0; }, std::chrono::seconds(20)))
            return state.SkipWithError("baresip sent no media");
        const double cpu0 = processCpu(caller.process.pid());
        waitUntil([&] { return sink.count() >= kMessageSamples / 160; }, std::chrono::seconds(40));
        const double cpu1 = processCpu(caller.process.pid());
        auto arrivals = sink.arrivals();
        caller.process.wait(std::chrono::seconds(20));
        sipp.process.wait(std::chrono::seconds(10));
        if (arrivals.size() > kMessageSamples / 160) arrivals.resize(kMessageSamples / 160);
        state.SetIterationTime(kMessageSeconds);
        report(state, arrivals, cpu1 - cpu0, kMessageSeconds);
    }
}

BENCHMARK(BM_LinePlaysMessage)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
#ifdef RVX_LINETEST
BENCHMARK(BM_LinetestPlaysMessage)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
#endif
BENCHMARK(BM_BaresipPlaysMessage)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
