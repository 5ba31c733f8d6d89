// The import of members from a file into a group: a look at the first rows, a check of the
// whole file, and the writing of its members into a group in one transaction, so that a
// cancel or an error leaves the group (and the list of groups) exactly as it was.
#pragma once

#include "app/contacts/database.h"
#include "app/import/member_mapping.h"
#include "app/import/problem_list.h"
#include "app/import/table_source.h"

#include <QString>

#include <functional>
#include <vector>

namespace rvx::import {

// The first rows of a file and what was found out about it.
struct Preview {
    QVector<Row> rows;
    FileKind kind = FileKind::Text;
    Encoding encoding = Encoding::Utf8;
    Separator separator = Separator::Comma;
    QStringList sheets;
    QVector<bool> hiddenSheets;
    int sheet = 0;
    Mapping guess;
    QString error;         // set when the file was refused (Persian, naming the file)
    bool stopped = false;  // refused because the reading was stopped (ReadOptions::stop)
};
Preview previewFile(const QString& path, const ReadOptions& options = {}, int rows = 20);
// The same of a table already open (from its first row); `path` names it in an error.
// The table can be rewound and imported with importTable, so a workbook's shared strings
// are read once.
Preview previewTable(TableSource& table, const QString& path, int rows = 20);

// Told how far the reading got (bytes of how many); answers false to cancel.
using ProgressFn = std::function<bool(qint64 done, qint64 total)>;

struct ImportReport {
    FileKind kind = FileKind::Text;      // what the file was read as
    Encoding encoding = Encoding::Utf8;  // a text file's encoding, found or chosen
    QString sheet;                       // a workbook's sheet
    qint64 taken = 0;           // members written (or to be written)
    qint64 refused = 0;         // rows that cannot be members
    qint64 duplicates = 0;      // rows skipped as duplicates
    qint64 zeroCandidates = 0;  // rows whose number gets (or would get) a leading zero
    ProblemList problems;       // refused and duplicate rows, in file order
};

enum class ImportStatus {
    Done,
    Cancelled,
    FileRefused,    // the file cannot be read or is damaged; nothing was written
    NoGroup,        // no group of that name
    EmptyName,      // a new group needs a name
    GroupExists,    // a new group's name is taken
    WriteFailed,    // the database refused; nothing was written
};

struct ImportResult {
    ImportStatus status = ImportStatus::Done;
    ImportReport report;
    QString message;  // what went wrong, for the operator
};

// The comparable numbers of the members of the group `name`; nothing when there is no such
// group. Moves the group list (ADOQuery1) to it.
std::optional<NumberSet> groupNumbers(contacts::ContactsData& db, const QString& name);

// Reads the whole file as the import would and reports every row, writing nothing.
// `existing` are the group's numbers (groupNumbers).
ImportResult checkFile(const QString& path, const ReadOptions& read, const Mapping& mapping,
                       const CleanOptions& clean, const NumberSet& existing, const ProgressFn& progress = {});

struct ImportTarget {
    QString group;        // the group's name as the group list shows it
    bool create = false;  // make it, with the rules of the group page
    // Asked with the report once every member is written, before the transaction is
    // committed (the refused rows can be told while nothing is final yet); false undoes
    // the import as a cancel does.
    std::function<bool(const ImportReport&)> beforeCommit = {};
    // Asked while a new group's indexes are built after its last member (many seconds for
    // a million members): true interrupts the build and undoes the import as a cancel does.
    // It is asked from inside the database engine, so it only looks at a flag.
    std::function<bool()> interrupt = {};
};

// Reads the file again and writes its members into the group, with ids after the group's
// largest. Everything happens in one transaction.
ImportResult importFile(contacts::ContactsData& db, const QString& path, const ReadOptions& read,
                        const Mapping& mapping, const CleanOptions& clean, const ImportTarget& target,
                        const ProgressFn& progress = {});
// The same from a table already open, read again from its first row.
ImportResult importTable(contacts::ContactsData& db, TableSource& table, const QString& path, const Mapping& mapping,
                         const CleanOptions& clean, const ImportTarget& target, const ProgressFn& progress = {});

}  // namespace rvx::import
