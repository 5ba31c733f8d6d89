// OpenDocument spreadsheets: the input is the content part, packed with the fixed parts
// of a spreadsheet into an archive (stored or deflated by the first byte).
#include "fuzz_table.h"

#include <cstddef>
#include <cstdint>

using namespace rvx::import;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const QByteArray content(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QByteArray manifest =
        "<?xml version=\"1.0\"?><manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:"
        "manifest:1.0\"><manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/"
        "vnd.oasis.opendocument.spreadsheet\"/><manifest:file-entry manifest:full-path=\"content.xml\" "
        "manifest:media-type=\"text/xml\"/></manifest:manifest>";
    fuzz::readWholeTable(fuzz::fileWith(fuzz::zipOf({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                                     {"META-INF/manifest.xml", manifest},
                                                     {"content.xml", content}},
                                                    data[0] & 1)),
                         {});
    return 0;
}
