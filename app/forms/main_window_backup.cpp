// The main window's backup and restore (TabSheet5) with the progress window TForm7. Both
// copy the database file as a whole while its connection is closed (its log moved into the
// file first), and reconnect at the end. Every copy goes through a temporary file beside
// its target, so neither a failed backup nor a failed restore damages the file it would
// have replaced.
#include "main_window.h"

#include "backup_progress_window.h"
#include "record_pages.h"
#include "app/texts/texts.h"
#include "windows.h"

#include "app/records/backup_files.h"
#include "foundation/core/scheduler.h"
#include "foundation/core/ui_services.h"

#include <QDir>
#include <QFileInfo>

namespace rvx::app {

namespace {

// The folder choosers start in the user's home folder.
std::string chooserStart() { return QDir::homePath().toStdString(); }

QString failure(const char* message, const QString& what, const QString& reason) {
    return QString::fromUtf8(message) + u'\n' + what + u'\n' + reason;
}

// Copies a database file; empty, or why it failed.
QString copyDatabase(const QString& from, const QString& to) {
    try {
        contacts::copyDatabaseFile(from, to);
        return {};
    } catch (const contacts::DatabaseError& e) {
        return QString::fromStdString(e.what());
    }
}

// Closes the connection so that the database file alone holds everything. False (and the
// engine's message shown) when another program holds the database.
bool closeForCopy(contacts::TADOConnection& connection) {
    try {
        connection.CloseForCopy();
        return true;
    } catch (...) {
        core::reportException(std::current_exception());
        return false;
    }
}

void tell(const QString& text) { core::ui().showMessage(text.toStdString()); }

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
    if (!closeForCopy(db.ADOConnection1)) {
        reconnectDatabase(true);  // its data sets were closed
        page.wait1->hide();
        return;
    }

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
            const QString copy = folder + QString::fromLatin1(records::kBackupDatabaseName);
            QString failed = copy;
            QString error = copyDatabase(ProgramDir + QString::fromUtf8(contacts::kDatabaseFileName), copy);
            if (error.isEmpty()) {
                progress.setGauge(100);
                pause(core::ms(500));
                page.BitBtn45->setEnabled(true);
                if (const int e = records::writeDateFile(folder, ui.e3->text(), ui.e2->text(), ui.e1->text()); e != 0) {
                    failed = folder + QString::fromLatin1(records::kBackupDateName);
                    error = records::errorText(e);
                }
            }
            finish();
            // A failed copy is not followed by the success message, and the date file
            // keeps telling the date of the backup that is really there.
            if (!error.isEmpty()) {
                tell(failure(texts::kBackupCopyFailed, failed, error));
            } else {
                core::ui().showMessage(texts::kOperationSucceeded);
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
    page.wait2->show();
    progress.setGauge(0);
    progress.ui.progressbar1->setMaximum(gaugeMaximum(db));
    if (!closeForCopy(db.ADOConnection1)) {
        reconnectDatabase(true);  // its data sets were closed
        page.wait2->hide();
        return;
    }

    const auto chosen = core::ui().chooseFolder(texts::kChooseRestoreFolder, chooserStart());
    if (!chosen) {
        page.Edit101->setText(QString::fromUtf8(texts::kNoFolderChosen));
    } else {
        const QString folder = records::withSeparator(QString::fromStdString(*chosen));
        const QString source = folder + QString::fromLatin1(records::kBackupDatabaseName);
        if (!QFileInfo(source).isFile()) {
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
            const QString error = copyDatabase(source, ProgramDir + QString::fromUtf8(contacts::kDatabaseFileName));
            progress.setGauge(100);
            page.BitBtn45->setEnabled(true);
            page.BitBtn46->setEnabled(true);
            progress.close();
            if (!error.isEmpty()) {
                tell(failure(texts::kRestoreFailed, source, error));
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
