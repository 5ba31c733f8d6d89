// The real UI services of the main program: Qt message boxes, file and folder choosers,
// modal windows and system commands started without a shell. Everything is right-to-left
// and titled with the program's name.
#pragma once

#include "foundation/core/ui_services.h"

#include <QString>

class QFileDialog;

namespace rvx::app {

class QtUiServices final : public core::UiServices {
public:
    explicit QtUiServices(QString title) : title_(std::move(title)) {}

    void showMessage(const std::string& text) override;
    void showException(const std::string& text) override;
    bool confirm(const std::string& text) override;
    std::optional<std::string> chooseOpenFile(const core::FileRequest& r) override;
    std::optional<std::string> chooseSaveFile(const core::FileRequest& r) override;
    std::optional<std::string> chooseFolder(const std::string& title, const std::string& start) override;
    bool runCommand(const std::string& program, const std::vector<std::string>& args) override;
    int execDialog(QDialog& dialog) override;

    // Once the program is ending (a signal, the session closing), no new window is shown:
    // every later message box or modal window returns at once as if cancelled.
    void setEnding() { ending_ = true; }
    bool ending() const { return ending_; }

private:
    QString title_;
    bool ending_ = false;
};

// "Text Files|*.txt|All|*" -> "Text Files (*.txt);;All (*)".
QString qtFileFilter(const std::string& filter);

// Qt's own chooser (the same on every desktop, in the program's language), right to left
// like the program, with its path boxes left to right: a path reads from its leading "/".
void preparePathChooser(QFileDialog& d);

}  // namespace rvx::app
