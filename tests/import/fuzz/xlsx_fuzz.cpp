// Workbooks: with the first byte's low bit set the rest is the whole file (damaged
// archives); otherwise it is the sheet, the shared strings and the styles (cut at NUL
// bytes), packed with a fixed workbook into an archive, so the XML itself is what varies.
#include "fuzz_table.h"

#include <cstddef>
#include <cstdint>

using namespace rvx::import;

namespace {

// Content types cover every .xml part by extension alone, so fuzzed parts need no entries of their
// own.
const QByteArray kTypes =
    "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
// The package relationship points at the fixed workbook part.
const QByteArray kRels =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
// This names the sheet, shared strings and styles parts even when the input supplies fewer pieces,
// so a relationship may point at a part the archive lacks.
const QByteArray kWorkbookRels =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "sharedStrings\" Target=\"sharedStrings.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/></Relationships>";

// date1904 sets the workbook's date base; the input's second bit chooses it, so both date systems
// reach the readers.
QByteArray workbook(bool date1904) {
    return QByteArray("<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/"
                      "2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                      "<workbookPr date1904=\"") +
           (date1904 ? "1" : "0") + "\"/><sheets><sheet name=\"a\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    // With the low bit set, no archive is built, and arbitrary or damaged bytes go straight to
    // openTable.
    if (data[0] & 1) {
        fuzz::readWholeTable(fuzz::fileWith(rest), {});
        return 0;
    }
    // parts[0], the sheet, always exists because splitParts returns at least one piece. A second
    // piece is the shared strings and a third is the styles.
    const std::vector<QByteArray> parts = fuzz::splitParts(rest, 3);
    std::vector<std::pair<const char*, QByteArray>> files = {
        {"[Content_Types].xml", kTypes},
        {"_rels/.rels", kRels},
        {"xl/workbook.xml", workbook(data[0] & 2)},
        {"xl/_rels/workbook.xml.rels", kWorkbookRels},
        {"xl/worksheets/sheet1.xml", parts[0]},
    };
    if (parts.size() > 1) files.push_back({"xl/sharedStrings.xml", parts[1]});
    if (parts.size() > 2) files.push_back({"xl/styles.xml", parts[2]});
    // The third bit chooses deflate or store for every part.
    fuzz::readWholeTable(fuzz::fileWith(fuzz::zipOf(files, data[0] & 4)), {});
    return 0;
}
