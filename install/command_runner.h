// Starts system commands for the setup program, without a shell. Injectable, so tests record
// the restart instead of restarting the machine.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace rvx::install {

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Starts `program` with `arguments` and does not wait for it; false when it could not start.
    virtual bool start(const QString& program, const QStringList& arguments) = 0;
    // Runs `program` to its end and returns its standard output; nullopt when it could not be
    // run or exited with a failure.
    virtual std::optional<QString> output(const QString& program, const QStringList& arguments) = 0;
};

// Runs commands with QProcess.
class ProcessRunner : public CommandRunner {
public:
    bool start(const QString& program, const QStringList& arguments) override;
    std::optional<QString> output(const QString& program, const QStringList& arguments) override;
};

}  // namespace rvx::install
