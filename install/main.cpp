// The setup program: installs Rovanix from the distribution folder it is started from.
#include "command_runner.h"
#include "setup_program.h"
#include "setup_ui.h"

#include <QApplication>
#include <QProcessEnvironment>

// Sets up the application and its fonts, then runs the setup program with the real dialogs,
// process runner and system environment. Closing the last window does not quit; only the program's
// ended signal, queued until the current event has finished, stops the event loop.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    rvx::install::installFontSubstitutions();
    app.setQuitOnLastWindowClosed(false);

    rvx::install::WidgetSetupUi ui;
    rvx::install::ProcessRunner runner;
    rvx::install::SetupProgram program(QCoreApplication::applicationDirPath(), ui, runner,
                                       QProcessEnvironment::systemEnvironment());
    QObject::connect(&program, &rvx::install::SetupProgram::ended, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    program.start();
    return app.exec();
}
