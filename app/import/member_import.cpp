/*
 * Opens a table file and passes each row through a MemberCleaner, either only counting the outcome
 * (checkFile) or appending the taken members to a group's table inside one transaction
 * (importTable). readRows drives both paths: it skips a header row, tallies taken, duplicate and
 * refused rows, and calls progress every 512 rows, which may cancel. importTable can create the
 * group, gathers the numbers already in it so that duplicates are found, finishes the appender
 * under an interruptible SQLite progress handler and commits only when nothing cancelled.
 * previewFile reads a few rows and guesses a mapping from them.
 */
#include "app/import/member_import.h"

#include "app/texts/import_texts.h"
#include "app/texts/texts.h"
#include "app/records/groups.h"

#include <QSqlDriver>

#include <array>

#include <sqlite3.h>

namespace rvx::import {

namespace {

// How often the progress is told, in rows.
constexpr qint64 kProgressEvery = 512;

// The result carries only a status and a message; its report stays empty.
ImportResult failed(ImportStatus status, const QString& message) {
    ImportResult r;
    r.status = status;
    r.message = message;
    return r;
}

// Every row of `source` through `cleaner` into `report`; each member goes to `take`.
// Done, Cancelled or FileRefused.
ImportStatus readRows(TableSource& source, const Mapping& mapping, MemberCleaner& cleaner, ImportReport& report,
                      const std::function<void(const records::MemberEntry&)>& take, const ProgressFn& progress) {
    Row row;
    bool first = true;
    qint64 rows = 0;
    while (source.next(row)) {
        // Only the first row the source yields is skipped, and only when the mapping says it is a
        // header.
        if (first && mapping.headerRow) {
            first = false;
            continue;
        }
        first = false;
        RowProblem problem;
        bool zeroCandidate = false;
        // clean fills `problem` when it returns no member; zeroCandidate is counted whichever way
        // the row goes.
        const std::optional<records::MemberEntry> member = cleaner.clean(row, problem, zeroCandidate);
        if (zeroCandidate) ++report.zeroCandidates;
        if (member) {
            if (take) take(*member);
            ++report.taken;
        } else {
            // Duplicates are counted apart from other refusals, but both land in the problem list.
            ++(isDuplicate(problem.reason) ? report.duplicates : report.refused);
            report.problems.add(std::move(problem));
        }
        // Progress is called after rows 512, 1024 and so on; a false answer cancels at once,
        // without checking the source's error.
        if (++rows % kProgressEvery == 0 && progress && !progress(source.position(), source.size()))
            return ImportStatus::Cancelled;
    }
    // A stop is checked before an error, so a stopped source reports Cancelled even when it also
    // carries an error.
    if (source.stopped()) return ImportStatus::Cancelled;
    if (!source.error().isEmpty()) return ImportStatus::FileRefused;
    // A final call with position equal to size reports completion, and can still cancel.
    if (progress && !progress(source.size(), source.size())) return ImportStatus::Cancelled;
    return ImportStatus::Done;
}

// The member's values in member table order; they look at `e`'s texts.
std::array<contacts::TRowValue, 22> memberValues(qint64 id, const records::MemberEntry& e) {
    const records::MemberDates& d = e.dates;
    // There are 22 values: the id, five texts, three dates, twelve instalments and the last
    // instalment, in the order the appender's columns expect.
    return {id,     e.name, e.family, e.shsh,   e.cod,    e.num,    d.tart,   d.tarezd,  d.targ,    d.tar[0], d.tar[1],
            d.tar[2], d.tar[3], d.tar[4], d.tar[5], d.tar[6], d.tar[7], d.tar[8], d.tar[9], d.tar[10], d.tar[11], d.tare};
}

// While it lives, the statements of `database` ask `interrupt` every few thousand steps
// and stop (with an error) when it says so.
class Interruptible {
public:
    Interruptible(const QSqlDatabase& database, const std::function<bool()>& interrupt) : interrupt_(interrupt) {
        // With no interrupt function, or a driver whose handle is not a sqlite3*, no handler is
        // installed and interrupted() stays false.
        if (!interrupt_) return;
        const QVariant handle = database.driver()->handle();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
            sqlite_ = *static_cast<sqlite3* const*>(handle.constData());
        // SQLite calls `ask` every kSteps virtual machine steps, and a nonzero return aborts the
        // running statement with an error.
        if (sqlite_) sqlite3_progress_handler(sqlite_, kSteps, &Interruptible::ask, this);
    }
    ~Interruptible() {
        // The handler is removed so that SQLite never calls into a destroyed object.
        if (sqlite_) sqlite3_progress_handler(sqlite_, 0, nullptr, nullptr);
    }
    Interruptible(const Interruptible&) = delete;
    Interruptible& operator=(const Interruptible&) = delete;
    bool interrupted() const { return interrupted_; }

private:
    static constexpr int kSteps = 10000;  // virtual machine steps: well under a millisecond
    static int ask(void* self) {
        auto* i = static_cast<Interruptible*>(self);
        // The result is sticky: once interrupted, the function is not asked again and every later
        // step aborts.
        i->interrupted_ = i->interrupted_ || i->interrupt_();
        return i->interrupted_ ? 1 : 0;
    }
    // Only a reference is held, so the function passed in must outlive this object.
    const std::function<bool()>& interrupt_;
    sqlite3* sqlite_ = nullptr;
    bool interrupted_ = false;
};

QString fileError(const QString& path, const QString& reason) {
    return QString::fromUtf8(app::texts::kReadFailed) + u' ' + path + u'\n' + reason;
}

// A file that could not be opened: refused, or stopped while it was looked at.
ImportResult notOpened(const OpenResult& opened) {
    // A stop is reported with the standard cancel text rather than the source's error.
    return opened.stopped ? failed(ImportStatus::Cancelled, QString::fromUtf8(app::texts::kImportCancelled))
                          : failed(ImportStatus::FileRefused, opened.error);
}

ImportReport reportOf(const TableSource& source) {
    ImportReport r;
    r.kind = source.kind();
    r.encoding = source.encoding();
    // QList::value gives an empty name when the sheet index is out of range.
    if (source.kind() != FileKind::Text) r.sheet = source.sheets().value(source.sheet());
    return r;
}

}  // namespace

Preview previewFile(const QString& path, const ReadOptions& options, int rows) {
    OpenResult opened = openTable(path, options);
    if (!opened.source) {
        Preview p;
        p.error = opened.error;
        p.stopped = opened.stopped;
        return p;
    }
    return previewTable(*opened.source, path, rows);
}

Preview previewTable(TableSource& s, const QString& path, int rows) {
    Preview p;
    p.kind = s.kind();
    p.encoding = s.encoding();
    p.separator = s.separator();
    p.sheets = s.sheets();
    p.hiddenSheets = s.hiddenSheets();
    p.sheet = s.sheet();
    Row row;
    while (p.rows.size() < rows && s.next(row)) p.rows << row;
    // A read error discards the rows read so far, so the preview has neither rows nor a guess.
    if (!s.error().isEmpty()) {
        p.stopped = s.stopped();
        p.error = fileError(path, s.error());
        p.rows.clear();
        return p;
    }
    p.guess = guessMapping(p.rows);
    return p;
}

std::optional<NumberSet> groupNumbers(contacts::ContactsData& db, const QString& name) {
    db.ADOQuery1.Close();
    db.ADOQuery1.Open();
    // nullopt tells a missing group apart from an empty one.
    if (!db.ADOQuery1.Locate(QStringLiteral("gname"), name)) return std::nullopt;
    NumberSet numbers;
    contacts::readMemberNumbers(db.ADOConnection1, db.ADOQuery1.FieldByName(QStringLiteral("gcode")).AsString(),
                                [&](const QString& n) { numbers.insert(comparableNumber(n)); });
    return numbers;
}

ImportResult checkFile(const QString& path, const ReadOptions& read, const Mapping& mapping, const CleanOptions& clean,
                       const NumberSet& existing, const ProgressFn& progress) {
    OpenResult opened = openTable(path, read);
    if (!opened.source) return notOpened(opened);
    ImportResult r;
    r.report = reportOf(*opened.source);
    MemberCleaner cleaner(mapping, clean, opened.source->kind(), existing);
    // No take callback is given, so nothing is written; only the report is filled.
    r.status = readRows(*opened.source, mapping, cleaner, r.report, {}, progress);
    if (r.status == ImportStatus::FileRefused) r.message = fileError(path, opened.source->error());
    if (r.status == ImportStatus::Cancelled) r.message = QString::fromUtf8(app::texts::kImportCancelled);
    return r;
}

ImportResult importFile(contacts::ContactsData& db, const QString& path, const ReadOptions& read, const Mapping& mapping,
                        const CleanOptions& clean, const ImportTarget& target, const ProgressFn& progress) {
    OpenResult opened = openTable(path, read);
    if (!opened.source) return notOpened(opened);
    return importTable(db, *opened.source, path, mapping, clean, target, progress);
}

ImportResult importTable(contacts::ContactsData& db, TableSource& source, const QString& path, const Mapping& mapping,
                         const CleanOptions& clean, const ImportTarget& target, const ProgressFn& progress) {
    // The source may already have been read, for example by previewTable, so it is started again
    // from its first row.
    if (!source.rewind()) {
        return source.stopped() ? failed(ImportStatus::Cancelled, QString::fromUtf8(app::texts::kImportCancelled))
                                : failed(ImportStatus::FileRefused, fileError(path, source.error()));
    }
    ImportResult r;
    r.report = reportOf(source);
    try {
        // Every return before Commit leaves the transaction uncommitted, including a group created
        // just below.
        contacts::TTransaction transaction(db.ADOConnection1);
        if (target.create) {
            switch (records::addGroup(db, target.group)) {
            case records::AddGroupResult::EmptyName:
                return failed(ImportStatus::EmptyName, QString::fromUtf8(app::texts::kEnterNewGroupName));
            case records::AddGroupResult::Duplicate:
                return failed(ImportStatus::GroupExists, QString::fromUtf8(app::texts::kGroupNameExists));
            case records::AddGroupResult::Added: break;
            }
        }
        NumberSet existing;
        db.ADOQuery1.Close();
        db.ADOQuery1.Open();
        if (!db.ADOQuery1.Locate(QStringLiteral("gname"), target.group))
            return failed(ImportStatus::NoGroup, QString::fromUtf8(app::texts::kNoSuchGroup) + u' ' + target.group);
        const QString table = db.ADOQuery1.FieldByName(QStringLiteral("gcode")).AsString();
        // The query is closed before the member table is read and written.
        db.ADOQuery1.Close();
        qint64 members = 0;
        // Each new member gets ++id: if this returns 40, the new members get ids 41, 42 and so on.
        qint64 id = contacts::readMemberNumbers(db.ADOConnection1, table, [&](const QString& n) {
            ++members;
            existing.insert(comparableNumber(n));
        });
        // An empty group gets its indexes once all members are in.
        contacts::TMemberAppender appender(db.ADOConnection1, table, members == 0);
        // The group's existing numbers are passed in so that members already in it count as
        // duplicates.
        MemberCleaner cleaner(mapping, clean, source.kind(), existing);
        r.status = readRows(source, mapping, cleaner, r.report,
                            [&](const records::MemberEntry& e) {
                                const auto values = memberValues(++id, e);
                                appender.Append(values.data(), qsizetype(values.size()));
                            }, progress);
        if (r.status == ImportStatus::Done) {
            bool interrupted = false;
            {
                // The handler lives only while Finish runs, so beforeCommit and Commit are never
                // aborted by it.
                Interruptible build(db.ADOConnection1.database(), target.interrupt);
                try {
                    appender.Finish();
                } catch (const contacts::DatabaseError&) {
                    // An error not caused by the interrupt is rethrown to the outer catch and
                    // reported as WriteFailed.
                    if (!build.interrupted()) throw;
                    interrupted = true;  // the transaction is rolled back below
                }
            }
            // beforeCommit sees the full report and can still cancel before anything is committed.
            if (interrupted || (target.beforeCommit && !target.beforeCommit(r.report))) r.status = ImportStatus::Cancelled;
            else transaction.Commit();
        }
        switch (r.status) {
        case ImportStatus::Done: break;
        case ImportStatus::Cancelled: r.message = QString::fromUtf8(app::texts::kImportCancelled); break;
        case ImportStatus::FileRefused: r.message = fileError(path, source.error()); break;
        // Every other status has already returned with its own message.
        default: break;
        }
    } catch (const contacts::DatabaseError& e) {
        // This catches a database error from any step, including group creation and reading the
        // existing numbers.
        r.status = ImportStatus::WriteFailed;
        r.message = QString::fromUtf8(app::texts::kImportFailed) + u'\n' + QString::fromUtf8(e.what());
    }
    return r;
}

}  // namespace rvx::import
