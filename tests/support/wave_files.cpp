/*
 * Writes a canonical RIFF wave file: a 44-byte header for 8 kHz, 16-bit mono PCM, followed by the
 * samples as raw bytes.
 */
#include "wave_files.h"

#include <fstream>

namespace rvx::test {

void writeWave(const std::filesystem::path& file, const std::vector<std::int16_t>& s) {
    std::ofstream out(file, std::ios::binary);
    // RIFF fields are little-endian, as is every machine we build for.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto dataSize = static_cast<std::uint32_t>(s.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size counts everything after this field, e.g. 100 samples give 36 + 200 = 236.
    u32(36 + dataSize);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    // The byte rate is 8000 samples × 2 bytes; the block align below is 2 bytes per frame.
    u32(16000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(dataSize);
    out.write(reinterpret_cast<const char*>(s.data()), dataSize);
}

}  // namespace rvx::test
