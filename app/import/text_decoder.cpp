#include "app/import/text_decoder.h"

#include <QFile>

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

QStringConverter::Encoding qtEncoding(Encoding e) {
    return e == Encoding::Utf16 ? QStringConverter::Utf16 : QStringConverter::Utf8;
}

constexpr qint64 kChunk = 1 << 16;

}  // namespace

TextDecoder::TextDecoder(Encoding e) : encoding_(e), qt_(qtEncoding(e)) {
    if (e == Encoding::Windows1256) table_ = &windows1256Table();
}

QString TextDecoder::decode(QByteArrayView bytes) {
    if (!table_) return qt_.decode(bytes);
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* p = out.data();
    for (char b : bytes) *p++ = QChar((*table_)[static_cast<unsigned char>(b)]);
    return out;
}

bool TextDecoder::hasError() const { return !table_ && qt_.hasError(); }

DetectedEncoding detectEncoding(const QString& path) {
    DetectedEncoding d;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        d.readError = true;
        return d;
    }
    const QByteArray head = f.peek(3);
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) {
        d.encoding = Encoding::Utf16;
        return d;
    }
    // The whole file is checked: a Windows-1256 byte may first appear on its last row.
    QStringDecoder utf8(QStringConverter::Utf8);
    for (;;) {
        const QByteArray chunk = f.read(kChunk);
        if (chunk.isEmpty()) {
            if (f.error() != QFileDevice::NoError) d.readError = true;
            break;
        }
        if (chunk.contains('\0')) d.binary = true;
        if (d.encoding == Encoding::Utf8) {
            const QString decoded = utf8.decode(chunk);  // the decoder works when its result is taken
            if (utf8.hasError()) d.encoding = Encoding::Windows1256;
        }
    }
    return d;
}

}  // namespace rvx::import
