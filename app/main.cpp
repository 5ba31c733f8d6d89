// Rovanix: the program's entry. Sets up fonts, the event core, the telephony and wave
// services, creates the nine windows in their order and runs the message loop; the program
// ends when the main window closes.
#include "app/folderlock/folder_lock.h"
#include "app/forms/download_progress_dialog.h"
#include "app/forms/main_window.h"
#include "app/texts/texts.h"
#include "app/forms/windows.h"
#include "app/programfolder/program_folder.h"
#include "app/ui/program_end.h"
#include "app/ui/qt_ui_services.h"
#include "app/ui/startup.h"
#include "app/web/web_engine_browser.h"

#include <QApplication>
#include <QScreen>

#include <cerrno>
#include <memory>

int main(int argc, char** argv) {
    rvx::app::useBundledFonts();
    // The browser engine of the web page window needs this before the application exists.
    rvx::web::prepareProcess();
    QApplication app(argc, argv);
    rvx::app::setUpApplication();
    rvx::app::QtUiServices ui(QString::fromUtf8(rvx::app::texts::kProgramTitle));
    rvx::core::setUiServices(&ui);

    // Run from its own folder the program keeps its files there; installed system-wide each
    // user has a folder of their own, made and filled here on first start.
    const rvx::app::ProgramLayout layout = rvx::app::currentProgramLayout();
    QString failedPath;
    if (const int error = rvx::app::prepareProgramFolder(layout, &failedPath); error != 0) {
        ui.showMessage(rvx::app::programFolderFailure(error, failedPath).toStdString());
        // Without a folder of its own there is nowhere to keep the database or the report;
        // a folder that is not the user's own and private is not used at all.
        if (layout.programDir.isEmpty() || error == ELOOP || error == EPERM) {
            rvx::core::setUiServices(nullptr);
            return 1;
        }
    }

    int result = 0;
    {
        rvx::app::ProgramEnd end(ui);
        const QString& programDir = layout.programDir;
        // Held until the program ends: a second start on the same folder says so and ends
        // before it touches the database.
        rvx::folderlock::FolderLock windowLock;
        if (!rvx::app::claimProgramFolder(windowLock, programDir)) {
            rvx::core::setUiServices(nullptr);
            return 1;
        }
        rvx::app::removeLeftovers(programDir);
        rvx::app::Windows windows(programDir);
        rvx::app::TForm1& main = *windows.Form1;
        main.GuideFile = layout.docDir + QStringLiteral("fa/index.html");
        // The web page window makes its browser on first use; downloads show their progress
        // over the main window.
        rvx::web::installBrowserEngine([&main] { return std::make_unique<rvx::app::DownloadProgressDialog>(&main); });
        end.setMainWindow(&main, [&main] { main.FormClose(); });
        if (end.ending()) {
            // Asked to end while the windows were being created: close the normal way.
            main.FormClose();
        } else {
            // The main window is fixed in size and centred on the desktop.
            if (const QScreen* screen = main.screen()) {
                main.move(screen->availableGeometry().center() - main.rect().center());
            }
            main.show();
            result = app.exec();
        }
    }
    rvx::core::setUiServices(nullptr);
    return result;
}
