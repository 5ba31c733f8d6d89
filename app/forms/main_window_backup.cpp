// The main window's backup and restore (TabSheet5) with the progress window TForm7. Both
// close the window's connection and copy the database file as a whole while they hold it
// alone (records::backUp, records::restore: refused, naming the program, while another
// program holds it), and reconnect at the end. Every copy goes through a temporary file
// beside its target and is checked as a database before it replaces anything, so neither a
// failed backup nor a failed restore damages the file it would have replaced, and a restore
// keeps the database it replaced.
#include "main_window.h"

#include "backup_progress_window.h"
#include "record_pages.h"
#include "app/texts/texts.h"
#include "windows.h"

#include "app/folderlock/folder_lock.h"
#include "app/records/backup_files.h"
#include "foundation/core/scheduler.h"
#include "foundation/core/ui_services.h"

#include <QDir>
#include <QFileInfo>
#include <QProgressBar>

#include <cerrno>

namespace rvx::app {

namespace {

// The folder choosers start in the user's home folder.
std::string chooserStart() { return QDir::homePath().toStdString(); }

QString failure(const char* message, const QString& what, const QString& reason) {
    return QString::fromUtf8(message) + u'\n' + what + u'\n' + reason;
}

// Why a database copy was refused: the fault, and the engine's words where it gave some.
QString refusal(const char* message, const contacts::DatabaseCheck& check) {
    const auto index = std::size_t(check.fault) - 1;
    QString text = QString::fromUtf8(message) + u'\n' + QString::fromUtf8(texts::kDatabaseFaults[index]);
    if (!check.detail.isEmpty()) text += u'\n' + check.detail;
    return text;
}

void tell(const QString& text) { core::ui().showMessage(text.toStdString()); }

// The gauge follows the bytes copied, in thousandths of the file (it counted groups until
// then, which says nothing of a copy's progress). It repaints at once: no other event is
// handled while the database is held alone.
records::CopyProgress gaugeProgress(TForm7& progress) {
    return [&progress](qint64 done, qint64 total) {
        constexpr int kSteps = 1000;
        QProgressBar& gauge = *progress.ui.progressbar1;
        if (gauge.maximum() != kSteps) gauge.setMaximum(kSteps);
        const int value = total > 0 ? int(done * kSteps / total) : kSteps;
        if (value != gauge.value()) {
            progress.setGauge(value);
            gauge.repaint();
        }
        return true;
    };
}

// A copy that failed (`failedMessage`, the file, the reason and the engine's words), or
// the program that holds the database.
void tellNotDone(const records::CopyOutcome& done, const char* failedMessage) {
    if (done.result == records::CopyOutcome::Result::InUse) {
        tell(folderlock::heldByText(done.heldBy));
        return;
    }
    QString text = failure(failedMessage, done.file, records::errorText(done.error));
    if (!done.check.detail.isEmpty()) text += u'\n' + done.check.detail;
    tell(text);
}

// Waits on the program's clock while windows keep repainting.
void pause(core::Duration d) {
    auto& clock = core::Scheduler::instance();
    if (clock.mode() == core::Scheduler::Mode::Virtual) {
        clock.runFor(d);
    } else {
        clock.runRealUntil([] { return false; }, d);
    }
}

// The gauge's maximum: the number of groups plus one. A database that cannot be opened
// (the reason to restore it) counts as none.
int gaugeMaximum(contacts::ContactsData& db) {
    int groups = 0;
    try {
        db.ADOTable2.Close();
        db.ADOTable2.Open();
        groups = db.ADOTable2.RecordCount();
        db.ADOTable2.Close();
    } catch (const contacts::DatabaseError&) {
    }
    return groups + 1;
}

}  // namespace

void TForm1::reconnectDatabase(bool reportFailure) {
    try {
        db.ADOConnection1.Open();
        db.ADOQuery1.Open();
    } catch (...) {
        if (reportFailure) core::reportException(std::current_exception());
    }
    refreshGroupLists();
}

void TForm1::BitBtn45Click() {
    auto& page = backup->ui;
    TForm7& progress = *windows_->Form7;
    progress.setGauge(0);
    page.wait1->show();
    progress.ui.progressbar1->setMaximum(gaugeMaximum(db));
    // Whether another program holds the database is asked when the copy is made.
    db.ADOConnection1.Close();

    const auto chosen = core::ui().chooseFolder(texts::kChooseBackupFolder, chooserStart());
    if (!chosen) {
        page.Edit100->setText(QString::fromUtf8(texts::kNoFolderChosen));
    } else {
        page.BitBtn45->setEnabled(false);
        page.BitBtn46->setEnabled(false);
        const QString folder = records::backupFolderIn(QString::fromStdString(*chosen));
        auto finish = [&] {
            progress.close();
            page.BitBtn45->setEnabled(true);
            page.BitBtn46->setEnabled(true);
        };
        if (const int made = records::makeFolder(folder); made != 0) {
            finish();
            tell(failure(texts::kBackupFolderFailed, folder, records::errorText(made)));
        } else {
            page.Edit100->setText(folder);
            progress.show();
            core::Scheduler::instance().processPending();
            const QString date = ui.e3->text() + u'/' + ui.e2->text() + u'/' + ui.e1->text();
            const records::CopyOutcome done = records::backUp(
                ProgramDir + QString::fromUtf8(contacts::kDatabaseFileName), folder, date, gaugeProgress(progress));
            if (done.result != records::CopyOutcome::Result::Failed && done.result != records::CopyOutcome::Result::InUse) {
                progress.setGauge(progress.ui.progressbar1->maximum());  // full
                pause(core::ms(500));
            }
            finish();
            // Nothing but a backup that is really there is followed by the success message.
            using Result = records::CopyOutcome::Result;
            switch (done.result) {
            case Result::Done: core::ui().showMessage(texts::kOperationSucceeded); break;
            case Result::Failed:
            case Result::InUse: tellNotDone(done, texts::kBackupCopyFailed); break;
            case Result::Refused: tell(refusal(texts::kBackupRefused, done.check)); break;
            case Result::DateFileNotReplaced:
                tell(failure(texts::kBackupDateNotWritten, done.file, records::errorText(done.error)));
                break;
            }
        }
    }
    // The connection names the database by its full path, so no working folder is needed.
    reconnectDatabase(true);
    page.wait1->hide();
}

void TForm1::BitBtn46Click() {
    auto& page = backup->ui;
    TForm7& progress = *windows_->Form7;
    // No run (this window's or rovanix-run's) may work on the database being replaced; the
    // run's place is held until the restore is over, so none starts meanwhile. Any other
    // program is asked for at the moment of the replacement (records::restore).
    folderlock::FolderLock restoring;
    if (const folderlock::Claim c = restoring.claim(ProgramDir, folderlock::Program::WindowRun); !c.ok()) {
        tell(c.error == EWOULDBLOCK ? QString::fromUtf8(texts::kRunLocked)
                                    : failure(texts::kRestoreFailed, folderlock::lockFile(ProgramDir),
                                              records::errorText(c.error)));
        return;
    }
    page.wait2->show();
    progress.setGauge(0);
    progress.ui.progressbar1->setMaximum(gaugeMaximum(db));
    db.ADOConnection1.Close();

    const auto chosen = core::ui().chooseFolder(texts::kChooseRestoreFolder, chooserStart());
    if (!chosen) {
        page.Edit101->setText(QString::fromUtf8(texts::kNoFolderChosen));
    } else {
        const QString folder = records::withSeparator(QString::fromStdString(*chosen));
        const QString source = folder + QString::fromLatin1(records::kBackupDatabaseName);
        // (A link there is no backup: the file is not followed out of the set.)
        if (!QFileInfo(source).isFile() || QFileInfo(source).isSymLink()) {
            core::ui().showMessage(texts::kBackupNotFound);
        } else if (!records::writeProbe(folder)) {
            // A folder that cannot be written (a disc) is refused.
            core::ui().showMessage(texts::kCopyBackupToDiskFirst);
        } else {
            page.Edit101->setText(folder);
            page.BitBtn45->setEnabled(false);
            page.BitBtn46->setEnabled(false);
            records::removeProbe(folder);
            progress.show();
            core::Scheduler::instance().processPending();
            const records::CopyOutcome done = records::restore(
                source, ProgramDir + QString::fromUtf8(contacts::kDatabaseFileName), gaugeProgress(progress));
            progress.setGauge(progress.ui.progressbar1->maximum());  // full
            page.BitBtn45->setEnabled(true);
            page.BitBtn46->setEnabled(true);
            progress.close();
            using Result = records::CopyOutcome::Result;
            if (done.result == Result::Refused) {
                tell(refusal(texts::kRestoreRefused, done.check));
            } else if (done.result != Result::Done) {
                tellNotDone(done, texts::kRestoreFailed);
            } else {
                core::ui().showMessage(texts::kRestoredRestartNeeded);
                close();  // the program ends; it starts again on the restored database
            }
        }
    }
    reconnectDatabase(false);
    page.wait2->hide();
}

}  // namespace rvx::app
