// Small wave files for tests that drive whole programs or real peers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace rvx::test {

// An 8 kHz, 16-bit, mono PCM wave file holding `samples`.
void writeWave(const std::filesystem::path& file, const std::vector<std::int16_t>& samples);

}  // namespace rvx::test
