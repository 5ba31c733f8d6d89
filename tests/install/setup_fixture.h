// Test support for the setup program: temporary trees, and recorders for what it shows and
// the commands it starts.
#pragma once

#include "command_runner.h"
#include "setup_ui.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

#include <sys/types.h>

namespace rvx::install::test {

// Writes `content` to `path`, making its folders, and gives it `mode`.
void writeFile(const QString& path, const QByteArray& content = "data", mode_t mode = 0644);
QByteArray readFile(const QString& path);
// The permission bits of `path` (not following a link); -1 when nothing is there.
int modeOf(const QString& path);
bool isLink(const QString& path);
bool isFolder(const QString& path);

// Records every message box and answers the folder chooser from a queue (cancel when empty).
class RecordingUi : public SetupUi {
public:
    void showMessage(QWidget* parent, const QString& text) override;
    std::optional<QString> chooseFolder(QWidget* parent, const QString& title, const QString& startFolder) override;

    QStringList messages;
    std::deque<std::optional<QString>> folderAnswers;
    QStringList chooserTitles;
};

// Records started commands without running them; `output` answers from `outputs` by program
// name, and runs the real program for any other.
class RecordingRunner : public CommandRunner {
public:
    bool start(const QString& program, const QStringList& arguments) override;
    std::optional<QString> output(const QString& program, const QStringList& arguments) override;

    QList<QStringList> started;  // program followed by its arguments
    QMap<QString, std::optional<QString>> outputs;
};

// The value of `key` in a desktop entry's text, with string escapes decoded.
QString entryValue(const QString& entryText, const QString& key);
// The arguments of an Exec value (quotes and escapes undone, "%%" read as "%").
QStringList execArguments(const QString& exec);

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();

private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

// A file system mounted at `folder` for the life of the object (we run as root): a FAT image
// through fusefat, whose files refuse permission changes, or a tmpfs of a few kilobytes
// that fills up. `mounted()` is false, with the reason in `error()`, when it could not be made.
class MountedFolder {
public:
    enum class Kind { Fat, Tiny };
    MountedFolder(Kind kind, const QString& folder, const QString& scratch);
    ~MountedFolder();
    MountedFolder(const MountedFolder&) = delete;
    MountedFolder& operator=(const MountedFolder&) = delete;
    bool mounted() const { return mounted_; }
    const QString& error() const { return error_; }

private:
    QString folder_;
    bool mounted_ = false;
    QString error_;
};

// Lays out a distribution folder in `dir`: the marker "bmin.cnt" and "Sfiles/" holding the
// main program and the database.
void makeDistribution(const QString& dir, bool marker = true, bool sourceFolder = true);

}  // namespace rvx::install::test
