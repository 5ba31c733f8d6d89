// Bytes of a text file to characters, a piece at a time: a sequence cut between two
// pieces is completed by the next one.
#pragma once

#include "app/import/table_source.h"

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <array>

namespace rvx::import {

class TextDecoder {
public:
    // `e` is a chosen or detected encoding (not Detect). A byte-order mark at the start is
    // dropped; UTF-16 without one is read as little-endian.
    explicit TextDecoder(Encoding e);
    QString decode(QByteArrayView bytes);
    // True after a byte sequence that the encoding does not have.
    bool hasError() const;

private:
    Encoding encoding_;
    QStringDecoder qt_;
    const std::array<char16_t, 256>* table_ = nullptr;  // single-byte code page
};

// The encoding of the file at `path` from its byte-order mark, else UTF-8 when the whole
// file is well-formed UTF-8, else Windows-1256 (every byte is a character there).
// Also says whether the file holds a NUL byte outside UTF-16, which no text file does.
struct DetectedEncoding {
    Encoding encoding = Encoding::Utf8;
    bool binary = false;
    bool readError = false;
};
DetectedEncoding detectEncoding(const QString& path);

}  // namespace rvx::import
