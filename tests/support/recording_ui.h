// UI services for tests: remembers every message box, question, chooser, command and
// window shown, and answers them from queues the test fills.
#pragma once

#include "foundation/core/ui_services.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rvx::test {

class RecordingUi final : public core::UiServices {
public:
    void showMessage(const std::string& text) override;
    void showException(const std::string& text) override { exceptions.push_back(text); }
    bool confirm(const std::string& text) override;
    std::optional<std::string> chooseOpenFile(const core::FileRequest& r) override;
    std::optional<std::string> chooseSaveFile(const core::FileRequest& r) override;
    std::optional<std::string> chooseFolder(const std::string& title, const std::string& start) override;
    bool runCommand(const std::string& program, const std::vector<std::string>& args) override;
    int execDialog(QDialog& dialog) override;
    void clear();

    std::vector<std::string> messages;     // message boxes, in order
    std::vector<std::string> questions;    // confirm() texts, in order
    std::vector<std::string> exceptions;
    std::vector<core::FileRequest> fileRequests;        // open and save choosers
    std::vector<std::string> folderRequests;            // folder chooser start folders
    std::vector<std::vector<std::string>> commands;     // program first, then its arguments
    std::vector<std::string> dialogs;                   // objectName of each window shown modally

    // Answers, taken from the front; when empty: confirm() says Cancel, choosers cancel.
    std::deque<bool> confirmAnswers;
    std::deque<std::optional<std::string>> fileAnswers;
    std::deque<std::optional<std::string>> folderAnswers;
    bool commandsStart = true;
    // Called while the folder chooser is open, before it answers (another program starting
    // meanwhile, say).
    std::function<void()> whileChoosingFolder;
    // Called for each message box (after it is recorded), as if the operator read it.
    std::function<void(const std::string&)> onMessage;
    // Plays the operator while a window is shown modally; returns its result. When unset,
    // the window is shown, the (virtual) clock runs until it hides itself (at most 60 s of
    // virtual time), and it is rejected if it is still open then.
    std::function<int(QDialog&)> onDialog;
};

// The recorder installed for the running test; cleared before each test.
RecordingUi& recordedUi();

// The source tree (for fixtures), from RVX_SOURCE_DIR.
std::string sourceDir();

}  // namespace rvx::test
