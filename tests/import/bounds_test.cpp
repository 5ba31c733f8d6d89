// Outside files that would make a reader grow or run without end: each is refused at the
// reader's limit, naming the file and the limit; what is not a regular file is refused at
// once; and a stop asked for is noticed at every step of the work.
#include "import_files.h"
#include "tests/contacts/qt_print.h"

#include "app/import/member_import.h"
#include "app/import/readers.h"
#include "app/texts/import_texts.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace rvx::import;
namespace texts = rvx::app::texts;

namespace {

QString text(const char* t) { return QString::fromUtf8(t); }

QByteArray repeated(const QByteArray& item, qsizetype times) { return item.repeated(times); }

// The archive at `path` made to state `size` as what `part` inflates to, in its local header
// and its central directory: a lying archive, which only the counting of what is inflated
// catches.
void stateInflatedSize(const QString& path, const QByteArray& part, quint32 size) {
    QByteArray zip = rvx::test::readBytes(path);
    auto put = [&](qsizetype at) {
        for (int i = 0; i < 4; ++i) zip[at + i] = char((size >> (8 * i)) & 0xff);
    };
    int patched = 0;
    for (qsizetype at = zip.indexOf(part); at >= 0; at = zip.indexOf(part, at + 1)) {
        if (at >= 30 && zip.mid(at - 30, 4) == "PK\x03\x04") put(at - 30 + 22), ++patched;
        if (at >= 46 && zip.mid(at - 46, 4) == "PK\x01\x02") put(at - 46 + 24), ++patched;
    }
    ASSERT_EQ(patched, 2) << part.toStdString();
    rvx::test::writeBytes(path, zip);
}

// The refusal of a file beyond a limit: names the file, says which limit and its value.
struct BoundCase {
    const char* name;
    std::function<void(const QString&)> write;
    QString reason;  // the limit, as the operator reads it
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

std::vector<BoundCase> boundCases() {
    const QByteArray cellRow = "<row r=\"1\"><c r=\"A1\"><v>9121234567</v></c></row>";
    const QByteArray longText(kMaxCellChars + 1, 'x');
    const QByteArray endless(2 * kMaxItemBytes, 'x');
    const QByteArray odsCell = "<table:table-cell office:value-type=\"string\"><text:p>09121234567"
                               "</text:p></table:table-cell>";
    auto table = [](const QByteArray& rows) { return "<table:table table:name=\"S\">" + rows + "</table:table>"; };
    return {
        // A shared string, an inline cell and a cell's value each longer than a cell holds.
        {"shared_string.xlsx", [=](const QString& p) {
             rvx::test::writeXlsx(p, "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>", "<si><t>" + longText + "</t></si>");
         }, text(texts::kLimitCell).arg(kMaxCellChars)},
        {"inline_runs.xlsx", [=](const QString& p) {
             // Many short runs that join to more than a cell holds.
             rvx::test::writeXlsx(p, "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is>" +
                                         repeated("<r><t>xxxxxxxxxx</t></r>", kMaxCellChars / 10 + 1) + "</is></c></row>");
         }, text(texts::kLimitCell).arg(kMaxCellChars)},
        // One run of text larger than any item may be: the reader stops inside it.
        {"endless_text.xlsx", [=](const QString& p) {
             rvx::test::writeXlsx(p, "<row r=\"1\"><c r=\"A1\"><v>" + endless + "</v></c></row>");
         }, text(texts::kLimitItem).arg(QStringLiteral("xl/worksheets/sheet1.xml")).arg(kMaxItemBytes)},
        // Styles that inflate beyond what a part naming the others may be.
        {"styles.xlsx", [=](const QString& p) {
             rvx::test::writeXlsx(p, cellRow, {}, {}, {{QStringLiteral("xl/styles.xml"),
                 "<styleSheet>" + repeated("<x/>", kMaxSmallPartBytes / 4) + "</styleSheet>"}});
         }, text(texts::kLimitPart).arg(QStringLiteral("xl/styles.xml")).arg(kMaxSmallPartBytes)},
        // Styles beyond the limit in an archive that says they inflate to 100 bytes.
        {"lying_styles.xlsx", [=](const QString& p) {
             const QByteArray comment = "<!--" + QByteArray(kMaxItemBytes / 2, 'x') + "-->";
             rvx::test::writeXlsx(p, cellRow, {}, {}, {{QStringLiteral("xl/styles.xml"),
                 "<styleSheet>" + repeated(comment, kMaxSmallPartBytes / comment.size() + 1) + "</styleSheet>"}});
             stateInflatedSize(p, "xl/styles.xml", 100);
         }, text(texts::kLimitPart).arg(QStringLiteral("xl/styles.xml")).arg(kMaxSmallPartBytes)},
        // Elements inside one another, deeper than any sheet goes.
        {"nested.xlsx", [=](const QString& p) {
             rvx::test::writeXlsx(p, cellRow + repeated("<x>", 200) + repeated("</x>", 200));
         }, text(texts::kLimitDepth).arg(QStringLiteral("xl/worksheets/sheet1.xml")).arg(kMaxDepth)},
        {"row_beyond_the_last.xlsx", [=](const QString& p) {
             rvx::test::writeXlsx(p, cellRow + "<row r=\"1048577\"><c r=\"A1048577\"><v>1</v></c></row>");
         }, text(texts::kLimitRows).arg(kMaxRows)},
        // 200 000 runs of spaces, each said to be 2^31 long.
        {"spaces.ods", [=](const QString& p) {
             rvx::test::writeOds(p, table("<table:table-row><table:table-cell><text:p>" +
                                          repeated("<text:s text:c=\"2147483648\"/>", 200000) +
                                          "</text:p></table:table-cell></table:table-row>"));
         }, text(texts::kLimitCell).arg(kMaxCellChars)},
        {"nested.ods", [=](const QString& p) {
             rvx::test::writeOds(p, table("<table:table-row><table:table-cell><text:p>" + repeated("<text:span>", 200) +
                                          "1" + repeated("</text:span>", 200) + "</text:p></table:table-cell></table:table-row>"));
         }, text(texts::kLimitDepth).arg(QStringLiteral("content.xml")).arg(kMaxDepth)},
        {"repeated_rows.ods", [=](const QString& p) {
             // Rows with something in them said to repeat 2^31 times each, after as many
             // empty ones as leave room for six: the sheet ends at its last row.
             rvx::test::writeOds(p, table("<table:table-row table:number-rows-repeated=\"" +
                                          QByteArray::number(kMaxRows - 6) + "\"/>" +
                                          repeated("<table:table-row table:number-rows-repeated=\"2147483648\">" +
                                                   odsCell + "</table:table-row>", 64)));
         }, text(texts::kLimitRows).arg(kMaxRows)},
        // A field longer than any cell, in a text file: refused where it is met.
        {"long_field.csv", [=](const QString& p) {
             rvx::test::writeBytes(p, "09121234567,ok\n0912," + QByteArray(kMaxCellChars + 1, 'x') + "\n");
         }, text(texts::kLimitCellAtRow).arg(kMaxCellChars).arg(2)},
        // One endless line of short fields.
        {"many_fields.csv", [=](const QString& p) {
             rvx::test::writeBytes(p, "09121234567" + QByteArray(",a").repeated(kMaxFields + 10) + "\n");
         }, text(texts::kLimitFields).arg(kMaxFields).arg(1)},
    };
}

class Bounds : public ::testing::TestWithParam<BoundCase> {
protected:
    QTemporaryDir dir;
};

// Read to the end as the import does; the refusal comes at the limit, naming the file.
TEST_P(Bounds, RefusedAtTheLimitNamingFileAndLimit) {
    const BoundCase& c = GetParam();
    const QString path = dir.filePath(QString::fromLatin1(c.name));
    c.write(path);
    ASSERT_FALSE(testing::Test::HasFailure());
    const ImportResult r = checkFile(path, {}, [] {
        Mapping m;
        m[MemberField::Phone] = 0;
        return m;
    }(), {}, {});
    EXPECT_EQ(r.status, ImportStatus::FileRefused);
    EXPECT_TRUE(r.message.contains(path)) << r.message.toStdString();
    EXPECT_TRUE(r.message.contains(c.reason)) << r.message.toStdString() << "\nwanted: " << c.reason.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Import, Bounds, ::testing::ValuesIn(boundCases()), [](const auto& info) {
    std::string n = info.param.name;
    std::replace(n.begin(), n.end(), '.', '_');
    return n;
});

// The rows up to the limit are given; the first one beyond it refuses the file.
TEST(ImportBounds, RowsUpToTheLastOfASheet) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lines.csv"));
    rvx::test::writeBytes(path, QByteArray("1\n").repeated(kMaxRows + 1));
    OpenResult opened = openTable(path);
    ASSERT_TRUE(opened.source) << opened.error.toStdString();
    Row row;
    qint64 rows = 0;
    while (opened.source->next(row)) ++rows;
    EXPECT_EQ(rows, kMaxRows);
    EXPECT_EQ(opened.source->error(), text(texts::kLimitRows).arg(kMaxRows));
}

// A FIFO, a device and a folder are refused at once, without waiting for a writer and
// without reading; a link to a regular file is followed.
TEST(ImportBounds, OnlyRegularFiles) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.csv"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& path : {fifo, QStringLiteral("/dev/zero"), dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        const Preview p = previewFile(path);
        EXPECT_EQ(p.error, text(texts::kReadFailed) + u' ' + path + u'\n' + text(texts::kNotARegularFile));
    }
    const QString target = dir.filePath(QStringLiteral("m.csv"));
    rvx::test::writeBytes(target, "09121234567\n");
    const QString link = dir.filePath(QStringLiteral("link.csv"));
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_EQ(previewFile(link).rows.size(), 1);
}

// A stop asked for is noticed at every step: while a text file's encoding is found, while
// a workbook is looked through and its first rows read, and while the rows are checked.
TEST(ImportBounds, StopNoticedAtEveryStep) {
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("long.csv"));
    rvx::test::writeBytes(csv, QByteArray("0912,a\n").repeated(60000));
    const QString ods = dir.filePath(QStringLiteral("long.ods"));
    // Rows of nothing before the first member: reading them is the preview's work.
    rvx::test::writeOds(ods, "<table:table table:name=\"S\">" + QByteArray("<table:table-row/>").repeated(30000) +
                                 "</table:table>");
    const QString xlsx = dir.filePath(QStringLiteral("long.xlsx"));
    rvx::test::writeXlsx(xlsx, QByteArray("<row/>").repeated(60000));
    for (const QString& path : {csv, ods, xlsx}) {
        SCOPED_TRACE(path.toStdString());
        int asked = 0;
        // Stopped when first asked, and when asked for the second time (a later step).
        for (const int stopAt : {1, 2}) {
            asked = 0;
            const ReadOptions o{.stop = [&] { return ++asked >= stopAt; }};
            const Preview p = previewFile(path, o);
            EXPECT_TRUE(p.stopped);
            EXPECT_EQ(asked, stopAt);
        }
        // Not stopped: the whole file is read, asking all along.
        asked = 0;
        Mapping m;
        m[MemberField::Phone] = 0;
        const ImportResult whole = checkFile(path, ReadOptions{.stop = [&] { return ++asked < 0; }}, m, {}, {});
        EXPECT_EQ(whole.status, ImportStatus::Done) << whole.message.toStdString();
        EXPECT_GE(asked, 4);
        const ImportResult stopped = checkFile(path, ReadOptions{.stop = [&] { return --asked < 2; }}, m, {}, {});
        EXPECT_EQ(stopped.status, ImportStatus::Cancelled) << stopped.message.toStdString();
        EXPECT_EQ(stopped.message, text(texts::kImportCancelled));
    }
}

}  // namespace
