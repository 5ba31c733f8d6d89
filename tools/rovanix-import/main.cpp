// rovanix-import: members from a spreadsheet or text file into a group of the program's
// database, or a group out to a file, and the do-not-call list, for scripts (no display
// needed). See docs/import.md.
#include "options.h"

#include "app/contacts/database.h"
#include "app/folderlock/folder_lock.h"
#include "app/contacts/do_not_call.h"
#include "app/import/do_not_call_import.h"
#include "app/import/group_export.h"
#include "app/import/member_import.h"
#include "app/programfolder/program_folder.h"
#include "app/texts/texts.h"
#include "app/texts/import_texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace {

using namespace rvx;

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void onSignal(int) { stopRequested = 1; }

// SIGINT and SIGTERM stop the work at whatever step it is (the readers ask every few
// kilobytes of input, the list of refused rows every row); the import's transaction is
// then undone. Without SA_RESTART a write blocked on a full pipe returns to be asked too.
bool stopped() { return stopRequested != 0; }

void watchSignals() {
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    // The refused rows are told before the commit: a reader of standard error that went
    // away (a pipe into head) must cost the list, not the import.
    ::signal(SIGPIPE, SIG_IGN);
}

using tools::printLine;

QString say(const char* source) { return tools::localText("rovanix-import", source); }

void refuse(const QString& text) { printLine(stderr, QStringLiteral("rovanix-import: ") + text); }

// After a stop the last word must not hold the end up: a standard error that nobody reads
// (a pipe into a pager left waiting) gets it only when it has room within a moment.
void refuseAfterStop(const QString& text) {
    pollfd out{.fd = STDERR_FILENO, .events = POLLOUT, .revents = 0};
    if (::poll(&out, 1, 250) == 1 && (out.revents & POLLOUT) != 0) refuse(text);
}

// Everything of `bytes` to `stream`; false when a stop was asked for first. Written by the
// descriptor, not by stdio: a signal cuts a write blocked on a full pipe short, and stdio
// would write the rest at once, blocked again until someone reads.
bool writeAll(std::FILE* stream, const QByteArray& bytes) {
    std::fflush(stream);
    const int fd = ::fileno(stream);
    for (qsizetype done = 0; done < bytes.size();) {
        if (stopped()) return false;
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return !stopped();  // nowhere to write: the list is lost, not the import
        }
        done += n;
    }
    return !stopped();
}

// Row, value and reason, one row a line, separated by tabs; false when stopped meanwhile.
bool listRefusedRows(const import::ProblemList& problems) {
    QByteArray block;
    const bool listed = problems.forEach([&](const import::RowProblem& p) {
        QString value = p.value;
        value.replace(u'\t', u' ').replace(u'\r', u' ').replace(u'\n', u' ');
        block += QStringLiteral("%1\t%2\t%3\n").arg(p.row).arg(value, import::refusalText(p)).toUtf8();
        if (block.size() < (1 << 16)) return !stopped();
        const bool ok = writeAll(stderr, block);
        block.clear();
        return ok;
    });
    if (stopped() || !writeAll(stderr, block)) return false;
    if (!listed)
        refuse(say(QT_TRANSLATE_NOOP("rovanix-import",
                                     "not every refused row could be kept for this list (no room in the temporary folder)")));
    return true;
}

// Whether a cell holds a digit: a first row without one in the phone column is captions.
bool holdsDigit(const import::Row& row, int column) {
    if (column >= row.cells.size()) return false;
    for (QChar c : row.cells[column].text)
        if (c.isDigit()) return true;
    return false;
}

int exportFile(contacts::ContactsData& db, const importtool::Options& o) {
    const import::ExportResult r = import::exportGroup(db, o.group, o.file, import::exportFormatFor(o.file));
    if (!r.ok) {
        refuse(r.error);
        return importtool::kRefused;
    }
    printLine(stdout, say(QT_TRANSLATE_NOOP("rovanix-import", "exported %1")).arg(r.members));
    return importtool::kFinished;
}

// The do-not-call list: the window's import, its add and remove, and the list for scripts
// (number, when it was added in local time, why), with the window's messages.
int doNotCall(contacts::ContactsData& db, const QString& databasePath, const importtool::Options& o) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A database whose owner may not write it is only read, also for root.
    if (o.doNotCall != importtool::DoNotCall::List && db.ADOConnection1.ReadOnly()) {
        refuse(QString::fromUtf8(app::texts::kImportDatabaseReadOnly) + u' ' + databasePath);
        return importtool::kRefused;
    }
    try {
        contacts::DoNotCallList list(db.ADOConnection1);
        switch (o.doNotCall) {
        case importtool::DoNotCall::Import: {
            const import::DoNotCallImport r = import::importDoNotCallNumbers(db.ADOConnection1, o.file, now);
            if (!r.error.isEmpty()) {
                refuse(r.error);
                return importtool::kRefused;
            }
            printLine(stdout, QString::fromUtf8(app::texts::kDoNotCallImportDone)
                                  .arg(r.added)
                                  .arg(r.alreadyListed)
                                  .arg(r.rowsWithoutNumber));
            return importtool::kFinished;
        }
        case importtool::DoNotCall::Add:
            switch (list.Add(o.number, contacts::DoNotCallReason::ByHand, now)) {
            case contacts::DoNotCallAdd::NotANumber:
                refuse(QString::fromUtf8(app::texts::kDoNotCallNotANumber));
                return importtool::kRefused;
            case contacts::DoNotCallAdd::AlreadyListed:
                printLine(stdout, QString::fromUtf8(app::texts::kDoNotCallAlreadyListed));
                return importtool::kFinished;
            case contacts::DoNotCallAdd::Added:
                printLine(stdout, QString::fromUtf8(app::texts::kDoNotCallAdded));
                return importtool::kFinished;
            }
            return importtool::kFinished;
        case importtool::DoNotCall::Remove:
            if (!list.Remove(o.number)) {
                refuse(QString::fromUtf8(app::texts::kDoNotCallNotListed));
                return importtool::kRefused;
            }
            printLine(stdout, QString::fromUtf8(app::texts::kDoNotCallRemoved));
            return importtool::kFinished;
        case importtool::DoNotCall::List:
            for (const contacts::DoNotCallEntry& e : list.Search(QStringLiteral(""))) {
                const char* reason = e.reason == contacts::DoNotCallReason::ByHand  ? "by-hand"
                                     : e.reason == contacts::DoNotCallReason::ByKey   ? "by-key"
                                     : e.reason == contacts::DoNotCallReason::Imported ? "imported"
                                                                                      : "unknown";
                printLine(stdout, QStringLiteral("%1\t%2\t%3")
                                      .arg(e.number, e.added.toLocalTime().toString(u"yyyy-MM-dd hh:mm:ss"),
                                           QString::fromLatin1(reason)));
            }
            return importtool::kFinished;
        case importtool::DoNotCall::None: break;
        }
    } catch (const contacts::DatabaseError& e) {
        refuse(QString::fromUtf8(app::texts::kOperationFailed) + u' ' + QString::fromUtf8(e.what()));
    }
    return importtool::kRefused;
}

int importMembers(contacts::ContactsData& db, const importtool::Options& o) {
    const import::ReadOptions read{.encoding = o.encoding, .sheetName = o.sheet, .stop = stopped};
    auto stop = [] {
        refuseAfterStop(QString::fromUtf8(app::texts::kImportCancelled));
        return importtool::kStopped;
    };
    // The file is opened once: the import reads the table the preview looked at again.
    import::OpenResult opened = import::openTable(o.file, read);
    if (opened.stopped) return stop();
    if (!opened.source) {
        refuse(opened.error);
        return importtool::kRefused;
    }
    const import::Preview preview = import::previewTable(*opened.source, o.file);
    if (preview.stopped) return stop();
    if (!preview.error.isEmpty()) {
        refuse(preview.error);
        return importtool::kRefused;
    }
    import::Mapping mapping = preview.guess;
    if (o.phoneColumn > 0) {
        mapping[import::MemberField::Phone] = o.phoneColumn - 1;
        mapping.headerRow = !preview.rows.isEmpty() && !holdsDigit(preview.rows.front(), o.phoneColumn - 1);
    }
    if (mapping[import::MemberField::Phone] < 0) {
        refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "no column of telephone numbers found; name it with --phone-column")));
        return importtool::kRefused;
    }
    const import::CleanOptions clean{.restoreLeadingZero = o.restoreLeadingZero, .keepDuplicates = o.keepDuplicates};
    // The refused rows are listed before the import is committed, so a stop while they
    // are written still leaves the database as it was.
    const import::ImportResult r = import::importTable(
        db, *opened.source, o.file, mapping, clean,
        import::ImportTarget{.group = o.group,
                             .create = o.create,
                             .beforeCommit = [](const import::ImportReport& report) {
                                 return listRefusedRows(report.problems);
                             },
                             .interrupt = stopped},
        [](qint64, qint64) { return !stopped(); });
    switch (r.status) {
    case import::ImportStatus::Done: break;
    case import::ImportStatus::Cancelled: return stop();
    default:
        refuse(r.message);
        return importtool::kRefused;
    }
    QString summary = say(QT_TRANSLATE_NOOP("rovanix-import", "taken %1, refused %2, duplicates %3"))
                          .arg(r.report.taken)
                          .arg(r.report.refused)
                          .arg(r.report.duplicates);
    if (o.restoreLeadingZero) summary += say(QT_TRANSLATE_NOOP("rovanix-import", ", leading zeros restored %1")).arg(r.report.zeroCandidates);
    // What the file was read as: a wrong guess shows here, not only in the members.
    if (r.report.kind == import::FileKind::Text)
        summary += say(QT_TRANSLATE_NOOP("rovanix-import", ", encoding %1")).arg(import::encodingName(r.report.encoding));
    else
        summary += say(QT_TRANSLATE_NOOP("rovanix-import", ", sheet %1")).arg(r.report.sheet);
    printLine(stdout, summary);
    return importtool::kFinished;
}

}  // namespace

int main(int argc, char** argv) {
    rvx::tools::chooseLanguage();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Rovanix"));
    rvx::tools::loadTranslations();
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const importtool::Parsed parsed = importtool::parseOptions(args);
    if (parsed.help) {
        std::fputs(tools::usageText(importtool::kUsage).toUtf8().constData(), stdout);
        return importtool::kFinished;
    }
    if (!parsed.options) {
        refuse(parsed.error);
        std::fputs(tools::usageText(importtool::kUsage).toUtf8().constData(), stderr);
        return importtool::kBadArguments;
    }
    const importtool::Options& o = *parsed.options;
    // The do-not-call list's work has no point between rows to stop at: a signal ends it the
    // default way, and its one transaction is undone by the database.
    if (o.doNotCall == importtool::DoNotCall::None) watchSignals();

    // Without --program-dir: the main program's folder for this user (its own folder, or the
    // user's folder, made on first use, when installed system-wide).
    QString dir;
    if (o.programDir.isEmpty()) {
        const app::ProgramLayout layout = app::currentProgramLayout();
        QString failedPath;
        if (const int error = app::prepareProgramFolder(layout, &failedPath); error != 0) {
            refuse(app::programFolderFailure(error, failedPath));
            return importtool::kRefused;
        }
        dir = layout.programDir;
    } else {
        dir = QFileInfo(o.programDir).absoluteFilePath();
    }
    // Its place in the folder (folderlock.h) tells a backup or restore that refuses who
    // holds the database; its connection holds the database share.
    folderlock::FolderLock place;
    if (const folderlock::Claim c = place.claim(dir, folderlock::Program::Import); !c.ok()) {
        refuse(c.error == EWOULDBLOCK ? folderlock::heldByText(c.heldBy)
                                      : say(QT_TRANSLATE_NOOP("rovanix-import", "cannot lock %1: %2"))
                                            .arg(folderlock::lockFile(dir), QString::fromLocal8Bit(std::strerror(c.error))));
        return importtool::kRefused;
    }
    app::removeLeftovers(QDir(dir).absolutePath() + u'/');
    const QString databasePath = QDir(dir).filePath(QString::fromUtf8(contacts::kDatabaseFileName));
    contacts::ContactsData db(databasePath);
    try {
        db.ADOConnection1.Open();
    } catch (const contacts::DatabaseError& e) {
        refuse(QString::fromUtf8(e.what()));
        return importtool::kRefused;
    }
    if (o.doNotCall != importtool::DoNotCall::None) return doNotCall(db, databasePath, o);
    // Read-only is the owner's write bit, for the superuser too: nothing is taken into it.
    if (!o.exportGroup && db.ADOConnection1.ReadOnly()) {
        refuse(QString::fromUtf8(app::texts::kImportDatabaseReadOnly) + u' ' + db.ADOConnection1.databasePath());
        return importtool::kRefused;
    }
    return o.exportGroup ? exportFile(db, o) : importMembers(db, o);
}
