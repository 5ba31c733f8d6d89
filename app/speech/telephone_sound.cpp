// The engine's sound in the message format: resampled with soxr (high quality, so nothing
// above 4 kHz folds back into the band), peaks kept below full scale, silence at both ends.
#include "speech_internal.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace rvx::speech::detail {

namespace {

// Speech is heard above about -40 dBFS; the engine's quietest words are far above it.
constexpr int kAudibleLevel = 328;
// Peaks at most -1 dBFS: resampling can overshoot the engine's own peaks, and a clipped
// sample is a click on the line.
constexpr float kPeakLimit = 0.89f;

}  // namespace

bool audible(const std::vector<std::int16_t>& samples) {
    return std::any_of(samples.begin(), samples.end(), [](std::int16_t s) { return std::abs(s) > kAudibleLevel; });
}

std::vector<std::int16_t> toMessageFormat(const std::vector<std::int16_t>& samples, int rate) {
    std::vector<float> in(samples.size());
    std::transform(samples.begin(), samples.end(), in.begin(), [](std::int16_t s) { return s / 32768.0f; });

    std::vector<float> out(static_cast<std::size_t>(std::ceil(double(in.size()) * kSampleRate / rate)) + 64);
    std::size_t made = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    if (in.empty() || soxr_oneshot(rate, kSampleRate, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &made,
                                   &io, &quality, nullptr) != nullptr) {
        made = 0;
    }
    out.resize(made);

    float peak = 0;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    const float gain = peak > kPeakLimit ? kPeakLimit / peak : 1.0f;

    const std::size_t edge = static_cast<std::size_t>(kSampleRate) * kEdgeSilenceMs / 1000;
    std::vector<std::int16_t> result(edge + out.size() + edge, 0);
    std::transform(out.begin(), out.end(), result.begin() + static_cast<std::ptrdiff_t>(edge), [gain](float v) {
        return static_cast<std::int16_t>(std::lround(std::clamp(v * gain, -1.0f, 1.0f) * 32767.0f));
    });
    return result;
}

}  // namespace rvx::speech::detail
