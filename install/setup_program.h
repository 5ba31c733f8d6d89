// The setup program as a whole: its three windows, created in order (backdrop, wizard,
// problem screen), the distribution folder it runs from, and how it ends.
#pragma once

#include "command_runner.h"
#include "setup_ui.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

namespace rvx::install {

class TForm1;
class TForm2;
class TForm3;

// Maps the forms' "Tahoma" onto a Persian UI font that is installed.
void installFontSubstitutions();

class SetupProgram : public QObject {
    Q_OBJECT
public:
    // `applicationDir` is the folder of the running executable; `environment` gives the user's
    // home and data folders.
    SetupProgram(const QString& applicationDir, SetupUi& ui, CommandRunner& runner,
                 const QProcessEnvironment& environment);
    ~SetupProgram() override;

    // Shows the backdrop maximised, and with it the wizard.
    void start();

    // The problem screen; its "OK" ends the program.
    void showProblem();
    // Every way out: closes the backdrop.
    void end();
    bool hasEnded() const { return ended_; }

    const QString& setupDir() const { return setupDir_; }
    SetupUi& ui() { return ui_; }
    CommandRunner& runner() { return runner_; }
    const QProcessEnvironment& environment() const { return environment_; }

    TForm1& form1() { return *form1_; }
    TForm2& form2() { return *form2_; }
    TForm3& form3() { return *form3_; }

signals:
    void ended();

private:
    void backdropClosed();

    QString setupDir_;
    SetupUi& ui_;
    CommandRunner& runner_;
    QProcessEnvironment environment_;
    std::unique_ptr<TForm1> form1_;
    std::unique_ptr<TForm2> form2_;
    std::unique_ptr<TForm3> form3_;
    bool ended_ = false;
};

}  // namespace rvx::install
