// Any bytes as a delimited text file: the first byte chooses the encoding and the
// separator (or leaves them to be found), the rest is the file.
#include "fuzz_table.h"

#include <cstddef>
#include <cstdint>

using namespace rvx::import;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    constexpr Encoding kEncodings[] = {Encoding::Detect, Encoding::Utf8, Encoding::Utf16, Encoding::Windows1256};
    constexpr Separator kSeparators[] = {Separator::Detect, Separator::Comma, Separator::Semicolon, Separator::Tab};
    const ReadOptions options{.encoding = kEncodings[data[0] & 3], .separator = kSeparators[(data[0] >> 2) & 3]};
    fuzz::readWholeTable(fuzz::fileWith(QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1))),
                         options);
    return 0;
}
