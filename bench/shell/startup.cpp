// Rovanix's start-up as the program does it (fonts, services, the browser engine linked in,
// the nine windows, the database, the first line), until the main window is first painted.
#include "first_paint.h"

#include "app/forms/main_window.h"
#include "app/texts/texts.h"
#include "app/forms/windows.h"
#include "app/ui/qt_ui_services.h"
#include "app/ui/startup.h"
#include "app/web/web_engine_browser.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    rvx::app::useBundledFonts();
    rvx::web::prepareProcess();
    QApplication app(argc, argv);
    rvx::app::setUpApplication();
    rvx::app::QtUiServices ui(QString::fromUtf8(rvx::app::texts::kProgramTitle));
    rvx::core::setUiServices(&ui);
    QTemporaryDir dir;
    QFile::copy(QStringLiteral(RVX_DELIVERED_DATABASE), dir.filePath("Rvx.dll"));
    QFile::setPermissions(dir.filePath("Rvx.dll"), QFile::ReadOwner | QFile::WriteOwner);
    rvx::app::Windows windows(dir.path() + "/");
    FirstPaint watch;
    windows.Form1->installEventFilter(&watch);
    windows.Form1->show();
    return app.exec();
}
