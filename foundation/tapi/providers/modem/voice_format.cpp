#include "foundation/tapi/providers/modem/voice_format.h"

#include "foundation/tapi/providers/sip/g711.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace rvx::tapi::modem {

namespace {

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

bool parseLong(std::string_view s, long* out) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    return ec == std::errc() && p == s.data() + s.size();
}

// Whether a list of numbers and ranges ("7200,8000,11025", "0-2,8", "7200-11025") holds
// `value`. Fractions such as the "1.0" of a class list are skipped.
bool listHolds(std::string_view list, long value) {
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view item = list.substr(start, comma - start);
        const std::size_t dash = item.find('-');
        long lo = 0, hi = 0;
        if (dash == std::string_view::npos) {
            if (parseLong(item, &lo) && lo == value) return true;
        } else if (parseLong(item.substr(0, dash), &lo) && parseLong(item.substr(dash + 1), &hi) && lo <= value &&
                   value <= hi) {
            return true;
        }
        start = comma + 1;
    }
    return false;
}

std::optional<Coding> codingOf(const std::string& name, long bits) {
    const std::string n = upper(name);
    auto has = [&](const char* s) { return n.find(s) != std::string::npos; };
    if (has("ULAW") || has("U-LAW") || has("MU-LAW") || has("G711U") || has("G.711U") || has("G711 U"))
        return Coding::Ulaw;
    if (has("ALAW") || has("A-LAW") || has("G711A") || has("G.711A") || has("G711 A")) return Coding::Alaw;
    if (bits != 8) return std::nullopt;
    if (has("UNSIGNED")) return Coding::UnsignedLinear8;
    if (has("SIGNED")) return Coding::SignedLinear8;
    // "8-BIT LINEAR" of the older chipsets is unsigned, centred on 0x80.
    if (has("LINEAR")) return Coding::UnsignedLinear8;
    return std::nullopt;
}

int rank(Coding c) {
    switch (c) {
    case Coding::Ulaw: return 0;
    case Coding::Alaw: return 1;
    case Coding::UnsignedLinear8: return 2;
    case Coding::SignedLinear8: return 3;
    }
    return 4;
}

}  // namespace

std::optional<VoiceFormat> parseFormatLine(const std::string& line) {
    // id , "name" , bits , tm , (rates) , ...
    const auto q1 = line.find('"');
    const auto q2 = q1 == std::string::npos ? std::string::npos : line.find('"', q1 + 1);
    if (q2 == std::string::npos) return std::nullopt;
    std::string_view head(line.data(), q1);
    while (!head.empty() && (head.back() == ',' || head.back() == ' ')) head.remove_suffix(1);
    long id = 0;
    if (!parseLong(head, &id) || id < 0 || id > 255) return std::nullopt;
    const std::string name = line.substr(q1 + 1, q2 - q1 - 1);
    std::string_view rest(line.data() + q2 + 1, line.size() - q2 - 1);
    // bits per sample
    if (rest.empty() || rest.front() != ',') return std::nullopt;
    rest.remove_prefix(1);
    const auto comma = rest.find(',');
    long bits = 0;
    if (!parseLong(rest.substr(0, comma), &bits)) return std::nullopt;
    // the first parenthesised list holds the sample rates
    const auto open = rest.find('(');
    const auto close = open == std::string_view::npos ? std::string_view::npos : rest.find(')', open);
    if (close == std::string_view::npos || !listHolds(rest.substr(open + 1, close - open - 1), 8000))
        return std::nullopt;
    const auto coding = codingOf(name, bits);
    if (!coding) return std::nullopt;
    return VoiceFormat{.id = static_cast<int>(id), .coding = *coding, .name = name};
}

std::optional<VoiceFormat> chooseFormat(const std::vector<std::string>& answerLines) {
    std::optional<VoiceFormat> best;
    for (const auto& line : answerLines)
        if (auto f = parseFormatLine(line); f && (!best || rank(f->coding) < rank(best->coding))) best = f;
    return best;
}

bool offersVoiceClass(const std::string& answer) {
    std::string list;
    for (char c : answer)
        if (c != '(' && c != ')' && c != ' ') list += c;
    return listHolds(list, 8);
}

void encodeSamples(Coding coding, const std::int16_t* pcm, std::size_t count, std::uint8_t* out) {
    switch (coding) {
    case Coding::Ulaw: sip::encode(sip::Codec::Pcmu, pcm, count, out); return;
    case Coding::Alaw: sip::encode(sip::Codec::Pcma, pcm, count, out); return;
    case Coding::UnsignedLinear8:
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>((pcm[i] >> 8) + 128);
        return;
    case Coding::SignedLinear8:
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(pcm[i] >> 8);
        return;
    }
}

void decodeSamples(Coding coding, const std::uint8_t* in, std::size_t count, std::int16_t* pcm) {
    switch (coding) {
    case Coding::Ulaw: sip::decode(sip::Codec::Pcmu, in, count, pcm); return;
    case Coding::Alaw: sip::decode(sip::Codec::Pcma, in, count, pcm); return;
    case Coding::UnsignedLinear8:
        for (std::size_t i = 0; i < count; ++i) pcm[i] = static_cast<std::int16_t>((in[i] - 128) * 256);
        return;
    case Coding::SignedLinear8:
        for (std::size_t i = 0; i < count; ++i) pcm[i] = static_cast<std::int16_t>(static_cast<std::int8_t>(in[i]) * 256);
        return;
    }
}

}  // namespace rvx::tapi::modem
