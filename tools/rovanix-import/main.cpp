// rovanix-import: members from a spreadsheet or text file into a group of the program's
// database, or a group out to a file, for scripts (no display needed). See docs/import.md.
#include "options.h"

#include "app/contacts/database.h"
#include "app/import/group_export.h"
#include "app/import/member_import.h"
#include "app/programfolder/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

using namespace rvx;

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void onSignal(int) { stopRequested = 1; }

// SIGINT and SIGTERM stop the import between two rows; its transaction is then undone.
void watchSignals() {
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

using tools::printLine;

QString say(const char* source) { return tools::localText("rovanix-import", source); }

void refuse(const QString& text) { printLine(stderr, QStringLiteral("rovanix-import: ") + text); }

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

int importMembers(contacts::ContactsData& db, const importtool::Options& o) {
    const import::ReadOptions read{.encoding = o.encoding};
    // The file is opened once: the import reads the table the preview looked at again.
    import::OpenResult opened = import::openTable(o.file, read);
    if (!opened.source) {
        refuse(opened.error);
        return importtool::kRefused;
    }
    const import::Preview preview = import::previewTable(*opened.source, o.file);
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
    const import::ImportResult r =
        import::importTable(db, *opened.source, o.file, mapping, clean,
                            import::ImportTarget{.group = o.group, .create = o.create},
                            [](qint64, qint64) { return stopRequested == 0; });
    // Row, value and reason, one row a line, separated by tabs.
    const bool listed = r.report.problems.forEach([](const import::RowProblem& p) {
        QString value = p.value;
        value.replace(u'\t', u' ').replace(u'\r', u' ').replace(u'\n', u' ');
        printLine(stderr, QStringLiteral("%1\t%2\t%3").arg(p.row).arg(value, import::refusalText(p)));
    });
    if (!listed) {
        refuse(say(QT_TRANSLATE_NOOP("rovanix-import",
                                    "not every refused row could be kept for this list (no room in the temporary folder)")));
    }
    switch (r.status) {
    case import::ImportStatus::Done: break;
    case import::ImportStatus::Cancelled:
        refuse(r.message);
        return importtool::kStopped;
    default:
        refuse(r.message);
        return importtool::kRefused;
    }
    QString summary = say(QT_TRANSLATE_NOOP("rovanix-import", "taken %1, refused %2, duplicates %3"))
                          .arg(r.report.taken)
                          .arg(r.report.refused)
                          .arg(r.report.duplicates);
    if (o.restoreLeadingZero) summary += say(QT_TRANSLATE_NOOP("rovanix-import", ", leading zeros restored %1")).arg(r.report.zeroCandidates);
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
    watchSignals();

    // Without --program-dir: the main program's folder for this user (its own folder, or the
    // user's folder, made on first use, when installed system-wide).
    QString dir;
    if (o.programDir.isEmpty()) {
        const app::ProgramLayout layout = app::currentProgramLayout();
        QString failedPath;
        if (const int error = app::prepareProgramFolder(layout, &failedPath); error != 0) {
            refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "cannot make the program folder: %1: %2"))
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
