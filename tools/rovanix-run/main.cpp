// rovanix-run: one calling run with the program's engine, database, messages and telephone
// line, for timers and scripts (no display needed). See docs/unattended.md.
#include "options.h"
#include "unattended_run.h"

#include "app/texts/texts.h"
#include "foundation/core/scheduler.h"
#include "foundation/core/stop_deadline.h"
#include "foundation/tapi/providers/line_types.h"
#include "foundation/wave/alsa.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void onSignal(int) {
    const char byte = 1;
    // Nothing to do when the pipe is full: a stop is already on its way.
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

// Ends the program with `status` once the stop deadline passes, saying so.
void armDeadline(int status) {
    rvx::core::armStopDeadline(rvx::core::kStopDeadline,
                               std::string("rovanix-run: ") + rvx::app::texts::kStopDeadlinePassed + "\n", status);
}

// SIGINT and SIGTERM reach the event loop through a pipe, so the run is stopped from an
// ordinary handler rather than inside the signal.
void watchSignals(QObject* parent, rvx::run::UnattendedRun& run) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [&run] {
        char buf[16];
        while (::read(signalPipe[0], buf, sizeof buf) > 0) {
        }
        run.requestStop();
        // Whatever a line's thread does, the stop ends the program in bounded time.
        armDeadline(rvx::run::kStopped);
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    rvx::tools::chooseLanguage();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Rovanix"));
    rvx::tools::loadTranslations();

    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const auto parsed = rvx::run::parseOptions(args);
    if (parsed.help) {
        std::fputs(rvx::tools::usageText(rvx::run::kUsage).toUtf8().constData(), stdout);
        return rvx::run::kFinished;
    }
    if (!parsed.options) {
        rvx::tools::printLine(stderr, QStringLiteral("rovanix-run: ") + parsed.error);
        std::fputs(rvx::tools::usageText(rvx::run::kUsage).toUtf8().constData(), stderr);
        return rvx::run::kBadArguments;
    }

    rvx::core::Scheduler::resetReal();
    rvx::wave::addAlsaDevices();
    rvx::tapi::registerLineTypes();

    rvx::run::UnattendedRun run(*parsed.options);
    QObject signalWatch;
    watchSignals(&signalWatch, run);
    const int status = run.execute();
    // The lines close as the program ends (their threads are joined): bounded as well.
    armDeadline(status);
    return status;
}
