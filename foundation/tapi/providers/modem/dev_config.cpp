/*
 * Builds and reads the fixed-size configuration block laid out by the devconfig offsets.
 * makeDevConfig fills a zeroed block of kBlockSize bytes with the header, port speed and speaker
 * settings, and readDevConfig takes the speaker settings back out of a block an application
 * supplies. Fields are copied in the machine's byte order with memcpy, so none needs alignment.
 */
#include "foundation/tapi/providers/modem/dev_config.h"

#include <cstring>

namespace rvx::tapi::modem {

namespace {

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

std::uint32_t get32(const std::uint8_t* b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b + at, 4);
    return v;
}

// Settings not given are stored as the modem's own default: the value past the last choice.
constexpr std::uint32_t kVolumeDefault = 3;
constexpr std::uint32_t kModeDefault = 4;

}  // namespace

std::vector<std::uint8_t> makeDevConfig(unsigned speed, const SpeakerSettings& speaker) {
    using namespace devconfig;
    std::vector<std::uint8_t> b(kBlockSize, 0);
    put32(b, kSize, kBlockSize);
    put32(b, kVersion, kVersionValue);
    // Sizes and offsets here count from the port part: 108 - 12 = 96 bytes of port part, with the
    // modem settings 60 - 12 = 48 bytes into it.
    put32(b, kPortSize, kBlockSize - kPortSize);
    put32(b, kBaudRate, speed);
    put32(b, kProviderSubtype, kSubtypeModem);
    put32(b, kProviderOffset, kModemSettings - kPortSize);
    put32(b, kProviderSize, kBlockSize - kModemSettings);
    put32(b, kModemSettings, kBlockSize - kModemSettings);
    put32(b, kSpeakerVolume, speaker.volume ? static_cast<std::uint32_t>(*speaker.volume) : kVolumeDefault);
    put32(b, kSpeakerMode, speaker.mode ? static_cast<std::uint32_t>(*speaker.mode) : kModeDefault);
    return b;
}

std::optional<SpeakerSettings> readDevConfig(const std::uint8_t* data, std::size_t size) {
    using namespace devconfig;
    // Only the first kSpeakerMode + 4 = 92 bytes must be there, enough to read both speaker
    // fields.
    if (!data || size < kSpeakerMode + 4 || get32(data, kProviderSubtype) != kSubtypeModem) return std::nullopt;
    SpeakerSettings s;
    // Values past High, such as the stored default 3, leave the field unset, so an unset setting
    // comes back unset.
    if (const auto v = get32(data, kSpeakerVolume); v <= static_cast<std::uint32_t>(SpeakerVolume::High))
        s.volume = static_cast<SpeakerVolume>(v);
    if (const auto m = get32(data, kSpeakerMode); m <= static_cast<std::uint32_t>(SpeakerMode::CallSetup))
        s.mode = static_cast<SpeakerMode>(m);
    return s;
}

}  // namespace rvx::tapi::modem
