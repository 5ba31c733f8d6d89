#include "program_end.h"

#include "qt_ui_services.h"

#include "app/texts/texts.h"
#include "foundation/core/stop_deadline.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace rvx::app {

namespace {

int signalPipe[2] = {-1, -1};

// Only writes one byte: the rest happens on the GUI thread when the notifier fires.
extern "C" void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

}  // namespace

ProgramEnd::ProgramEnd(QtUiServices& ui) : ui_(ui) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] {
            char buf[16];
            while (::read(signalPipe[0], buf, sizeof buf) > 0) {
            }
            // Whatever a line's thread does, a signal ends the program in bounded time (the
            // main window's close saves the report first, while the program can still run).
            core::armStopDeadline(core::kStopDeadline, std::string(texts::kStopDeadlinePassed) + "\n", 1);
            endNow();
        });
        struct sigaction sa = {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);
    }
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app) {
        // The session is ending: save what would be lost, then let the session close the
        // windows the normal way.
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
            if (saveNow_) saveNow_();
        });
    }
}

ProgramEnd::~ProgramEnd() {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

void ProgramEnd::setMainWindow(QWidget* mainWindow, std::function<void()> saveNow) {
    main_ = mainWindow;
    saveNow_ = std::move(saveNow);
}

void ProgramEnd::endNow() {
    ending_ = true;
    ui_.setEnding();
    // Unwind nested modal loops from the innermost out; each closed box returns into the
    // code that opened it, which then sees the ending services and opens nothing new.
    for (int guard = 0; guard < 64; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) break;
        if (auto* d = qobject_cast<QDialog*>(modal)) {
            d->reject();
        } else {
            modal->close();
        }
        if (modal->isVisible()) modal->hide();
    }
    if (main_) main_->close();
    QCoreApplication::quit();
}

}  // namespace rvx::app
