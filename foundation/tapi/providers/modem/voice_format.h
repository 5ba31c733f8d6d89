// The sample coding a voice modem offers (AT+VSM=?), the one the line chooses, and the
// conversion between it and the line's 8 kHz 16-bit PCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rvx::tapi::modem {

enum class Coding { Ulaw, Alaw, UnsignedLinear8, SignedLinear8 };

struct VoiceFormat {
    int id = 0;            // the modem's compression method number for AT+VSM
    Coding coding = Coding::Ulaw;
    std::string name;      // as the modem calls it
};

// One answer line of AT+VSM=?, like  4,"G711U",8,0,(8000),(0),(0),
// 128,"8-BIT LINEAR",8,0,(7200,8000,11025),(0),(0),  +VSM: 130,"ULAW",8,0,(8000),(0),(0)
// or, with a bare rate,  1,"UNSIGNED PCM",8,0,8000,0,0. Nothing for a line that is no format,
// a coding this line cannot use, or one without 8000 samples a second.
std::optional<VoiceFormat> parseFormatLine(const std::string& line);

// The best of the formats offered: mu-law, then A-law, then 8-bit linear.
std::optional<VoiceFormat> chooseFormat(const std::vector<std::string>& answerLines);

// Whether the classes of AT+FCLASS=? ("0,1,2,8", "(0-2,8)", "0,1,1.0,8") include voice (8).
bool offersVoiceClass(const std::string& answer);

void encodeSamples(Coding coding, const std::int16_t* pcm, std::size_t count, std::uint8_t* out);
void decodeSamples(Coding coding, const std::uint8_t* in, std::size_t count, std::int16_t* pcm);

}  // namespace rvx::tapi::modem
