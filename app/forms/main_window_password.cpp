// The main window's start-up password: the check around the splash window and the
// security page (TabSheet6) that sets and removes it.
#include "main_window.h"

#include "password_dialog.h"
#include "record_pages.h"
#include "app/texts/texts.h"
#include "windows.h"

#include "app/records/backup_files.h"
#include "foundation/core/ui_services.h"

namespace rvx::app {

void TForm1::passwordLoad() { password_ = records::StoredPassword::load(records::findPasswordFile(ProgramDir)); }

bool TForm1::passwordCheck() {
    if (!password_.isSet()) return true;
    // A password file that cannot be read is no missing one: the program does not start
    // unasked, and the message names the file so the operator can mend it.
    if (const int e = password_.unreadable(); e != 0) {
        core::ui().showMessage((QString::fromUtf8(texts::kPasswordUnreadable) + u'\n' +
                                records::findPasswordFile(ProgramDir) + u'\n' + records::errorText(e))
                                   .toStdString());
        return false;
    }
    TForm4& dialog = *windows_->Form4;
    dialog.Matches = [this](const QString& typed) { return password_.matches(typed); };
    core::ui().execDialog(dialog);
    // Whatever the dialog was left with is compared: a right password then cancel starts.
    return password_.matches(dialog.ui.Edit1->text());
}

void TForm1::BitBtn15Click() {
    QLineEdit* password = security->ui.Edit19;
    QLineEdit* repeat = security->ui.Edit20;
    if (password->text().trimmed().isEmpty() || repeat->text().trimmed().isEmpty()) {
        core::ui().showMessage(texts::kEnterNewPassword);
    } else if (password->text() != repeat->text()) {
        core::ui().showMessage(texts::kPasswordMismatch);
    } else if (records::setPassword(ProgramDir, password->text()) == 0) {
        core::ui().showMessage(texts::kOperationSucceeded);
    } else {
        core::ui().showMessage(texts::kPasswordWriteFailed);
    }
    password->clear();
    repeat->clear();
}

void TForm1::BitBtn16Click() {
    const QString path = records::findPasswordFile(ProgramDir);
    if (const int e = records::removePassword(ProgramDir); e != 0) {
        core::ui().showMessage(
            (QString::fromUtf8(texts::kPasswordRemoveFailed) + u'\n' + path + u'\n' + records::errorText(e)).toStdString());
        return;
    }
    core::ui().showMessage(texts::kPasswordRemoved);
}

}  // namespace rvx::app
