// The main window's side of the per-call report and the run lock.
#include "main_window.h"

#include "app/campaign/run_settings_file.h"
#include "app/texts/texts.h"

#include "foundation/core/ui_services.h"

#include <algorithm>
#include <cerrno>

namespace rvx::app {

void TForm1::startLockedRun() {
    // Only another run's hold refuses: a folder where the lock file cannot be made (a
    // read-only copy of the program) still lets the operator call.
    if (runLock.claim(ProgramDir, folderlock::Program::WindowRun).error == EWOULDBLOCK) {
        core::ui().showMessage(texts::kRunLocked);
        return;
    }
    // The file may have been changed since the last run; a value it holds that cannot be
    // read keeps the run from starting rather than let it call at the wrong hours.
    const LoadedPolicy policy = runPolicySetting();
    if (!policy.error.empty()) {
        core::ui().showMessage(std::string(texts::kRunSettingsInvalid) + "\n" + policy.error);
        runLock.release();
        return;
    }
    // A key given twice is no reason to refuse the run, but the operator learns which of
    // its lines counted before the run calls anybody.
    if (!policy.warning.empty()) core::ui().showMessage(policy.warning);
    runPolicy_ = policy.policy;
    if (RunLines.size() > 1) {
        startMultiLineRun();
        if (!multiRunActive()) runLock.release();
        return;
    }
    endMultiLineRun();
    campaign.BitBtn6Click();
    if (!campaign.active()) runLock.release();  // refused, or over at once
}

void TForm1::startMultiLineRun() {
    // As every run starts: the message being recorded or listened to is stopped.
    campaign.resetMessages();
    endMultiLineRun();
    // A line has one owner: the window's phone lends its line to the run when the run uses it.
    const int own = KDPhone1.LineID();
    if (KDPhone1.IsActive() && std::count(RunLines.begin(), RunLines.end(), own) != 0) {
        KDPhone1.LineActive(own, false);
        lentLine_ = own;
    }
    multiRun = std::make_unique<MultiLineRun>(*this, db, run);
    multiRun->onRowsChanged = [this] { showLineRows(); };
    multiRun->onCallEvent = [this](const CallEvent& e) { calls.record(e); };
    const std::vector<int> failed = multiRun->activate(RunLines);
    if (!failed.empty()) {
        std::string text = texts::kLinesNotActivated;
        for (const int id : failed) {
            std::wstring name;
            KDPhone1.GetLineName(id, name);
            text += "\n" + QString::fromStdWString(name).toStdString();
        }
        core::ui().showMessage(text);
    }
    multiRun->setShutdownCommand(campaign.shutdownCommand);
    multiRun->BitBtn6Click();
    showLineRows();
}

void TForm1::endMultiLineRun() {
    if (!multiRun || multiRunBusy()) return;
    multiRun.reset();
    showLineRows();
    if (lentLine_ >= 0) KDPhone1.LineActive(lentLine_, true);
    lentLine_ = -1;
}

void TForm1::saveCallReport() {
    calls.finish();
    const std::string path = (ProgramDir + QString::fromUtf8(texts::kLastCallsFile)).toStdString();
    if (const std::string error = calls.save(path); !error.empty()) {
        core::ui().showMessage(std::string(texts::kLogSaveFailed) + "\n" + path + "\n" + error);
    }
}

}  // namespace rvx::app
