#include "app/import/text_decoder.h"

#include "app/import/readers.h"

#include <cstring>

#include <iconv.h>

namespace rvx::import {

namespace {

// Windows-1256 byte to character, built once through iconv. A byte the code page leaves
// undefined (none in practice) becomes U+FFFD.
const std::array<char16_t, 256>& windows1256Table() {
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        iconv_t cd = iconv_open("UTF-16LE", "WINDOWS-1256");
        for (int b = 0; b < 256; ++b) {
            t[std::size_t(b)] = 0xFFFD;
            if (cd == reinterpret_cast<iconv_t>(-1)) {
                if (b < 0x80) t[std::size_t(b)] = char16_t(b);
                continue;
            }
            char in = char(b);
            unsigned char out[4] = {};
            char* inp = &in;
            char* outp = reinterpret_cast<char*>(out);
            std::size_t inLeft = 1, outLeft = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<std::size_t>(-1) && outLeft == 2)
                t[std::size_t(b)] = char16_t(out[0] | (out[1] << 8));
        }
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
        return t;
    }();
    return table;
}

constexpr char16_t kReplacement = 0xFFFD;
constexpr qint64 kChunk = 1 << 16;

bool isContinuation(uchar b) { return (b & 0xC0) == 0x80; }

// The length of the UTF-8 sequence led by `lead` (0: not a lead byte), and the range its
// second byte must lie in (which rules out overlong forms, surrogates and values above
// U+10FFFF).
int sequenceLength(uchar lead, uchar& low, uchar& high) {
    low = 0x80;
    high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        return 4;
    }
    return 0;
}

// How many bytes at `p` (of `left`) form a valid sequence: its length when whole; 0 when
// the bytes are not UTF-8 (the first byte then stands alone); -1 when the bytes so far are
// right but the input ends before the sequence does.
int validSequence(const uchar* p, qint64 left) {
    uchar low, high;
    const int n = sequenceLength(p[0], low, high);
    if (n == 0) return 0;
    for (int i = 1; i < n; ++i) {
        if (i >= left) return -1;
        const uchar b = p[i];
        if (i == 1 ? (b < low || b > high) : !isContinuation(b)) return 0;
    }
    return n;
}

constexpr quint64 kHighBits = 0x8080808080808080ULL;

bool hasZeroByte(quint64 w) { return ((w - 0x0101010101010101ULL) & ~w & kHighBits) != 0; }

}  // namespace

TextDecoder::TextDecoder(Encoding e) : encoding_(e) {
    if (e == Encoding::Windows1256) table_ = &windows1256Table();
}

void TextDecoder::decode(QByteArrayView bytes, QString& out, std::vector<qsizetype>& bad) {
    QByteArray joined;
    if (!carry_.isEmpty()) {
        joined = carry_ + QByteArray(bytes.data(), bytes.size());
        carry_.clear();
        bytes = joined;
    }
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const uchar* end = p + bytes.size();
    if (start_) {
        // The byte-order mark may itself be cut.
        const qint64 n = end - p;
        if (encoding_ == Encoding::Utf8 && n < 3 && std::memcmp(p, "\xEF\xBB\xBF", std::size_t(n)) == 0 && n > 0) {
            carry_ = QByteArray(reinterpret_cast<const char*>(p), n);
            return;
        }
        if (encoding_ == Encoding::Utf16 && n < 2) {
            carry_ = QByteArray(reinterpret_cast<const char*>(p), n);
            return;
        }
        start_ = false;
        if (encoding_ == Encoding::Utf8 && n >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
        if (encoding_ == Encoding::Utf16) {
            if (p[0] == 0xFE && p[1] == 0xFF) bigEndian_ = true;
            if ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE)) p += 2;
        }
    }
    if (table_) {
        const qsizetype at = out.size();
        out.resize(at + (end - p));
        QChar* d = out.data() + at;
        for (; p != end; ++p) {
            const char16_t c = (*table_)[*p];
            nul_ = nul_ || c == 0;
            if (c == kReplacement) bad.push_back(d - out.constData());
            *d++ = QChar(c);
        }
        return;
    }
    if (encoding_ == Encoding::Utf16) utf16(p, end, out, bad);
    else utf8(p, end, out, bad);
}

void TextDecoder::utf8(const uchar* p, const uchar* end, QString& out, std::vector<qsizetype>& bad) {
    const qsizetype at = out.size();
    out.resize(at + (end - p));  // never more characters than bytes
    QChar* const begin = out.data();
    QChar* d = begin + at;
    while (p != end) {
        // Runs of plain ASCII, eight bytes at a time.
        while (end - p >= 8) {
            quint64 w;
            std::memcpy(&w, p, 8);
            if ((w & kHighBits) != 0) break;
            nul_ = nul_ || hasZeroByte(w);
            for (int i = 0; i < 8; ++i) d[i] = QChar(char16_t(p[i]));
            d += 8;
            p += 8;
        }
        if (p == end) break;
        const uchar b = *p;
        if (b < 0x80) {
            nul_ = nul_ || b == 0;
            *d++ = QChar(char16_t(b));
            ++p;
            continue;
        }
        const int n = validSequence(p, end - p);
        if (n < 0) {  // cut at the end of this piece
            carry_ = QByteArray(reinterpret_cast<const char*>(p), end - p);
            break;
        }
        if (n == 0) {
            bad.push_back(d - begin);
            *d++ = QChar(kReplacement);
            ++p;
            continue;
        }
        char32_t c = n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (int i = 1; i < n; ++i) c = (c << 6) | (p[i] & 0x3F);
        p += n;
        if (c >= 0x10000) {
            *d++ = QChar(QChar::highSurrogate(c));
            *d++ = QChar(QChar::lowSurrogate(c));
        } else {
            *d++ = QChar(char16_t(c));
        }
    }
    out.truncate(d - begin);
}

void TextDecoder::utf16(const uchar* p, const uchar* end, QString& out, std::vector<qsizetype>& bad) {
    const qsizetype at = out.size();
    out.resize(at + (end - p) / 2 + 1);
    QChar* const begin = out.data();
    QChar* d = begin + at;
    for (; end - p >= 2; p += 2) {
        const char16_t u = bigEndian_ ? char16_t((p[0] << 8) | p[1]) : char16_t(p[0] | (p[1] << 8));
        if (highSurrogate_) {
            const char16_t high = highSurrogate_;
            highSurrogate_ = 0;
            if (QChar::isLowSurrogate(u)) {
                *d++ = QChar(high);
                *d++ = QChar(u);
                continue;
            }
            bad.push_back(d - begin);
            *d++ = QChar(kReplacement);
        }
        if (QChar::isHighSurrogate(u)) {
            highSurrogate_ = u;
        } else if (QChar::isLowSurrogate(u)) {
            bad.push_back(d - begin);
            *d++ = QChar(kReplacement);
        } else {
            nul_ = nul_ || u == 0;
            *d++ = QChar(u);
        }
    }
    if (p != end) carry_ = QByteArray(reinterpret_cast<const char*>(p), end - p);
    out.truncate(d - begin);
}

void TextDecoder::finish(QString& out, std::vector<qsizetype>& bad) {
    if (highSurrogate_ || (!carry_.isEmpty() && !start_)) {
        bad.push_back(out.size());
        out += QChar(kReplacement);
    }
    highSurrogate_ = 0;
    carry_.clear();
}

DetectedEncoding detectEncoding(const InputFile& file, ReadGuard& guard) {
    DetectedEncoding d;
    char head[3] = {};
    const qint64 got = file.read(0, head, 3);
    if (got < 0) {
        d.readError = true;
        return d;
    }
    const QByteArrayView start(head, got);
    if (start.startsWith("\xFF\xFE") || start.startsWith("\xFE\xFF")) {
        d.encoding = Encoding::Utf16;
        d.bom = true;
        return d;
    }
    d.bom = start.startsWith("\xEF\xBB\xBF");
    // Counts of whole UTF-8 sequences of two bytes or more, and of bytes that are not
    // UTF-8. Enough of the former and none of the latter settle it.
    constexpr qint64 kSettled = 4096;
    // A line this long is sample enough: what was seen decides. (The reader refuses a field
    // or a record beyond its limits where it meets it, so one endless line is read once.)
    constexpr qint64 kLongestLine = qint64(1) << 20;
    qint64 sequences = 0, strays = 0, line = 0;
    QByteArray buffer(kChunk + 4, Qt::Uninitialized);
    qint64 carried = 0;
    for (qint64 offset = 0; offset < file.size();) {
        if (!guard.read(kChunk)) {
            d.stopped = true;
            return d;
        }
        const qint64 n = file.read(offset, buffer.data() + carried, kChunk);
        if (n <= 0) {
            d.readError = n < 0;
            break;
        }
        offset += n;
        const qint64 have = carried + n;
        const bool last = offset >= file.size();
        const auto* p = reinterpret_cast<const uchar*>(buffer.constData());
        qint64 i = 0;
        for (; i < have; ++i) {
            const uchar b = p[i];
            if (b < 0x80) {
                if (b == 0) {
                    d.binary = true;
                    return d;
                }
                line = (b == '\n' || b == '\r') ? 0 : line + 1;
                if (line > kLongestLine) break;
                continue;
            }
            ++line;
            const int len = validSequence(p + i, have - i);
            if (len < 0 && !last) break;  // completed by the next piece
            if (len <= 0) {
                ++strays;
                continue;
            }
            ++sequences;
            i += len - 1;
        }
        if (line > kLongestLine || (strays == 0 && sequences >= kSettled)) break;
        carried = have - i;
        if (carried > 0) std::memmove(buffer.data(), buffer.constData() + i, std::size_t(carried));
    }
    // A few stray bytes among plenty of UTF-8: UTF-8, and the rows holding them refused.
    constexpr qint64 kSequencesPerStray = 8;
    d.mostlyUtf8 = strays == 0 || sequences >= kSequencesPerStray * strays;
    d.encoding = d.bom || d.mostlyUtf8 ? Encoding::Utf8 : Encoding::Windows1256;
    return d;
}

}  // namespace rvx::import
