#include "foundation/tapi/providers/modem/dle.h"

namespace rvx::tapi::modem {

void DleReader::reset() {
    line_.clear();
    data_ = false;
    dataAfterConnect_ = false;
    dle_ = false;
    lfEndsLine_ = false;
}

void DleReader::cancelDataAfterConnect() { dataAfterConnect_ = false; }

void DleReader::endLine(std::vector<ModemItem>& out) {
    if (line_.empty()) return;
    const bool connect = line_ == "CONNECT";
    out.push_back(ModemItem{ModemItem::Kind::Line, std::move(line_), 0});
    line_.clear();
    if (connect && dataAfterConnect_) {
        dataAfterConnect_ = false;
        data_ = true;
        lfEndsLine_ = true;
    }
}

void DleReader::audio(char c, std::vector<ModemItem>& out) {
    // Consecutive samples make one item.
    if (out.empty() || out.back().kind != ModemItem::Kind::Audio) out.push_back(ModemItem{ModemItem::Kind::Audio, {}, 0});
    out.back().text.push_back(c);
}

void DleReader::feed(const char* bytes, std::size_t size, std::vector<ModemItem>& out) {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (dle_) {
            dle_ = false;
            if (c == kDle) {
                // A shielded 0x10: a sample in voice data; in text it means nothing.
                if (data_) audio(c, out);
            } else if (c == kEtx) {
                // The end of voice data: of the modem's own in receive state, or, in text,
                // its word that it left voice transmit state by itself.
                data_ = false;
                out.push_back(ModemItem{ModemItem::Kind::EndOfData, {}, 0});
            } else {
                out.push_back(ModemItem{ModemItem::Kind::Event, {}, c});
            }
            continue;
        }
        if (c == kDle) {
            dle_ = true;
            continue;
        }
        if (data_) {
            // The LF of the CONNECT line's CR LF is not a sample.
            if (!(lfEndsLine_ && c == '\n')) audio(c, out);
            lfEndsLine_ = false;
        } else if (c == '\r' || c == '\n') {
            endLine(out);
        } else if (c != '\0') {
            line_.push_back(c);
            if (line_.size() >= kMaxLine) endLine(out);
        }
    }
}

void shieldInto(const std::uint8_t* samples, std::size_t count, std::string& out) {
    out.reserve(out.size() + count + count / 16);
    for (std::size_t i = 0; i < count; ++i) {
        const char c = static_cast<char>(samples[i]);
        out.push_back(c);
        if (c == kDle) out.push_back(c);
    }
}

bool isDigitCode(char code) {
    return (code >= '0' && code <= '9') || code == '*' || code == '#' || (code >= 'A' && code <= 'D');
}

char DigitFilter::filter(char code) {
    if (code == '/') {
        framed_ = true;
        reported_ = false;
        return 0;
    }
    if (code == '~') {
        framed_ = false;
        return 0;
    }
    if (!isDigitCode(code)) return 0;
    if (framed_) {
        if (reported_) return 0;  // the same key, still held
        reported_ = true;
    }
    return code;
}

}  // namespace rvx::tapi::modem
