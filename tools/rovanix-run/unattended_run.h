// One calling run without a display: the calling-run engine under a window made of the
// standard streams. Log lines go to standard output as they are written, messages to
// standard error, progress to standard error when it is a terminal; the settings come from
// the command line.
#pragma once

#include "options.h"
#include "typed_messages.h"

#include "app/campaign/call_report.h"
#include "app/campaign/calling_run.h"
#include "app/campaign/multi_line_run.h"
#include "app/campaign/run_state.h"
#include "app/campaign/run_window.h"
#include "app/contacts/database.h"
#include "app/folderlock/folder_lock.h"
#include "app/programfolder/program_folder.h"
#include "phone/kdphone.h"
#include "voice/doreroz.h"

#include <memory>
#include <string>
#include <vector>

namespace rvx::run {

// The exit statuses.
enum ExitStatus : int {
    kFinished = 0,
    kRefused = 1,
    kBadArguments = 2,
    kStopped = 3,
    kStalled = 4,  // a dial failed: the run was stopped there
};

class UnattendedRun : public app::RunWindow {
public:
    explicit UnattendedRun(RunOptions options);
    ~UnattendedRun() override;

    // Places the run and returns the exit status. The event loop runs inside.
    int execute();
    // Stops the run as the stop button does; safe to call from an event handler.
    void requestStop() { stopRequested_ = true; }

    // RunWindow
    void log(const std::string& line) override;
    void showMessage(const std::string& text) override;
    app::RunFields fields() const override;
    void setFilterDate(const QString& month, const QString& day) override;
    app::RunSettings settings() const override;
    app::RunClock clock() const override;
    void setProgress(const app::RunProgress& progress) override;
    void setLocked(bool locked) override;
    void setIndicator(bool) override {}
    void enableMessageButtons() override {}
    void closeWindow() override {}

private:
    // Each returns false after telling why the run cannot start.
    bool resolveFiles();
    bool openDatabase();
    bool chooseGroup();
    bool activateLine();
    // With several lines: their engine set up; false after telling why the run cannot start.
    bool activateLines(const std::vector<int>& ids);
    // No call is up and no next dial is due.
    bool idle() const;
    void bindEvents();
    void stopRun();
    // Writes the log file and the report that were asked for; false when one failed.
    bool writeOutputs();
    // Tells why the run cannot go on, after the program's name.
    void refuse(const QString& text);
    void endProgressLine();

    RunOptions o_;
    app::ProgramLayout layout_;  // the default layout; left empty with --program-dir
    QString programDir_;
    QString startFile_;
    QString mainFile_;
    QString month_;
    QString day_;

    // Before the components, so that they have stopped playing when the files go.
    TypedMessages typed_;
    folderlock::FolderLock lock_;
    KDPhone phone_;
    DOReroz voice_;
    contacts::ContactsData db_;
    app::RunState state_;
    app::CallingRun engine_{*this, phone_, voice_, db_, state_};
    app::CallReport report_;
    QString lineName_;  // the one line's name, for the report
    std::unique_ptr<app::MultiLineRun> multi_;  // a run over several lines
    std::vector<std::string> lines_;

    bool started_ = false;   // the engine locked the window: calls were placed
    bool ended_ = false;     // and unlocked it again: the run is over
    bool stopRequested_ = false;
    bool stalled_ = false;   // a dial failed, which leaves the engine waiting for a stop
    bool lineClosed_ = false;  // the line closed itself: no call on it can be hung up any more
    bool progressOnTerminal_ = false;
    bool progressShown_ = false;
};

}  // namespace rvx::run
