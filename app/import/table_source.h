// Rows of a table read from an outside file: delimited text, an XLSX workbook or an ODS
// spreadsheet. Every reader streams: it holds the row it hands out and what it needs to
// find the next one, never the whole file, so a file of any length is read in bounded
// memory (an XLSX workbook's table of shared strings is the one exception: cells refer to
// it by number, so it is kept while the sheet is read). Every reader keeps the limits of
// readers.h (rows, cell length, inflated size, depth) and refuses a file beyond them.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

namespace rvx::import {

// What a cell holds. Text files give only Text; spreadsheets also give numbers (the
// canonical decimal text, without exponent for whole numbers) and dates (ISO "yyyy-MM-dd"
// of the Gregorian calendar, from a date cell or a number in a date format).
enum class CellKind { Empty, Text, Number, Date };

struct Cell {
    CellKind kind = CellKind::Empty;
    QString text;
    // A text file's field held bytes its encoding does not have (each shown as U+FFFD).
    bool badBytes = false;
};

struct Row {
    qint64 number = 0;  // 1-based row number in the file or sheet, as a spreadsheet shows it
    QVector<Cell> cells;
};

// The character sets of text files.
enum class Encoding { Detect, Utf8, Utf16, Windows1256 };
// The column separators of text files.
enum class Separator { Detect, Comma, Semicolon, Tab };

enum class FileKind { Text, Xlsx, Ods };

struct ReadOptions {
    Encoding encoding = Encoding::Detect;
    Separator separator = Separator::Detect;
    // Sheet of a workbook: by name when set (a name no sheet has but a number N stands for
    // the N-th sheet, 1 the first), else by 0-based position, else (-1) the workbook's
    // active sheet when it is visible, else its first visible one.
    QString sheetName = {};
    int sheetIndex = -1;
    // Asked every few kilobytes of input while the file is read: true stops the reading,
    // which then ends as if cancelled (TableSource::stopped, OpenResult::stopped).
    std::function<bool()> stop = {};
};

class TableSource {
public:
    virtual ~TableSource() = default;
    // The next row holding at least one non-empty cell; false at the end or on an error
    // (error() then says what is wrong).
    virtual bool next(Row& row) = 0;
    // Back to the first row, keeping what was read to find the rows (the encoding and
    // separator of a text file, the shared strings and styles of a workbook). False, with
    // error() saying why, when the file cannot be read again.
    virtual bool rewind() = 0;
    // Empty unless the file turned out damaged or beyond a limit while it was read, or
    // the reading was stopped.
    QString error() const { return error_; }
    // True when the reading ended because ReadOptions::stop asked for it.
    virtual bool stopped() const = 0;

    FileKind kind() const { return kind_; }
    // What was found or chosen for a text file.
    Encoding encoding() const { return encoding_; }
    Separator separator() const { return separator_; }
    // The sheets of a workbook, in order (empty for text files) and the one being read.
    QStringList sheets() const { return sheets_; }
    // Whether each of them is hidden.
    QVector<bool> hiddenSheets() const { return hidden_; }
    int sheet() const { return sheet_; }
    // Progress: bytes of the file (or of the sheet's stream) read so far, of how many.
    virtual qint64 position() const = 0;
    virtual qint64 size() const = 0;

protected:
    QString error_;
    FileKind kind_ = FileKind::Text;
    Encoding encoding_ = Encoding::Utf8;
    Separator separator_ = Separator::Comma;
    QStringList sheets_;
    QVector<bool> hidden_;
    int sheet_ = 0;
};

struct OpenResult {
    std::unique_ptr<TableSource> source;  // null when the file was refused
    QString error;                        // why, naming the file (Persian, for the operator)
    bool stopped = false;                 // refused because ReadOptions::stop asked for it
};

// Opens `path` by what its first bytes are (a zip archive: XLSX or ODS by its content;
// anything else: delimited text). The file is opened once, and only a regular file is
// taken. Refuses an empty file, a damaged archive, an archive that is neither workbook
// kind, a missing sheet, a text file that is not text and a file beyond a limit.
OpenResult openTable(const QString& path, const ReadOptions& options = {});

QString encodingName(Encoding e);
QString separatorName(Separator s);

}  // namespace rvx::import
