#include "windows.h"

#include "about_page.h"
#include "backup_progress_window.h"
#include "help_window.h"
#include "line_select_dialog.h"
#include "main_window.h"
#include "member_dates_dialog.h"
#include "password_dialog.h"
#include "precall_settings_dialog.h"
#include "splash_window.h"
#include "app/texts/texts.h"
#include "web_page_window.h"

#include "app/folderlock/folder_lock.h"
#include "foundation/core/ui_services.h"

#include <QDir>

#include <cerrno>
#include <cstring>

namespace rvx::app {

Windows::Windows(const QString& programDir) {
    Form1 = std::make_unique<TForm1>(programDir);
    // Dialogs that are centred on the main window have it as their parent; the splash and
    // password windows are centred on the desktop.
    Form2 = std::make_unique<TForm2>(Form1.get());
    Form3 = std::make_unique<TForm3>(Form1.get());
    Form7 = std::make_unique<TForm7>(Form1.get());
    Form4 = std::make_unique<TForm4>();
    Form5 = std::make_unique<TForm5>(Form1.get());
    Form6 = std::make_unique<TForm6>(Form1.get());
    Form8 = std::make_unique<TForm8>();
    Form9 = std::make_unique<TForm9>(Form1.get());
    Form1->setWindows(this);
}

// Members go in reverse order, so every dialog is gone before the main window it sits on.
Windows::~Windows() = default;

bool claimProgramFolder(folderlock::FolderLock& lock, const QString& programDir) {
    const int e = lock.claim(programDir, folderlock::Program::Window).error;
    if (e == 0) return true;
    QString text = QString::fromUtf8(texts::kProgramFolderInUse) + u'\n' + programDir;
    if (e != EWOULDBLOCK)
        text += u'\n' + folderlock::lockFile(programDir) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(e));
    core::ui().showMessage(text.toStdString());
    return false;
}

}  // namespace rvx::app
