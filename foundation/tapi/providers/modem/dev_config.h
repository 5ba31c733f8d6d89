// The configuration block a modem line answers for lineGetDevConfig("comm/datamodem"), in
// the layout applications of modem lines read: a header, the port's settings, and the
// modem settings with the loudspeaker's volume and mode.
#pragma once

#include "foundation/tapi/providers/modem/modem_config.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace rvx::tapi::modem {

namespace devconfig {
constexpr std::size_t kSize = 0;                // 32-bit: the whole block's size
constexpr std::size_t kVersion = 4;             // 32-bit
constexpr std::size_t kOptions = 8;             // 16-bit: 8 = show the modem's lights
constexpr std::size_t kPortSize = 12;           // 32-bit: the size of the port part from here
constexpr std::size_t kBaudRate = 24;           // 32-bit: the port's speed
constexpr std::size_t kProviderSubtype = 48;    // 32-bit: kSubtypeModem
constexpr std::size_t kProviderOffset = 52;     // 32-bit: where the modem settings start
constexpr std::size_t kProviderSize = 56;       // 32-bit
constexpr std::size_t kModemSettings = 60;      // the modem settings
constexpr std::size_t kSpeakerVolume = 84;      // 32-bit: 0 low, 1 medium, 2 high
constexpr std::size_t kSpeakerMode = 88;        // 32-bit: 0 off, 1 dial, 2 on, 3 call set-up
constexpr std::size_t kBlockSize = 108;
constexpr std::uint32_t kSubtypeModem = 6;
constexpr std::uint32_t kVersionValue = 0x00010003;
}  // namespace devconfig

struct SpeakerSettings {
    std::optional<SpeakerVolume> volume;
    std::optional<SpeakerMode> mode;
};

std::vector<std::uint8_t> makeDevConfig(unsigned speed, const SpeakerSettings& speaker);
// The speaker settings a block written by an application asks for; nothing when the block
// is too short or not a modem's.
std::optional<SpeakerSettings> readDevConfig(const std::uint8_t* data, std::size_t size);

}  // namespace rvx::tapi::modem
