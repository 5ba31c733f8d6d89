/*
 * Reads a voice modem's answers to AT+VSM=? and AT+FCLASS=?, picks the sample coding the line
 * prefers, and converts samples between that coding and 16-bit PCM. parseFormatLine splits a line
 * into top-level fields, then reads the id, the quoted name, the bit count and the rate list. It
 * keeps only codings that codingOf recognises and that offer 8000 samples a second. chooseFormat
 * keeps the parsed line with the lowest rank, and offersVoiceClass reuses the same list reader.
 * G.711 goes through the shared codec; 8-bit linear keeps only the high byte of each sample.
 */
#include "foundation/tapi/providers/modem/voice_format.h"

#include "foundation/tapi/providers/line_audio/g711.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace rvx::tapi::modem {

namespace {

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The fields of an answer line, split at the commas that are neither inside quotes nor
// inside parentheses.
std::vector<std::string_view> topLevelFields(std::string_view s) {
    std::vector<std::string_view> fields;
    int depth = 0;
    bool quoted = false;
    std::size_t start = 0;
    // Quotes toggle on and off; parentheses count only outside quotes. For example
    // 4,"G711U",8,0,(7200,8000),(0) gives six fields, with (7200,8000) kept whole. A trailing
    // comma yields an empty last field.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') quoted = !quoted;
        else if (!quoted && c == '(') ++depth;
        else if (!quoted && c == ')' && depth > 0) --depth;
        else if (!quoted && depth == 0 && c == ',') {
            fields.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    fields.push_back(s.substr(start));
    return fields;
}

bool parseLong(std::string_view s, long* out) {
    s = trimmed(s);
    // Succeeds only when from_chars consumes the whole trimmed text, so "1.0", "8x" and an empty
    // field all fail.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    return ec == std::errc() && p == s.data() + s.size();
}

// Whether a list of numbers and ranges ("7200,8000,11025", "0-2,8", "7200-11025") holds
// `value`. Fractions such as the "1.0" of a class list are skipped.
bool listHolds(std::string_view list, long value) {
    std::size_t start = 0;
    // The <= lets the item after the last comma be read. Example: "0-2,8" with value 8 tests the
    // range 0..2 and fails, then tests "8" and succeeds.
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
    // G.711 names are matched whatever the bit count; a linear coding must be 8 bits.
    if (bits != 8) return std::nullopt;
    // UNSIGNED has to be tested first, because "UNSIGNED" also contains "SIGNED".
    if (has("UNSIGNED")) return Coding::UnsignedLinear8;
    if (has("SIGNED")) return Coding::SignedLinear8;
    // "8-BIT LINEAR" of the older chipsets is unsigned, centred on 0x80.
    if (has("LINEAR")) return Coding::UnsignedLinear8;
    return std::nullopt;
}

// Lower wins in chooseFormat.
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
    // [+VSM:] id , "name" , bits , tm , rates , sds , sel
    // The rates come as a list in parentheses ("(7200,8000,11025)", "(8000)") or bare
    // ("8000", "7200-11025"); some modems put "+VSM: " before every line.
    std::string_view body(line);
    while (!body.empty() && body.front() == ' ') body.remove_prefix(1);
    // The prefix test ignores case, and substr keeps a body shorter than five characters safe.
    if (upper(std::string(body.substr(0, 5))) == "+VSM:") body.remove_prefix(5);
    const auto fields = topLevelFields(body);
    // The rates sit in the fifth field, so a line needs at least five.
    if (fields.size() < 5) return std::nullopt;
    long id = 0, bits = 0;
    if (!parseLong(fields[0], &id) || id < 0 || id > 255) return std::nullopt;
    std::string_view quoted = trimmed(fields[1]);
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
    const std::string name(quoted.substr(1, quoted.size() - 2));
    if (!parseLong(fields[2], &bits)) return std::nullopt;
    std::string_view rates = trimmed(fields[4]);
    // Only one enclosing pair of parentheses is stripped.
    if (rates.size() >= 2 && rates.front() == '(' && rates.back() == ')') rates = rates.substr(1, rates.size() - 2);
    if (!listHolds(rates, 8000)) return std::nullopt;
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
    case Coding::Ulaw: encode(Codec::Pcmu, pcm, count, out); return;
    case Coding::Alaw: encode(Codec::Pcma, pcm, count, out); return;
    case Coding::UnsignedLinear8:
        // The high byte is offset by 128: -32768 becomes 0, 0 becomes 128, and 32767 becomes 255.
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>((pcm[i] >> 8) + 128);
        return;
    case Coding::SignedLinear8:
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(pcm[i] >> 8);
        return;
    }
}

void decodeSamples(Coding coding, const std::uint8_t* in, std::size_t count, std::int16_t* pcm) {
    switch (coding) {
    case Coding::Ulaw: decode(Codec::Pcmu, in, count, pcm); return;
    case Coding::Alaw: decode(Codec::Pcma, in, count, pcm); return;
    case Coding::UnsignedLinear8:
        // The byte 0x80 gives 0 and 0xFF gives 32512; the low byte lost in encoding stays zero.
        for (std::size_t i = 0; i < count; ++i) pcm[i] = static_cast<std::int16_t>((in[i] - 128) * 256);
        return;
    case Coding::SignedLinear8:
        // The byte is read as signed, so 0xFF becomes -1 and then -256.
        for (std::size_t i = 0; i < count; ++i) pcm[i] = static_cast<std::int16_t>(static_cast<std::int8_t>(in[i]) * 256);
        return;
    }
}

}  // namespace rvx::tapi::modem
