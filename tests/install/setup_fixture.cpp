/*
 * Helpers shared by the setup tests: writing and reading files with exact modes, inspecting
 * entries without following links, fakes that record what the setup shows and starts, parsers for
 * desktop entry values and Exec lines, a scoped environment variable, test file systems mounted
 * through external commands, and a fake distribution folder. The recorders stand in for the
 * SetupUi and CommandRunner the setup program is given. MountedFolder and ScopedEnv restore their
 * state in their destructors, so each must outlive the code that relies on it.
 */
#include "setup_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

// Allocations that Qt's font and platform plugins make once per process and never free.
extern "C" const char* __lsan_default_suppressions() {
    // Each line names a library whose frames in a leak's stack make LeakSanitizer ignore that
    // leak.
    return "leak:libfontconfig\n"
           "leak:libQt6\n"
           "leak:libdbus\n";
}

namespace rvx::install::test {

// Folders are made first; a file that cannot be opened aborts the whole run through qFatal, and
// the explicit chmod afterwards sets `mode` exactly rather than whatever the umask left.
void writeFile(const QString& path, const QByteArray& content, mode_t mode) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    file.write(content);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

int modeOf(const QString& path) {
    struct stat st {};
    // lstat reports a link's own bits; the mask keeps permissions plus setuid, setgid and sticky
    // and drops the type, so a regular 0100644 gives 0644.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

bool isLink(const QString& path) { return QFileInfo(path).isSymLink(); }

bool isFolder(const QString& path) {
    const QFileInfo info(path);
    // A link to a folder does not count as a folder.
    return info.isDir() && !info.isSymLink();
}

void RecordingUi::showMessage(QWidget*, const QString& text) { messages << text; }

std::optional<QString> RecordingUi::chooseFolder(QWidget*, const QString& title, const QString&) {
    chooserTitles << title;
    // Answers are used in order, one per call; an empty queue reads as the operator cancelling.
    if (folderAnswers.empty()) return std::nullopt;
    auto answer = folderAnswers.front();
    folderAnswers.pop_front();
    return answer;
}

bool RecordingRunner::start(const QString& program, const QStringList& arguments) {
    started << (QStringList{program} + arguments);
    // Nothing is run and the start is always reported as successful.
    return true;
}

std::optional<QString> RecordingRunner::output(const QString& program, const QStringList& arguments) {
    // An entry may hold nullopt, which reports the program as failed.
    if (outputs.contains(program)) return outputs.value(program);
    return ProcessRunner().output(program, arguments);
}

// Takes the first line beginning exactly with "key=", with no section or whitespace handling; \s,
// \n, \t and \r decode, any other escaped character stands for itself, and a trailing backslash is
// kept, so "Path=/a\sb/" gives "/a b/". An absent key gives an empty string.
QString entryValue(const QString& entryText, const QString& key) {
    for (const QString& line : entryText.split(u'\n')) {
        if (!line.startsWith(key + u'=')) continue;
        const QString raw = line.mid(key.size() + 1);
        QString value;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] != u'\\' || i + 1 == raw.size()) {
                value += raw[i];
                continue;
            }
            const QChar next = raw[++i];
            value += next == u's' ? QChar(u' ') : next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t')
                   : next == u'r' ? QChar(u'\r') : next;
        }
        return value;
    }
    return {};
}

// Splits on unquoted spaces, skipping empty pieces unless a quote was seen, so `"" x` gives two
// arguments; `"/a b/Rovanix" %%f` gives "/a b/Rovanix" and "%f".
QStringList execArguments(const QString& exec) {
    QStringList arguments;
    QString current;
    bool quoted = false;
    bool any = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        // Backslash escapes only inside quotes; outside them it is kept as an ordinary character.
        if (quoted && c == u'\\' && i + 1 < exec.size()) {
            current += exec[++i];
        } else if (c == u'"') {
            quoted = !quoted;
            any = true;
        } else if (c == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%') {
            current += c;
            ++i;
        } else if (c == u' ' && !quoted) {
            if (any || !current.isEmpty()) arguments << current;
            current.clear();
            any = false;
        } else {
            current += c;
        }
    }
    if (any || !current.isEmpty()) arguments << current;
    return arguments;
}

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value)
    : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        qputenv(name_, old_);
    } else {
        qunsetenv(name_);
    }
}

namespace {

// Runs a program to its end; empty when it succeeded, else what it said.
QString run(const QString& program, const QStringList& arguments) {
    // Waits at most 30 seconds, killing the process after that; a failure message puts standard
    // error before standard output.
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return program + ": did not end " + process.errorString();
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return {};
    return program + ": " + QString::fromLocal8Bit(process.readAllStandardError() + process.readAllStandardOutput());
}

}  // namespace

// Tiny mounts a 64 KiB tmpfs; Fat makes a 4 MiB image, formats it and mounts it with fusefat, each
// step running only if the one before left `error_` empty.
MountedFolder::MountedFolder(Kind kind, const QString& folder, const QString& scratch) : folder_(folder) {
    QDir().mkpath(folder);
    if (kind == Kind::Tiny) {
        error_ = run("mount", {"-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", folder});
    } else {
        const QString image = scratch + "/fat.img";
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(4 * 1024 * 1024)) error_ = "cannot make " + image;
        f.close();
        if (error_.isEmpty()) error_ = run("mkfs.vfat", {image});
        if (error_.isEmpty()) error_ = run("fusefat", {"-o", "rw+", image, folder});
    }
    mounted_ = error_.isEmpty();
}

MountedFolder::~MountedFolder() {
    // Only a successful mount is undone; the unmount's own result is ignored.
    if (mounted_) run("umount", {folder_});
}

void makeDistribution(const QString& dir, bool marker, bool sourceFolder) {
    QDir().mkpath(dir);
    if (marker) writeFile(dir + "/bmin.cnt", "");
    if (sourceFolder) {
        // Written with mode 0644 so the setup itself must make the main program executable.
        writeFile(dir + "/Sfiles/ZADOZ32.DLL", "#!/bin/sh\necho main program\n", 0644);
        writeFile(dir + "/Sfiles/Rvx.dll", "database");
        writeFile(dir + "/Sfiles/docs/install.md", "# guide\n");
    }
}

}  // namespace rvx::install::test
