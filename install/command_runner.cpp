/*
 * Runs commands through QProcess from a program name and an argument list, without a shell.
 * start() leaves the child running and does not wait for it. output() waits for the child and
 * collects its standard output.
 */
#include "command_runner.h"

#include <QProcess>

namespace rvx::install {

bool ProcessRunner::start(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

std::optional<QString> ProcessRunner::output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments, QIODevice::ReadOnly);
    // output() waits at most 10 s. On a timeout, a crash or a non-zero exit code, the child is
    // killed and given 1 s to end, and nullopt is returned. Otherwise the output is decoded as
    // local 8-bit text.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

}  // namespace rvx::install
