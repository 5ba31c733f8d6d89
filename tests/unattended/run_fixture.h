// rovanix-run as a black box: a temporary program folder holding a copy of the delivered
// database, two short message files and a telephone lines file with one simulated line
// (demo rule, short no-answer time); the real executable started on it.
#pragma once

#include "group_data.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace rvx::run::test {

using Strings = std::vector<std::string>;

struct RunResult {
    int exitCode = -1;
    bool exitedNormally = false;
    Strings out;  // the standard output's lines
    std::string err;
};

// One program folder and the runs started on it.
class ProgramDir {
public:
    ProgramDir();
    QString path() const { return dir_.path() + "/"; }
    std::string file(const char* name) const { return (path() + name).toStdString(); }
    void addGroup(int code, const std::string& name, const std::vector<rvx::test::MemberData>& members);

    // Starts rovanix-run with `args` (the program folder is added).
    std::unique_ptr<QProcess> start(const QStringList& args) const;
    // Waits for the end of `p` (bounded) and collects what it wrote.
    static RunResult finish(QProcess& p);
    RunResult run(const QStringList& args) const;

    // The locale the runs are started in (LANG; LC_ALL and LC_MESSAGES are removed), so
    // that their messages are English unless a test asks for another language.
    QString language = QStringLiteral("C.UTF-8");

private:
    QTemporaryDir dir_;
};

class UnattendedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
};

std::string readFile(const std::string& path);
// The lines of a CSV image (CR LF ends).
Strings csvRows(const std::string& csv);
// A report row without its three time fields: number,group,attempt,outcome,digits,line.
std::string withoutTimes(const std::string& row);

}  // namespace rvx::run::test
