/*
 * Converts between 16-bit linear samples and 8-bit G.711 codes, one sample at a time or over whole
 * buffers, and maps a Codec to its payload type, name and silent code. Each Codec test checks only
 * for Pcmu, so any other value takes the A-law path.
 */
#include "foundation/tapi/providers/line_audio/g711.h"

#include <bit>

namespace rvx::tapi {

namespace {
constexpr int kUlawBias = 0x84;
constexpr int kUlawClip = 32635;

// Segment of a magnitude: the position of its highest bit above bit 7 (0 below 256).
int segment(int magnitude) {
    if (magnitude < 256) return 0;
    // Example: 1000 has its highest bit at 9, giving 9 - 7 = 2; the largest input, 32767, gives 7,
    // which fits the three exponent bits.
    return (31 - std::countl_zero(static_cast<unsigned>(magnitude))) - 7;
}
}  // namespace

int payloadType(Codec codec) { return codec == Codec::Pcmu ? 0 : 8; }
const char* codecName(Codec codec) { return codec == Codec::Pcmu ? "PCMU" : "PCMA"; }

std::uint8_t ulawEncode(std::int16_t sample) {
    int pcm = sample;
    int sign = 0;
    if (pcm < 0) {
        sign = 0x80;
        pcm = -pcm;
    }
    // Clipping before the bias keeps the sum at most 32767, so the exponent stays within 7.
    if (pcm > kUlawClip) pcm = kUlawClip;
    pcm += kUlawBias;
    const int exponent = segment(pcm);
    const int mantissa = (pcm >> (exponent + 3)) & 0x0F;
    // The code is stored inverted; for 0: 0 + 132 = 132, segment 0, mantissa 0, result 0xFF, which
    // is what silence() returns.
    return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

std::int16_t ulawDecode(std::uint8_t code) {
    const int u = static_cast<std::uint8_t>(~code);
    const int exponent = (u >> 4) & 0x07;
    const int mantissa = u & 0x0F;
    const int magnitude = (((mantissa << 3) + kUlawBias) << exponent) - kUlawBias;
    return static_cast<std::int16_t>((u & 0x80) ? -magnitude : magnitude);
}

std::uint8_t alawEncode(std::int16_t sample) {
    int pcm = sample;
    std::uint8_t mask = 0xD5;  // positive: sign bit set, even bits inverted
    if (pcm < 0) {
        mask = 0x55;
        // Taking -pcm - 1 keeps -32768 in range as 32767.
        pcm = -pcm - 1;
    }
    const int seg = segment(pcm);
    const int mantissa = seg == 0 ? (pcm >> 4) & 0x0F : (pcm >> (seg + 3)) & 0x0F;
    return static_cast<std::uint8_t>(((seg << 4) | mantissa) ^ mask);
}

std::int16_t alawDecode(std::uint8_t code) {
    const int a = code ^ 0x55;
    const int seg = (a >> 4) & 0x07;
    const int mantissa = a & 0x0F;
    int magnitude = (mantissa << 4) + 8;
    // For 0xD5 (the encoded 0): 0xD5 ^ 0x55 = 0x80, segment 0, mantissa 0, magnitude 8, positive.
    if (seg > 0) magnitude = (magnitude + 0x100) << (seg - 1);
    return static_cast<std::int16_t>((a & 0x80) ? magnitude : -magnitude);
}

void encode(Codec codec, const std::int16_t* pcm, std::size_t count, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i)
        out[i] = codec == Codec::Pcmu ? ulawEncode(pcm[i]) : alawEncode(pcm[i]);
}

void decode(Codec codec, const std::uint8_t* in, std::size_t count, std::int16_t* pcm) {
    for (std::size_t i = 0; i < count; ++i)
        pcm[i] = codec == Codec::Pcmu ? ulawDecode(in[i]) : alawDecode(in[i]);
}

std::uint8_t silence(Codec codec) { return codec == Codec::Pcmu ? ulawEncode(0) : alawEncode(0); }

}  // namespace rvx::tapi
