// rovanix-import: members from a spreadsheet or text file into a group of the program's
// database, or a group out to a file, for scripts (no display needed). See docs/import.md.
#include "options.h"

#include "app/contacts/database.h"
#include "app/import/group_export.h"
#include "app/import/member_import.h"
#include "app/programfolder/program_folder.h"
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

void printLine(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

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
    if (!listed) refuse(QStringLiteral("not every refused row could be kept for this list (no room in the temporary folder)"));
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
    printLine(stdout, QStringLiteral("exported %1").arg(r.members));
    return importtool::kFinished;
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
        refuse(QStringLiteral("no column of telephone numbers found; name it with --phone-column"));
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
    QString summary = QStringLiteral("taken %1, refused %2, duplicates %3")
                          .arg(r.report.taken)
                          .arg(r.report.refused)
                          .arg(r.report.duplicates);
    if (o.restoreLeadingZero) summary += QStringLiteral(", leading zeros restored %1").arg(r.report.zeroCandidates);
    // What the file was read as: a wrong guess shows here, not only in the members.
    if (r.report.kind == import::FileKind::Text) summary += QStringLiteral(", encoding ") + import::encodingName(r.report.encoding);
    else summary += QStringLiteral(", sheet ") + r.report.sheet;
    printLine(stdout, summary);
    return importtool::kFinished;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Rovanix"));
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const importtool::Parsed parsed = importtool::parseOptions(args);
    if (parsed.help) {
        std::fputs(importtool::kUsage, stdout);
        return importtool::kFinished;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "rovanix-import: %s\n%s", parsed.error.c_str(), importtool::kUsage);
        return importtool::kBadArguments;
    }
    const importtool::Options& o = *parsed.options;
    watchSignals();

    // Without --program-dir: the main program's folder for this user (its own folder, or the
    // user's folder, made on first use, when installed system-wide).
    QString dir;
    if (o.programDir.isEmpty()) {
        const app::ProgramLayout layout = app::currentProgramLayout();
        QString failedPath;
        if (const int error = app::prepareProgramFolder(layout, &failedPath); error != 0) {
            refuse(QStringLiteral("cannot make the program folder: %1: %2")
                       .arg(failedPath, QString::fromLocal8Bit(std::strerror(error))));
            return importtool::kRefused;
        }
        dir = layout.programDir;
    } else {
        dir = QFileInfo(o.programDir).absoluteFilePath();
    }
    contacts::ContactsData db(QDir(dir).filePath(QString::fromUtf8(contacts::kDatabaseFileName)));
    try {
        db.ADOConnection1.Open();
    } catch (const contacts::DatabaseError& e) {
        refuse(QString::fromUtf8(e.what()));
        return importtool::kRefused;
    }
    return o.exportGroup ? exportFile(db, o) : importMembers(db, o);
}
