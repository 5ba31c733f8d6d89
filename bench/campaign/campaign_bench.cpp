// A one-group calling run in real time on the demo line, with no window: the engine runs
// under a small headless RunWindow. Measured:
//   - the gap from each call's csDisconnected to the next DialNumber (goal: 3 s, p99 within
//     10 ms), beside a bare 3 s Qt timer on the same event loop as the floor;
//   - the CPU time of the whole process per call.
//
//   bench_campaign [members]      (default 20; every member is busy, retry off)
#include "app/campaign/calling_run.h"
#include "app/campaign/fixed_run_window.h"
#include "app/contacts/database.h"
#include "app/statuslog/log_lines.h"
#include "foundation/core/scheduler.h"
#include "foundation/tapi/provider.h"
#include "foundation/tapi/providers/sim/sim.h"
#include "foundation/wave/device.h"
#include "group_data.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace rvx;
using namespace rvx::app;
using Clock = std::chrono::steady_clock;

namespace {

// Used when no argument is given; a given count is raised to at least 2.
constexpr int kDefaultMembers = 20;

// User plus system CPU time of the whole process so far; main takes the difference around the run.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Writes a mono 16-bit PCM WAV at 8000 Hz made only of zero samples, so 4000 samples play for half
// a second.
void writeSilentWave(const QString& path, int samples) {
    std::ofstream f(path.toStdString(), std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    // Two bytes per sample: 4000 samples give 8000 data bytes and a RIFF size of 8036.
    const std::uint32_t data = std::uint32_t(samples) * 2;
    // fmt fields in order: size 16, PCM, one channel, 8000 Hz, byte rate 16000 (8000 × 2), block
    // 2, 16 bits.
    f.write("RIFF", 4), u32(36 + data), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(8000), u32(16000),
        u16(2), u16(16), f.write("data", 4), u32(data);
    const std::vector<char> zeros(data, 0);
    f.write(zeros.data(), zeros.size());
}

struct Summary {
    double p50, p99, max;  // absolute deviation from 3 s, ms
};

// Nearest-rank percentiles on a sorted copy, with the index clamped to the last element. With 19
// values, p50 is index 9, and p99 is index 18, the same as max.
Summary summarise(std::vector<double> deviations) {
    std::sort(deviations.begin(), deviations.end());
    auto at = [&](double q) { return deviations[std::min(deviations.size() - 1, std::size_t(q * deviations.size()))]; };
    return {at(0.5), at(0.99), deviations.back()};
}

// The floor: the same loop running a bare 3 s single-shot timer `n` times.
std::vector<double> bareTimerDeviations(int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        bool fired = false;
        // PreciseTimer asks Qt for millisecond accuracy, so the floor shows the best that a Qt
        // timer gives on this loop.
        QTimer::singleShot(3000, Qt::PreciseTimer, [&] { fired = true; });
        // The timer fires from the same real-time loop, so loop wake-up latency is in the floor.
        // The 10 s limit keeps a lost timer from hanging the bench.
        core::Scheduler::instance().runRealUntil([&] { return fired; }, core::seconds(10));
        // For example, a timer fired after 3000.8 ms gives 0.8.
        out.push_back(std::abs(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() - 3000.0));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    core::Scheduler::resetReal();
    const int members = argc > 1 ? std::max(2, std::atoi(argv[1])) : kDefaultMembers;

    QTemporaryDir dir;
    const QString base = dir.path() + "/";
    contacts::createDeliveredDatabase(base + "Rvx.dll");
    std::vector<test::MemberData> busyMembers;
    for (int i = 0; i < members; ++i) {
        // Last digit 6: busy on the demo line.
        busyMembers.push_back({QStringLiteral("55510%1").arg(i, 2, 10, QLatin1Char('0')).toStdString() + "6", ""});
    }
    test::addGroup(base + "Rvx.dll", 1, "bench", busyMembers);
    writeSilentWave(base + "First.wav", 4000);
    writeSilentWave(base + "Orginal.wav", 8000);

    wave::resetDevices();
    tapi::resetService();
    tapi::sim::addLine();
    KDPhone phone;
    DOReroz voice;
    phone.SetAutoDisconnect(true);
    // A nonzero result means the simulated line could not be opened.
    if (phone.LineActive(0, true) != 0) {
        std::fprintf(stderr, "the demo line could not be activated\n");
        return 1;
    }
    contacts::ContactsData db(base + "Rvx.dll");
    db.ADOConnection1.Open();
    db.ADOQuery1.Open();
    RunState state;
    FixedRunWindow window;
    window.runFields.startMessage = base + "First.wav";
    window.runFields.mainMessage = base + "Orginal.wav";
    window.runFields.mode = RunMode::OneGroup;
    window.runFields.groupName = "bench";
    // With retry off each member is called once, so each gap lies between two different calls.
    window.runSettings.retryOnce = false;
    CallingRun run(window, phone, voice, db, state);
    // Events are bound before the start button is clicked so the run sees the first call's events.
    run.bindEvents();

    // Both clocks start after setup, so building the database and the line is not counted.
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    run.BitBtn6Click();
    // The limit is 60 s plus 10 s per member: 260 s for 20 members.
    core::Scheduler::instance().runRealUntil([&] { return window.finished; }, core::seconds(60 + members * 10));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    if (!window.finished) {
        std::fprintf(stderr, "the run did not finish; its log:\n");
        for (const auto& [at, line] : window.logged) std::fprintf(stderr, "  %s\n", line.c_str());
        return 1;
    }

    // Gap: a "disconnected" line to the next number line (logged as DialNumber returns).
    std::vector<double> gaps;
    std::vector<double> deviations;
    std::optional<Clock::time_point> disconnected;
    // Each "disconnected" line pairs with the next number line only. The first call's number line
    // has no partner, so 20 members give at most 19 gaps.
    for (const auto& [at, line] : window.logged) {
        if (line == statuslog::lines::kDisconnected) disconnected = at;
        if (line.rfind(statuslog::lines::kNumberPrefix, 0) == 0 && disconnected) {
            const double ms = std::chrono::duration<double, std::milli>(at - *disconnected).count();
            gaps.push_back(ms);
            deviations.push_back(std::abs(ms - 3000.0));
            disconnected.reset();
        }
    }
    // Any value prints the whole log with seconds since the run started.
    if (std::getenv("RVX_BENCH_VERBOSE")) {
        for (const auto& [at, line] : window.logged) {
            std::printf("%9.3f  %s\n", std::chrono::duration<double>(at - t0).count(), line.c_str());
        }
    }
    const Summary s = summarise(deviations);
    // The floor runs after the run, one 3 s timer per measured gap and at least one, so it adds
    // about 3 s per gap to the bench.
    const Summary floor = summarise(bareTimerDeviations(std::max<int>(1, int(gaps.size()))));
    std::printf("calls %d, gaps measured %zu, wall %.1f s\n", members, gaps.size(), wall);
    std::printf("%-34s %10s %10s %10s\n", "deviation from 3 s (ms)", "p50", "p99", "max");
    std::printf("%-34s %10.3f %10.3f %10.3f\n", "csDisconnected -> next DialNumber", s.p50, s.p99, s.max);
    std::printf("%-34s %10.3f %10.3f %10.3f\n", "bare 3 s Qt timer (floor)", floor.p50, floor.p99, floor.max);
    // The CPU figure is taken before the floor, so only the run itself is divided among the calls.
    std::printf("CPU per call: %.4f s (process total %.3f s over %d calls)\n", cpu / members, cpu, members);
    return 0;
}
