/*
 * Prepares a temporary program folder for rovanix-run tests and runs the real executable in it,
 * then reads back what it wrote. The ProgramDir constructor copies the delivered database in as
 * Rvx.dll and writes two short message files and a telephony.ini with one simulated line. addGroup
 * then adds members to that copy. start launches the program with its environment pointed into the
 * folder, and finish waits for it and collects its output; run does both. readFile, csvRows and
 * withoutTimes turn the report file into rows whose time fields are dropped, so they can be
 * compared.
 */
#include "run_fixture.h"

#include "wave_files.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>

#include <fstream>
#include <sstream>

namespace rvx::run::test {

namespace {

// Short messages keep the answered calls short: the demo parties press their key 5 s
// after answering, while the start message still repeats.
constexpr int kStartSamples = 2400;  // 0.3 s
constexpr int kMainSamples = 4000;   // 0.5 s
// Every run here ends within this (the longest places a few calls of about 15 s).
constexpr int kRunLimitMs = 120000;

}  // namespace

// argc and argv are static because QCoreApplication keeps references to them for its lifetime; the
// instance check makes later suites reuse the one application.
void UnattendedTest::SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test_unattended";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

ProgramDir::ProgramDir() {
    // Permissions are reset after the copy, so addGroup and the runs can write to it whatever the
    // delivered file's permissions are.
    QFile::copy(QStringLiteral(RVX_DELIVERED_DATABASE), path() + "Rvx.dll");
    QFile(path() + "Rvx.dll").setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    rvx::test::writeWave(file("First.wav"), std::vector<std::int16_t>(kStartSamples, 1111));
    rvx::test::writeWave(file("Orginal.wav"), std::vector<std::int16_t>(kMainSamples, -2222));
    // One simulated line, whose name "Test line" is what the report rows show in their line field.
    std::ofstream(file("telephony.ini")) << "[line1]\ntype = sim\nname = Test line\nno_answer_seconds = 5\n";
}

void ProgramDir::addGroup(int code, const std::string& name, const std::vector<rvx::test::MemberData>& members) {
    rvx::test::addGroup(path() + "Rvx.dll", code, name, members);
}

std::unique_ptr<QProcess> ProgramDir::start(const QStringList& args) const {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("RVX_TELEPHONY_CONFIG", path() + "telephony.ini");
    // Configuration is kept inside the folder, and LC_ALL and LC_MESSAGES are removed because they
    // would take precedence over LANG.
    env.insert("XDG_CONFIG_HOME", path() + "config");
    env.remove("LC_ALL");
    env.remove("LC_MESSAGES");
    env.insert("LANG", language);
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(path());
    p->start(QStringLiteral(RVX_RUN_PROGRAM), QStringList{"--program-dir", path()} + args);
    // A failed start is only recorded as a failure, and the process is returned anyway.
    EXPECT_TRUE(p->waitForStarted(10000)) << p->errorString().toStdString();
    return p;
}

RunResult ProgramDir::finish(QProcess& p) {
    RunResult r;
    // exitCode is meaningful only when exitedNormally is true; standard output is split on '\n',
    // without the newlines.
    EXPECT_TRUE(p.waitForFinished(kRunLimitMs)) << "rovanix-run did not end";
    r.exitedNormally = p.exitStatus() == QProcess::NormalExit;
    r.exitCode = p.exitCode();
    std::istringstream out(p.readAllStandardOutput().toStdString());
    for (std::string line; std::getline(out, line);) r.out.push_back(line);
    r.err = p.readAllStandardError().toStdString();
    return r;
}

RunResult ProgramDir::run(const QStringList& args) const {
    auto p = start(args);
    return finish(*p);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Strings csvRows(const std::string& csv) {
    Strings rows;
    std::size_t from = 0;
    // Only CR LF ends a row: "a\r\nb\r\n" gives a and b, with from reaching 6, the size. "a\r\nb"
    // gives only a and fails the check below.
    for (std::size_t end; (end = csv.find("\r\n", from)) != std::string::npos; from = end + 2) {
        rows.push_back(csv.substr(from, end - from));
    }
    EXPECT_EQ(from, csv.size()) << "the last row is not ended by CR LF";
    return rows;
}

std::string withoutTimes(const std::string& row) {
    // number,group,attempt,dialled,answered,ended,outcome,digits,line (no quoted fields here)
    std::vector<std::string> f;
    std::istringstream in(row);
    for (std::string field; std::getline(in, field, ',');) f.push_back(field);
    // getline yields no field after a final comma, so an empty last field is added here. Otherwise
    // a row with no line name would count 8 fields.
    if (row.ends_with(',')) f.emplace_back();
    if (f.size() != 9) return "bad row: " + row;
    // Drops dialled, answered and ended: "1007,,1,t1,,t3,stopped,,Test line" becomes
    // "1007,,1,stopped,,Test line".
    return f[0] + "," + f[1] + "," + f[2] + "," + f[6] + "," + f[7] + "," + f[8];
}

}  // namespace rvx::run::test
