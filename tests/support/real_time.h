// Real time for the tests that need real devices, sockets or programs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace rvx::test {

// A QCoreApplication for the process (made once) and the scheduler in real mode.
void useRealTime();

// ALSA's own file plugins standing in for a sound card: writes an ALSA configuration in
// `dir` with a playback PCM described as `outDescription` that writes the raw bytes it plays
// to the returned file, and a capture PCM described as `inDescription` that delivers the
// `size` bytes at `input`; points ALSA_CONFIG_PATH at it.
std::filesystem::path useAlsaTestPcms(const std::filesystem::path& dir, const std::string& outDescription,
                                      const std::string& inDescription, const void* input, std::size_t size);

}  // namespace rvx::test
