/*
 * Builds the setup's three windows and ties their endings together. The constructor first makes a
 * relative HOME absolute, then creates the backdrop, wizard and problem screen, and wires the
 * backdrop's showing to the wizard's FormShow. Every way out passes through end and
 * backdropClosed. The ended_ flag lets that path run only once: it hides every window and emits
 * ended.
 */
#include "setup_program.h"

#include "form1.h"
#include "form2.h"
#include "form3.h"
#include "install_folder.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>

namespace rvx::install {

void installFontSubstitutions() {
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("Vazirmatn"), QStringLiteral("Noto Sans Arabic UI"),
                                QStringLiteral("Noto Sans Arabic"), QStringLiteral("DejaVu Sans")});
}

SetupProgram::SetupProgram(const QString& applicationDir, SetupUi& ui, CommandRunner& runner,
                           const QProcessEnvironment& environment)
    : ui_(ui), runner_(runner), environment_(environment) {
    // A relative home means the folder it names from where the setup was started; the setup
    // changes its working folder later, so every path made from it is made absolute now.
    const QString home = environment_.value(QStringLiteral("HOME"));
    if (!home.isEmpty() && QDir::isRelativePath(home)) {
        environment_.insert(QStringLiteral("HOME"), QDir::cleanPath(QDir::current().absoluteFilePath(home)));
    }
    form1_ = std::make_unique<TForm1>();
    setupDir_ = setupDirOf(applicationDir);
    form2_ = std::make_unique<TForm2>(*this);
    form3_ = std::make_unique<TForm3>();
    connect(form1_.get(), &TForm1::shown, form2_.get(), &TForm2::FormShow);
    connect(form1_.get(), &TForm1::closed, this, &SetupProgram::backdropClosed);
    connect(form2_.get(), &TForm2::closed, this, &SetupProgram::end);
    connect(form3_.get(), &TForm3::okPressed, this, &SetupProgram::end);
}

SetupProgram::~SetupProgram() = default;

void SetupProgram::start() {
    form1_->showMaximized();
}

void SetupProgram::showProblem() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the problem screen by moving its frame's centre onto the primary screen's
        // centre; with no primary screen it appears wherever it already stands.
        QRect frame = form3_->frameGeometry();
        frame.moveCenter(screen->geometry().center());
        form3_->move(frame.topLeft());
    }
    form3_->show();
    form3_->raise();
    form3_->activateWindow();
}

void SetupProgram::end() {
    if (ended_) return;
    // Closing a shown backdrop normally reaches backdropClosed through its closed signal, which
    // sets ended_ before this line returns.
    form1_->close();
    // A backdrop that was never shown sends no close event.
    if (!ended_) backdropClosed();
}

void SetupProgram::backdropClosed() {
    if (ended_) return;
    // Set before anything is hidden, so any re-entry through the connected closed signals returns
    // at once and ended is emitted only once.
    ended_ = true;
    form2_->stopAnimation();
    form2_->hide();
    form3_->hide();
    form1_->hide();
    emit ended();
}

}  // namespace rvx::install
