// G.711 speech coding: 16-bit linear PCM to and from 8-bit mu-law (PCMU) and A-law (PCMA).
#pragma once

#include <cstddef>
#include <cstdint>

namespace rvx::tapi {

enum class Codec { Pcmu, Pcma };

// RTP static payload type of a codec (0 for PCMU, 8 for PCMA) and its SDP name.
int payloadType(Codec codec);
const char* codecName(Codec codec);

std::uint8_t ulawEncode(std::int16_t sample);
std::int16_t ulawDecode(std::uint8_t code);
std::uint8_t alawEncode(std::int16_t sample);
std::int16_t alawDecode(std::uint8_t code);

void encode(Codec codec, const std::int16_t* pcm, std::size_t count, std::uint8_t* out);
void decode(Codec codec, const std::uint8_t* in, std::size_t count, std::int16_t* pcm);

// The code of a silent sample, used to fill packets when nothing is being played.
std::uint8_t silence(Codec codec);

}  // namespace rvx::tapi
