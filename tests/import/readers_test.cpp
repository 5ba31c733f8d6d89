// The readers on files made here: delimited text in every encoding and with every
// separator, quoting, and workbooks written by real spreadsheet writers; and the refusal
// of files that are empty, damaged or of another kind.
#include "import_files.h"
#include "tests/contacts/qt_print.h"

#include "app/texts/import_texts.h"
#include "app/import/readers.h"
#include "app/import/spreadsheet_values.h"
#include "app/import/table_source.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace rvx::import;
using rvx::test::Bytes;
namespace texts = rvx::app::texts;

namespace {

using Rows = std::vector<std::pair<qint64, QStringList>>;

struct TextCase {
    const char* label;
    QString text;
    Bytes bytes;
    bool bom;
    ReadOptions options;
    Rows expected;
    Encoding encoding;
    Separator separator;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }


const QString kAli = QStringLiteral("علي");
const QString kNum = QStringLiteral("09121234567");

std::vector<TextCase> textCases() {
    const Rows plain = {{1, {QStringLiteral("نام"), QStringLiteral("شماره")}}, {2, {kAli, kNum}}};
    return {
        {"utf8_comma_crlf", QStringLiteral("نام,شماره\r\nعلي,09121234567\r\n"), Bytes::Utf8, false, {}, plain,
         Encoding::Utf8, Separator::Comma},
        {"utf8_bom_semicolon_lf", QStringLiteral("نام;شماره\nعلي;09121234567\n"), Bytes::Utf8, true, {}, plain,
         Encoding::Utf8, Separator::Semicolon},
        {"utf16le_bom_tab", QStringLiteral("نام\tشماره\r\nعلي\t09121234567"), Bytes::Utf16LE, true, {}, plain,
         Encoding::Utf16, Separator::Tab},
        {"utf16be_bom_comma_cr", QStringLiteral("نام,شماره\rعلي,09121234567\r"), Bytes::Utf16BE, true, {}, plain,
         Encoding::Utf16, Separator::Comma},
        // No mark and bytes that are not UTF-8: the Persian code page.
        {"windows1256_comma", QStringLiteral("نام,شماره\r\nعلي,09121234567\r\n"), Bytes::Windows1256, false, {}, plain,
         Encoding::Windows1256, Separator::Comma},
        // Quoted separators, line breaks and doubled quotes; the record after a quoted line
        // break is row 2; a blank line is skipped but keeps its number.
        {"quotes", QStringLiteral("\"a,b\",\"line1\r\nline2\",\"say \"\"hi\"\"\"\n\nx,,\"\"\n"), Bytes::Utf8, false, {},
         Rows{{1, {QStringLiteral("a,b"), QStringLiteral("line1\r\nline2"), QStringLiteral("say \"hi\"")}},
              {3, {QStringLiteral("x"), QString(), QString()}}},
         Encoding::Utf8, Separator::Comma},
        // Separators inside quotes do not count when the separator is found.
        {"quoted_commas_semicolon_file", QStringLiteral("\"a,b,c\";1\n\"d,e\";2\n"), Bytes::Utf8, false, {},
         Rows{{1, {QStringLiteral("a,b,c"), QStringLiteral("1")}}, {2, {QStringLiteral("d,e"), QStringLiteral("2")}}},
         Encoding::Utf8, Separator::Semicolon},
        // The operator's choice wins over what was found.
        {"chosen_separator_and_encoding", QStringLiteral("a;b,c\n"), Bytes::Windows1256, false,
         ReadOptions{.encoding = Encoding::Windows1256, .separator = Separator::Comma},
         Rows{{1, {QStringLiteral("a;b"), QStringLiteral("c")}}}, Encoding::Windows1256, Separator::Comma},
        {"one_column", QStringLiteral("۰۹۱۲۱۲۳۴۵۶۷\n09121234567"), Bytes::Utf8, false, {},
         Rows{{1, {QStringLiteral("۰۹۱۲۱۲۳۴۵۶۷")}}, {2, {kNum}}}, Encoding::Utf8, Separator::Comma},
    };
}

class TextFiles : public ::testing::TestWithParam<TextCase> {
protected:
    QTemporaryDir dir;
};

TEST_P(TextFiles, ReadAsWritten) {
    const TextCase& c = GetParam();
    const QString path = dir.filePath(QStringLiteral("members.csv"));
    rvx::test::writeBytes(path, rvx::test::encoded(c.text, c.bytes, c.bom));
    OpenResult opened = openTable(path, c.options);
    ASSERT_TRUE(opened.source) << opened.error.toStdString();
    EXPECT_EQ(opened.source->kind(), FileKind::Text);
    EXPECT_EQ(opened.source->encoding(), c.encoding);
    EXPECT_EQ(opened.source->separator(), c.separator);
    const rvx::test::ReadRows read = rvx::test::readRows(path, c.options);
    EXPECT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    EXPECT_EQ(read.rows, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Import, TextFiles, ::testing::ValuesIn(textCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// A Windows-1256 byte on the last row of a long file still decides the encoding.
TEST(ImportText, CodePageByteFarIntoTheFileIsFound) {
    QTemporaryDir dir;
    QString text;
    for (int i = 0; i < 20000; ++i) text += QStringLiteral("0912%1\n").arg(i, 7, 10, QLatin1Char('0'));
    text += QStringLiteral("علي,09120000000\n");
    const QString path = dir.filePath(QStringLiteral("long.csv"));
    rvx::test::writeBytes(path, rvx::test::encoded(text, Bytes::Windows1256, false));
    const rvx::test::ReadRows read = rvx::test::readRows(path);
    ASSERT_EQ(read.rows.size(), 20001u);
    EXPECT_EQ(read.rows.back().second, QStringList({kAli, QStringLiteral("09120000000")}));
}

// The file is read in blocks: quotes, doubled quotes, separators and CR LF falling on
// every place of a block's edge still give the rows as written.
TEST(ImportText, RecordsAcrossBlockEdges) {
    QTemporaryDir dir;
    QString text;
    auto field = [](int i) { return QStringLiteral("q\"") + QString(i % 7, u'x'); };
    constexpr int kRecords = 100000;
    // Every fifth record has a third, empty field: a shorter record after it has two again.
    auto cells = [&](int i) {
        QStringList c{field(i), QString::number(i)};
        if (i % 5 == 0) c << QString();
        return c;
    };
    for (int i = 0; i < kRecords; ++i)
        text += QStringLiteral("\"") + field(i).replace(u'"', QStringLiteral("\"\"")) + QStringLiteral("\",%1").arg(i) +
                (i % 5 == 0 ? QStringLiteral(",\r\n") : QStringLiteral("\r\n"));
    const QString path = dir.filePath(QStringLiteral("blocks.csv"));
    rvx::test::writeBytes(path, text.toUtf8());
    const rvx::test::ReadRows read = rvx::test::readRows(path);
    ASSERT_EQ(read.rows.size(), std::size_t(kRecords));
    for (int i = 0; i < kRecords; ++i) {
        ASSERT_EQ(read.rows[std::size_t(i)].first, i + 1);
        ASSERT_EQ(read.rows[std::size_t(i)].second, cells(i)) << i;
    }
}

// A field longer than a cell holds refuses the file where it is met: the reading stops
// there, not at the end of a line that may never end.
TEST(ImportText, FieldLongerThanACellStopsTheReading) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.csv"));
    rvx::test::writeBytes(path, "0912," + QByteArray(16 << 20, 'x') + "\n09121234567,y\n");
    OpenResult opened = openTable(path);
    ASSERT_TRUE(opened.source) << opened.error.toStdString();
    Row row;
    EXPECT_FALSE(opened.source->next(row));
    EXPECT_EQ(opened.source->error(), QString::fromUtf8(texts::kLimitCellAtRow).arg(kMaxCellChars).arg(1));
    EXPECT_LT(opened.source->position(), 1 << 20);
}

// A file that is UTF-8 but for a few stray bytes stays UTF-8: the field holding them is
// marked (its bytes shown as U+FFFD), every other one reads as written. A file with no
// UTF-8 in it, or far more stray bytes than UTF-8, is the Persian code page.
TEST(ImportText, StrayBytesInUtf8) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m.csv"));
    QByteArray bytes = QStringLiteral("نام,شماره\nعلي,09121234567\nمريم,09127654321\nرضا,09120000000").toUtf8();
    rvx::test::writeBytes(path, bytes + "\xA0\n");
    OpenResult opened = openTable(path);
    ASSERT_TRUE(opened.source) << opened.error.toStdString();
    EXPECT_EQ(opened.source->encoding(), Encoding::Utf8);
    Row row;
    std::vector<std::pair<QStringList, std::vector<bool>>> rows;
    while (opened.source->next(row)) {
        QStringList cells;
        std::vector<bool> bad;
        for (const Cell& c : row.cells) {
            cells << c.text;
            bad.push_back(c.badBytes);
        }
        rows.emplace_back(cells, bad);
    }
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].first, QStringList({kAli, kNum}));
    EXPECT_EQ(rows[1].second, (std::vector{false, false}));
    EXPECT_EQ(rows[3].first, QStringList({QStringLiteral("رضا"), QStringLiteral("09120000000\uFFFD")}));
    EXPECT_EQ(rows[3].second, (std::vector{false, true}));

    // Bytes of the code page throughout: not UTF-8, whatever a few pairs happen to look like.
    rvx::test::writeBytes(path, rvx::test::encoded(QStringLiteral("پگاه,سپهر,0912\nچکاد,ژيلا,0913\n"), Bytes::Windows1256, false));
    EXPECT_EQ(openTable(path).source->encoding(), Encoding::Windows1256);
}

struct WorkbookCase {
    const char* file;
    std::vector<qint64> rowNumbers;  // of the rows holding something
};
void PrintTo(const WorkbookCase& c, std::ostream* os) { *os << c.file; }


class Workbooks : public ::testing::TestWithParam<WorkbookCase> {};

// The first sheet: captions, a number stored as a number, a date cell, Persian text
// digits, a serial number; the empty row is left out (an ODS row repeated three times
// counts three) and the empty cells a sheet pads its rows with are not read.
TEST_P(Workbooks, FirstSheetCellsAndKinds) {
    const WorkbookCase& c = GetParam();
    const QString path = rvx::test::workbookFolder() + u'/' + QString::fromLatin1(c.file);
    const rvx::test::ReadRows read = rvx::test::readRows(path);
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    ASSERT_EQ(read.rows.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(read.rows[i].first, c.rowNumbers[i]) << i;
    EXPECT_EQ(read.rows[0].second,
              QStringList({QStringLiteral("نام"), QStringLiteral("شماره تلفن"), QStringLiteral("تاريخ تولد"),
                           QStringLiteral("آخرين قسط")}));
    EXPECT_EQ(read.rows[1].second, QStringList({kAli, QStringLiteral("9121234567"), QStringLiteral("2024-10-06"),
                                                QStringLiteral("1403/07/15")}));
    EXPECT_EQ(read.kinds[1], (std::vector{CellKind::Text, CellKind::Number, CellKind::Date, CellKind::Text}));
    EXPECT_EQ(read.rows[2].second, QStringList({QStringLiteral("مريم"), QStringLiteral("۰۹۱۲ ۷۶۵ ۴۳۲۱"),
                                                QStringLiteral("1403/01/31"), QStringLiteral("45571")}));
    EXPECT_EQ(read.kinds[2], (std::vector{CellKind::Text, CellKind::Text, CellKind::Text, CellKind::Number}));
    EXPECT_EQ(read.rows[3].second, QStringList({QStringLiteral("رضا"), QStringLiteral("شماره ندارد")}));
}

TEST_P(Workbooks, SheetChosenByNameOrPosition) {
    const QString path = rvx::test::workbookFolder() + u'/' + QString::fromLatin1(GetParam().file);
    for (const ReadOptions& o : {ReadOptions{.sheetName = QStringLiteral("دوم")}, ReadOptions{.sheetIndex = 1}}) {
        OpenResult opened = openTable(path, o);
        ASSERT_TRUE(opened.source) << opened.error.toStdString();
        EXPECT_EQ(opened.source->sheets(), QStringList({QStringLiteral("اعضا"), QStringLiteral("دوم")}));
        EXPECT_EQ(opened.source->sheet(), 1);
        const rvx::test::ReadRows read = rvx::test::readRows(path, o);
        EXPECT_EQ(read.rows, (Rows{{1, {QStringLiteral("02188776655")}}}));
    }
    const rvx::test::ReadRows missing = rvx::test::readRows(path, ReadOptions{.sheetName = QStringLiteral("سوم")});
    EXPECT_TRUE(missing.error.contains(QString::fromUtf8(texts::kNoSuchSheet))) << missing.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Import, Workbooks,
                         ::testing::Values(WorkbookCase{"members.xlsx", {1, 2, 3, 5, 6}},
                                           WorkbookCase{"members.ods", {1, 2, 3, 7, 8}}),
                         [](const auto& info) { return std::string(info.param.file).replace(7, 1, "_"); });

// A table read part way or to its end and rewound gives its rows again from the first, as
// a fresh reading does: a text file's byte-order mark is dropped again, a workbook's shared
// strings still answer, an ODS row repeated is repeated from its first copy.
TEST(ImportReaders, RewoundTableReadsAgainFromTheFirstRow) {
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("utf16.csv"));
    rvx::test::writeBytes(text, rvx::test::encoded(QStringLiteral("a,b\r\n\"x\r\ny\",2\r\nc,3\r\n"), Bytes::Utf16BE, true));
    const QString books = rvx::test::workbookFolder() + u'/';
    for (const QString& path : {text, books + QStringLiteral("members.xlsx"), books + QStringLiteral("shared.xlsx"),
                                books + QStringLiteral("members.ods")}) {
        SCOPED_TRACE(path.toStdString());
        const rvx::test::ReadRows fresh = rvx::test::readRows(path);
        ASSERT_TRUE(fresh.error.isEmpty() && fresh.rows.size() >= 2u) << fresh.error.toStdString();
        OpenResult opened = openTable(path);
        ASSERT_TRUE(opened.source);
        TableSource& table = *opened.source;
        auto readAll = [&] {
            Rows rows;
            Row row;
            while (table.next(row)) {
                QStringList cells;
                for (const Cell& c : row.cells) cells << c.text;
                rows.emplace_back(row.number, cells);
            }
            EXPECT_TRUE(table.error().isEmpty()) << table.error().toStdString();
            return rows;
        };
        Row row;
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(table.next(row));
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(table.rewind());
            EXPECT_EQ(readAll(), fresh.rows) << round;
        }
    }
}

// Shared strings with rich-text runs (the phonetic hint left out), absolute part names,
// cells placed by reference, a number written with an exponent.
TEST(ImportXlsx, SharedStringsAndCellReferences) {
    const rvx::test::ReadRows read = rvx::test::readRows(rvx::test::workbookFolder() + QStringLiteral("/shared.xlsx"));
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    EXPECT_EQ(read.rows, (Rows{{1, {QStringLiteral("0912 111 2233"), QString(), QStringLiteral("سه شنبه")}},
                               {4, {QString(), QStringLiteral("9121234567")}}}));
}

// Every refusal names the file and says what is wrong.
TEST(ImportRefusals, FilesThatAreNotTablesOfMembers) {
    QTemporaryDir dir;
    const QByteArray xlsx = rvx::test::readBytes(rvx::test::workbookFolder() + QStringLiteral("/members.xlsx"));
    ASSERT_GT(xlsx.size(), 1000);
    QByteArray otherZip = rvx::test::readBytes(rvx::test::workbookFolder() + QStringLiteral("/shared.xlsx"));
    // Names of its parts changed: still a zip archive, no longer a workbook.
    otherZip.replace("[Content_Types].xml", "[Content_Typex].xml");
    otherZip.replace("_rels/.rels", "_rels/.relx");
    const struct {
        const char* name;
        QByteArray bytes;
        ReadOptions options;
        const char* reason;
    } cases[] = {
        {"empty.csv", QByteArray(), {}, texts::kFileEmpty},
        {"half.xlsx", xlsx.left(xlsx.size() / 2), {}, texts::kDamagedArchive},
        {"other.zip", otherZip, {}, texts::kNotATable},
        {"picture.png", QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), {}, texts::kNotATable},
        {"open_quote.csv", QByteArray("a,\"b\nc,d\n"), {}, texts::kOpenQuote},
        {"code_page_as_utf8.csv", rvx::test::encoded(QStringLiteral("علي,1\n"), Bytes::Windows1256, false),
         ReadOptions{.encoding = Encoding::Utf8}, texts::kWrongEncoding},
        {"no_such_sheet.xlsx", xlsx, ReadOptions{.sheetIndex = 2}, texts::kNoSuchSheet},
        // A NUL is no character of any text file: the same refusal in every encoding.
        {"nul_utf8.csv", QByteArray("09121234567,\xD8\xB9\xD9\x84\0\xD9\x8A\n", 21), {}, texts::kNotATable},
        {"nul_utf16.csv", rvx::test::encoded(QStringLiteral("09121234567,عل") + QChar(0) + QStringLiteral("ي\n"),
                                             Bytes::Utf16LE, true), {}, texts::kNotATable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        rvx::test::writeBytes(path, c.bytes);
        const rvx::test::ReadRows read = rvx::test::readRows(path, c.options);
        EXPECT_TRUE(read.rows.empty());
        EXPECT_TRUE(read.error.contains(QString::fromUtf8(c.reason))) << read.error.toStdString();
        // Refused when opened: the message names the file; found later: the caller names it.
        if (read.error.startsWith(QString::fromUtf8(texts::kReadFailed))) {
            EXPECT_TRUE(read.error.contains(path));
        }
    }
    const rvx::test::ReadRows missing = rvx::test::readRows(dir.filePath(QStringLiteral("none.csv")));
    EXPECT_TRUE(missing.error.contains(QString::fromUtf8(texts::kFileMissing)));
}

// A sheet whose compressed data is damaged is refused when it is read (the archive's
// directory is whole; the data or its checksum tells).
TEST(ImportRefusals, DamagedSheetData) {
    QTemporaryDir dir;
    for (const auto& [file, part] : {std::pair{"members.xlsx", "xl/worksheets/sheet1.xml"},
                                     std::pair{"members.ods", "content.xml"}}) {
        SCOPED_TRACE(file);
        QByteArray bytes = rvx::test::readBytes(rvx::test::workbookFolder() + u'/' + QString::fromLatin1(file));
        // The part's local header: its name at offset 30, the extra field's length at 28.
        const QByteArray name(part);
        qsizetype at = -1;
        for (qsizetype i = bytes.indexOf(name); i >= 0; i = bytes.indexOf(name, i + 1))
            if (i >= 30 && bytes.mid(i - 30, 4) == "PK\x03\x04") at = i;
        ASSERT_GE(at, 0);
        const int extra = uchar(bytes[at - 2]) | (uchar(bytes[at - 1]) << 8);
        const qsizetype data = at + name.size() + extra;
        for (qsizetype i = data + 8; i < data + 24; ++i) bytes[i] = char(bytes[i] ^ 0x5A);
        const QString path = dir.filePath(QString::fromLatin1(file));
        rvx::test::writeBytes(path, bytes);
        const rvx::test::ReadRows read = rvx::test::readRows(path);
        EXPECT_FALSE(read.error.isEmpty());
    }
}

// The sheet read when none is chosen: the one the workbook was showing when it is
// visible, else the first visible one; a choice by name, by number (1 the first) or by
// position takes any sheet, a hidden one too.
struct SheetCase {
    const char* label;
    int active;  // -1: the workbook does not say
    ReadOptions options;
    const char* sheet;
};
void PrintTo(const SheetCase& c, std::ostream* os) { *os << c.label; }

class Sheets : public ::testing::TestWithParam<std::tuple<const char*, SheetCase>> {
protected:
    // Sheets "مخفي" (hidden), "B" and "C", each holding its own name in A1.
    QString write(const char* kind, int active) {
        const QString path = dir.filePath(QStringLiteral("book.") + QString::fromLatin1(kind));
        const QStringList names{QStringLiteral("مخفي"), QStringLiteral("B"), QStringLiteral("C")};
        if (QByteArrayView(kind) == "xlsx") {
            const QByteArray rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
            QByteArray sheets, rels;
            std::vector<std::pair<QString, QByteArray>> parts;
            for (int i = 0; i < 3; ++i) {
                const QByteArray id = "s" + QByteArray::number(i);
                sheets += "<sheet name=\"" + names[i].toUtf8() + "\" sheetId=\"" + QByteArray::number(i + 1) + "\" r:id=\"" + id +
                          "\"" + (i == 0 ? " state=\"hidden\"" : "") + "/>";
                rels += "<Relationship Id=\"" + id + "\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/" + id + ".xml\"/>";
                parts.emplace_back(QStringLiteral("xl/worksheets/") + QString::fromLatin1(id) + QStringLiteral(".xml"),
                                   "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + names[i].toUtf8() +
                                       "</t></is></c></row></sheetData></worksheet>");
            }
            parts.emplace_back(QStringLiteral("xl/workbook.xml"),
                               "<workbook xmlns:r=\"" + rel + "\">" +
                                   (active >= 0 ? "<bookViews><workbookView activeTab=\"" + QByteArray::number(active) + "\"/></bookViews>"
                                                : QByteArray()) +
                                   "<sheets>" + sheets + "</sheets></workbook>");
            parts.emplace_back(QStringLiteral("xl/_rels/workbook.xml.rels"), "<Relationships>" + rels + "</Relationships>");
            rvx::test::writeXlsx(path, {}, {}, {}, parts);
        } else {
            QByteArray tables;
            for (int i = 0; i < 3; ++i)
                tables += "<table:table table:name=\"" + names[i].toUtf8() + "\"" + (i == 0 ? " table:style-name=\"ta2\"" : "") +
                          "><table:table-row><table:table-cell office:value-type=\"string\"><text:p>" + names[i].toUtf8() +
                          "</text:p></table:table-cell></table:table-row></table:table>";
            std::vector<std::pair<QString, QByteArray>> more;
            if (active >= 0)
                more.emplace_back(QStringLiteral("settings.xml"),
                                  "<office:document-settings xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                                  "xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\"><config:config-item "
                                  "config:name=\"ActiveTable\" config:type=\"string\">" + names[active].toUtf8() +
                                  "</config:config-item></office:document-settings>");
            rvx::test::writeOds(path, tables,
                                "<style:style style:name=\"ta2\" style:family=\"table\"><style:table-properties "
                                "table:display=\"false\"/></style:style>", more);
        }
        return path;
    }
    QTemporaryDir dir;
};

TEST_P(Sheets, ChosenSheet) {
    const auto& [kind, c] = GetParam();
    const QString path = write(kind, c.active);
    OpenResult opened = openTable(path, c.options);
    ASSERT_TRUE(opened.source) << opened.error.toStdString();
    EXPECT_EQ(opened.source->hiddenSheets(), (QVector<bool>{true, false, false}));
    EXPECT_EQ(opened.source->sheets().value(opened.source->sheet()), QString::fromUtf8(c.sheet));
    const rvx::test::ReadRows read = rvx::test::readRows(path, c.options);
    EXPECT_EQ(read.rows, (Rows{{1, {QString::fromUtf8(c.sheet)}}}));
}

INSTANTIATE_TEST_SUITE_P(
    Import, Sheets,
    ::testing::Combine(::testing::Values("xlsx", "ods"),
                       ::testing::Values(SheetCase{"first_visible", -1, {}, "B"},
                                         SheetCase{"active", 2, {}, "C"},
                                         SheetCase{"active_but_hidden", 0, {}, "B"},
                                         SheetCase{"by_name", 1, ReadOptions{.sheetName = QStringLiteral("C")}, "C"},
                                         SheetCase{"by_number", 2, ReadOptions{.sheetName = QStringLiteral("1")}, "مخفي"},
                                         SheetCase{"by_position", -1, ReadOptions{.sheetIndex = 0}, "مخفي"})),
    [](const auto& info) { return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).label; });

// A merged range gives its value to every row it covers, in its first column, as the sheet
// shows it; rows below it and other columns keep their own. Text that only looks like a
// merged range (inside a cell) is not one.
TEST(ImportWorkbooks, MergedCellsCoverTheirRows) {
    QTemporaryDir dir;
    const QString xlsx = dir.filePath(QStringLiteral("merged.xlsx"));
    auto cell = [](const char* ref, const QByteArray& value) {
        return "<c r=\"" + QByteArray(ref) + "\" t=\"inlineStr\"><is><t>" + value + "</t></is></c>";
    };
    rvx::test::writeXlsx(
        xlsx,
        "<row r=\"1\">" + cell("A1", "family") + cell("B1", "mergeCell ref=\"B1:B9\"/> sheetData>") + "</row>"
        "<row r=\"2\">" + cell("A2", "رضايي") + cell("B2", "0912001") + "</row>"
        "<row r=\"3\">" + cell("B3", "0912002") + "</row>"
        "<row r=\"4\"><c r=\"A4\" s=\"1\"/>" + cell("B4", "0912003") + "</row>"
        "<row r=\"5\">" + cell("B5", "0912004") + "</row>",
        {}, "<mergeCells count=\"2\"><mergeCell ref=\"A2:A4\"/><mergeCell ref='C9:D12'/></mergeCells>");
    const QString ods = dir.filePath(QStringLiteral("merged.ods"));
    auto odsCell = [](const QByteArray& value, const QByteArray& attributes = {}) {
        return "<table:table-cell office:value-type=\"string\"" + attributes + "><text:p>" + value + "</text:p></table:table-cell>";
    };
    rvx::test::writeOds(ods, "<table:table table:name=\"S\">"
                             "<table:table-row>" + odsCell("family") + odsCell("mergeCell") + "</table:table-row>"
                             "<table:table-row>" + odsCell("رضايي", " table:number-rows-spanned=\"3\"") + odsCell("0912001") + "</table:table-row>"
                             "<table:table-row><table:covered-table-cell/>" + odsCell("0912002") + "</table:table-row>"
                             "<table:table-row><table:covered-table-cell/>" + odsCell("0912003") + "</table:table-row>"
                             "<table:table-row><table:table-cell/>" + odsCell("0912004") + "</table:table-row>"
                             "</table:table>");
    const QString family = QStringLiteral("رضايي");
    for (const QString& path : {xlsx, ods}) {
        SCOPED_TRACE(path.toStdString());
        const rvx::test::ReadRows read = rvx::test::readRows(path);
        ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
        ASSERT_EQ(read.rows.size(), 5u);
        EXPECT_EQ(read.rows[1].second, QStringList({family, QStringLiteral("0912001")}));
        EXPECT_EQ(read.rows[2].second, QStringList({family, QStringLiteral("0912002")}));
        EXPECT_EQ(read.rows[3].second, QStringList({family, QStringLiteral("0912003")}));
        EXPECT_EQ(read.rows[4].second, QStringList({QString(), QStringLiteral("0912004")}));
    }
}

// Numbers as spreadsheets store them, to the text a cell gives: whole numbers in plain
// digits whatever way they were stored, others to 15 significant digits.
TEST(SpreadsheetNumbers, CanonicalText) {
    const std::pair<const char*, const char*> cases[] = {
        {"9121234567", "9121234567"}, {"0", "0"},           {"007", "7"},       {" 12 ", "12"},
        {"-5", "-5"},                 {"1E3", "1000"},      {"12.0", "12"},     {"1.5", "1.5"},
        {"0.1", "0.1"},               {"123456789012345678", "1.23456789012346e+17"},
        {"", ""},                     {"abc", ""},          {"inf", ""},
    };
    for (const auto& [stored, text] : cases)
        EXPECT_EQ(numberText(QString::fromLatin1(stored)), QString::fromLatin1(text)) << stored;
}

}  // namespace
