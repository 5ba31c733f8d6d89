// Takes a picture of the whole screen at every step of the setup, for the documentation:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/tests/install/install_screens docs/screenshots
// Installs into a temporary home from a small temporary distribution folder.
#include "form2.h"
#include "form3.h"
#include "setup_fixture.h"
#include "setup_program.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

// Runs the event loop for about 400 ms in 50 ms slices with 20 ms pauses, so the repaint and any
// follow-up work a click set off are on screen before the picture is taken.
void settle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 400) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
}

bool shoot(const QString& folder, const QString& name) {
    settle();
    // Window id 0 grabs the whole screen rather than one widget, so each picture shows the entire
    // virtual display.
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString file = folder + "/install-" + name + ".png";
    const bool saved = picture.save(file);
    // The returned flag is folded into `ok`, so one unsaved picture makes the run exit with 1.
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    rvx::install::installFontSubstitutions();
    if (argc != 2) {
        std::fprintf(stderr, "usage: install_screens FOLDER\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();  // the setup changes the working folder
    QDir().mkpath(out);

    QTemporaryDir temp;
    const QString dist = temp.path() + "/dist/";
    const QString home = temp.path() + "/home";
    QDir().mkpath(home + "/Desktop");
    rvx::install::test::makeDistribution(dist);
    // Twelve more files under Sfiles/data give the copying page more entries to work through than
    // the three that makeDistribution writes.
    for (int i = 0; i < 12; ++i) rvx::install::test::writeFile(dist + QString("Sfiles/data/part%1.dat").arg(i));

    QProcessEnvironment env;
    env.insert("HOME", home);
    rvx::install::test::RecordingUi ui;
    rvx::install::test::RecordingRunner runner;
    // Only `xdg-user-dir` is answered from the recorder, pointing the desktop at the temporary
    // home; any other program asked for output runs for real.
    runner.outputs["xdg-user-dir"] = home + "/Desktop\n";

    bool ok = true;
    {
        rvx::install::SetupProgram program(dist, ui, runner, env);
        auto& wizard = program.form2();
        // Each name must be a button child of the wizard; the clicks walk welcome, terms, folder
        // and copying in that order.
        auto click = [&](const char* name) { wizard.findChild<QAbstractButton*>(name)->click(); };
        program.start();
        ok &= shoot(out, "1-welcome");
        click("BitBtn3");
        click("CheckBox1");
        ok &= shoot(out, "2-terms");
        click("BitBtn1");
        ok &= shoot(out, "3-folder");
        click("BitBtn6");
        ok &= shoot(out, "4-copying");
        // Calls the timer handler directly rather than waiting for the wizard's timer to fire.
        wizard.Timer1Timer();
        click("CheckBox2");
        ok &= shoot(out, "5-finish");
        program.end();
    }
    {
        // The problem screen: a distribution without its marker.
        QFile::remove(dist + "bmin.cnt");
        // Removes the first run's installation so the second run starts from an empty target.
        QDir(home + "/Rovanix").removeRecursively();
        rvx::install::SetupProgram program(dist, ui, runner, env);
        auto& wizard = program.form2();
        auto click = [&](const char* name) { wizard.findChild<QAbstractButton*>(name)->click(); };
        program.start();
        click("BitBtn3");
        click("CheckBox1");
        click("BitBtn1");
        click("BitBtn6");
        ok &= shoot(out, "6-problem");
        program.end();
    }
    return ok ? 0 : 1;
}
