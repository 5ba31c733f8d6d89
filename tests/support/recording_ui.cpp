/*
 * Each UiServices call first appends what was asked to a public vector. It then answers from the
 * front of the matching queue, falling back to cancel or false when that queue is empty.
 * recordedUi hands out one process-wide instance, and clear resets it by assigning a fresh object.
 */
#include "recording_ui.h"

#include "foundation/core/scheduler.h"

#include <QDialog>

#include <cstdlib>

namespace rvx::test {

namespace {

// An empty queue yields `fallback`, so an unanswered chooser returns an empty optional.
template <typename T>
T takeFront(std::deque<T>& q, T fallback) {
    if (q.empty()) return fallback;
    T v = std::move(q.front());
    q.pop_front();
    return v;
}

}  // namespace

void RecordingUi::showMessage(const std::string& text) {
    messages.push_back(text);
    if (onMessage) onMessage(text);
}

bool RecordingUi::confirm(const std::string& text) {
    questions.push_back(text);
    return takeFront(confirmAnswers, false);
}

std::optional<std::string> RecordingUi::chooseOpenFile(const core::FileRequest& r) {
    fileRequests.push_back(r);
    return takeFront(fileAnswers, std::optional<std::string>());
}

std::optional<std::string> RecordingUi::chooseSaveFile(const core::FileRequest& r) {
    fileRequests.push_back(r);
    return takeFront(fileAnswers, std::optional<std::string>());
}

// whileChoosingFolder runs after the request is recorded but before the answer is taken, so it can
// still push onto folderAnswers.
std::optional<std::string> RecordingUi::chooseFolder(const std::string&, const std::string& start) {
    folderRequests.push_back(start);
    if (whileChoosingFolder) whileChoosingFolder();
    return takeFront(folderAnswers, std::optional<std::string>());
}

bool RecordingUi::runCommand(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> line{program};
    line.insert(line.end(), args.begin(), args.end());
    commands.push_back(std::move(line));
    return commandsStart;
}

int RecordingUi::execDialog(QDialog& dialog) {
    dialogs.push_back(dialog.objectName().toStdString());
    if (onDialog) return onDialog(dialog);
    // Rejected is set before showing, so a dialog that hides without setting its own result reads
    // as rejected.
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    auto& s = core::Scheduler::instance();
    // Only a virtual clock is run; in real mode the dialog is rejected at once below.
    if (s.mode() == core::Scheduler::Mode::Virtual) {
        s.runUntil([&] { return !dialog.isVisible(); }, core::seconds(60));
    }
    if (dialog.isVisible()) dialog.reject();
    return dialog.result();
}

// Assigning a default object also drops every callback and sets commandsStart back to true.
void RecordingUi::clear() {
    *this = RecordingUi();
}

RecordingUi& recordedUi() {
    static RecordingUi ui;
    return ui;
}

std::string sourceDir() {
    const char* dir = std::getenv("RVX_SOURCE_DIR");
    // The environment variable wins over the build-time default.
    return dir ? dir : RVX_SOURCE_DIR_DEFAULT;
}

}  // namespace rvx::test
