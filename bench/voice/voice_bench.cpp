// The component's own work per minute of sound, without real-time pacing: DOReroz plays a
// minute of 8 kHz 16-bit mono on a virtual device in virtual time, plain and with a
// background mixed in. The time per iteration is CPU time per minute of audio.
#include "foundation/core/scheduler.h"
#include "foundation/wave/device.h"
#include "foundation/wave/virtual_devices.h"
#include "voice/doreroz.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void put(std::vector<char>& b, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}

// A wave file of `seconds` of a saw tone at 8 kHz, 16-bit, mono.
std::string writeWave(const std::string& name, int seconds) {
    const std::uint32_t n = 16000u * static_cast<std::uint32_t>(seconds);
    std::vector<char> b{'R', 'I', 'F', 'F'};
    put(b, 36 + n, 4);
    for (char c : std::string("WAVEfmt ")) b.push_back(c);
    for (std::uint32_t v : {16u, 1u | 1u << 16, 8000u, 16000u, 2u | 16u << 16}) put(b, v, 4);
    for (char c : std::string("data")) b.push_back(c);
    put(b, n, 4);
    for (std::uint32_t i = 0; i < n / 2; ++i) put(b, (i * 97) & 0xFFFF, 2);
    const std::string path = "/tmp/rvx-voice-bench-" + std::to_string(::getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
    return path;
}

void playMinute(benchmark::State& state, bool background) {
    rvx::core::Scheduler::resetVirtual();
    rvx::wave::resetDevices();
    const auto out = static_cast<int>(rvx::wave::addOutputDevice(std::make_shared<rvx::wave::VirtualOutputDevice>(std::string("bench"))));
    const std::string message = writeWave("message.wav", 60);
    const std::string back = writeWave("back.wav", 7);
    rvx::DOReroz voice;
    voice.BackgroundEnabled = background;
    voice.BackgroundVolume = 50;
    voice.BackgroundFiles = back;
    for (auto _ : state) {
        if (voice.Play(out, message, 0, -1) != 0) state.SkipWithError("Play failed");
        rvx::core::Scheduler::instance().runUntil([&] { return voice.PlayingState() == rvx::psIdle; },
                                                  rvx::core::seconds(120));
    }
    state.SetLabel("per minute of audio");
    std::remove(message.c_str());
    std::remove(back.c_str());
}

void BM_PlayMinute(benchmark::State& state) { playMinute(state, false); }
void BM_PlayMinuteWithBackground(benchmark::State& state) { playMinute(state, true); }

}  // namespace

BENCHMARK(BM_PlayMinute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayMinuteWithBackground)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
