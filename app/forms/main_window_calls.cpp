// The main window's side of the per-call report and the run lock.
#include "main_window.h"

#include "app/texts/texts.h"

#include "foundation/core/ui_services.h"

#include <cerrno>

namespace rvx::app {

void TForm1::startLockedRun() {
    // Only another run's hold refuses: a folder where the lock file cannot be made (a
    // read-only copy of the program) still lets the operator call.
    if (runLock.acquire(ProgramDir) == EWOULDBLOCK) {
        core::ui().showMessage(texts::kRunLocked);
        return;
    }
    campaign.BitBtn6Click();
    if (!campaign.active()) runLock.release();  // refused, or over at once
}

void TForm1::saveCallReport() {
    calls.finish();
    const std::string path = (ProgramDir + QString::fromUtf8(texts::kLastCallsFile)).toStdString();
    if (const std::string error = calls.save(path); !error.empty()) {
        core::ui().showMessage(std::string(texts::kLogSaveFailed) + "\n" + path + "\n" + error);
    }
}

}  // namespace rvx::app
