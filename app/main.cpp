// Rovanix: the program's entry. Sets up fonts, the event core, the telephony and wave
// services, creates the nine windows in their order and runs the message loop; the program
// ends when the main window closes.
#include "app/forms/main_window.h"
#include "app/forms/texts.h"
#include "app/forms/windows.h"
#include "app/ui/program_end.h"
#include "app/ui/qt_ui_services.h"
#include "app/ui/startup.h"

#include <QApplication>

int main(int argc, char** argv) {
    rvx::app::useBundledFonts();
    QApplication app(argc, argv);
    rvx::app::setUpApplication();
    rvx::app::QtUiServices ui(QString::fromUtf8(rvx::app::texts::kProgramTitle));
    rvx::core::setUiServices(&ui);

    int result = 0;
    {
        rvx::app::ProgramEnd end(ui);
        rvx::app::Windows windows(rvx::app::executableDir());
        rvx::app::TForm1& main = *windows.Form1;
        end.setMainWindow(&main, [&main] { main.FormClose(); });
        if (end.ending()) {
            // Asked to end while the windows were being created: close the normal way.
            main.FormClose();
        } else {
            main.show();
            result = app.exec();
        }
    }
    rvx::core::setUiServices(nullptr);
    return result;
}
