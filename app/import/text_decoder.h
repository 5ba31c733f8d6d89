// Bytes of a text file to characters, a piece at a time: a sequence cut between two
// pieces is completed by the next one. A byte sequence the encoding does not have becomes
// U+FFFD and its place is told, so the row holding it can be refused on its own.
#pragma once

#include "app/import/input_file.h"
#include "app/import/read_guard.h"
#include "app/import/table_source.h"

#include <QByteArrayView>
#include <QString>

#include <array>
#include <vector>

namespace rvx::import {

class TextDecoder {
public:
    // `e` is a chosen or detected encoding (not Detect). A byte-order mark at the start is
    // dropped; UTF-16 without one is read as little-endian.
    explicit TextDecoder(Encoding e);
    // Appends the characters of `bytes` to `out`; the index in `out` of each U+FFFD that
    // stands for bytes the encoding does not have is added to `bad`.
    void decode(QByteArrayView bytes, QString& out, std::vector<qsizetype>& bad);
    // At the end of the input: the bytes of a sequence left unfinished are bad.
    void finish(QString& out, std::vector<qsizetype>& bad);
    // True once a NUL character was decoded: no text file holds one, in any encoding.
    bool sawNul() const { return nul_; }

private:
    void utf8(const uchar* p, const uchar* end, QString& out, std::vector<qsizetype>& bad);
    void utf16(const uchar* p, const uchar* end, QString& out, std::vector<qsizetype>& bad);

    Encoding encoding_;
    bool bigEndian_ = false;
    bool start_ = true;   // the byte-order mark is still to be looked for
    QByteArray carry_;    // the start of a sequence cut at the end of the last piece
    char16_t highSurrogate_ = 0;
    bool nul_ = false;
    const std::array<char16_t, 256>* table_ = nullptr;  // single-byte code page
};

// The encoding of a text file without a choice: from its byte-order mark, else from its
// bytes. UTF-8 when they are well-formed UTF-8, or when UTF-8 sequences outnumber the bytes
// that are not UTF-8 by far (a few stray bytes: their rows are refused); else Windows-1256,
// where every byte is a character. The scan stops early once the text plainly is UTF-8 or
// at a line of a megabyte (the reader refuses a field or a record that long there).
struct DetectedEncoding {
    Encoding encoding = Encoding::Utf8;
    bool bom = false;
    bool binary = false;     // a NUL byte outside UTF-16: no text file holds one
    bool readError = false;
    bool stopped = false;
    bool mostlyUtf8 = true;  // false: bytes that are not UTF-8 are too many for UTF-8
};
DetectedEncoding detectEncoding(const InputFile& file, ReadGuard& guard);

}  // namespace rvx::import
