// What the components and programs show to the operator, behind one injectable interface:
// real programs install message boxes and file choosers, tests install a recorder that
// answers them. Nothing here includes a widget header: windows are only named by a forward
// declaration, so the engine layers can show messages without depending on Qt Widgets.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

class QDialog;

namespace rvx::core {

// A file chooser request. `filter` uses the "Description|pattern;pattern" form, several
// entries separated by "|" pairs ("Text Files|*.txt").
struct FileRequest {
    std::string title;
    std::string filter;
    std::string folder;       // where the chooser starts; empty: the current folder
    std::string defaultName;  // proposed file name (save choosers)
    std::string defaultExt;   // appended when the operator types a name without one
};

class UiServices {
public:
    virtual ~UiServices() = default;
    // A modal plain message box holding `text` (UTF-8).
    virtual void showMessage(const std::string& text) = 0;
    // The application's exception handler: shows an exception that escaped a handler.
    virtual void showException(const std::string& text) = 0;

    // A modal OK/Cancel question without an icon; true for OK.
    virtual bool confirm(const std::string& text) { return showMessage(text), false; }
    // File and folder choosers; nothing when the operator cancels.
    virtual std::optional<std::string> chooseOpenFile(const FileRequest&) { return std::nullopt; }
    virtual std::optional<std::string> chooseSaveFile(const FileRequest&) { return std::nullopt; }
    virtual std::optional<std::string> chooseFolder(const std::string& /*title*/,
                                                    const std::string& /*startFolder*/) {
        return std::nullopt;
    }
    // Runs a system command (shutdown, restart) directly, without a shell. Returns false
    // when it could not be started.
    virtual bool runCommand(const std::string& /*program*/, const std::vector<std::string>& /*args*/) {
        return false;
    }
    // Shows a window modally and returns its result (QDialog::Accepted = 1, Rejected = 0).
    // The default, used where no window system exists, shows nothing and rejects.
    virtual int execDialog(QDialog& /*dialog*/) { return 0; }
};

// The installed services; by default they print to standard error.
UiServices& ui();
// Install services (not owned); nullptr restores the default.
void setUiServices(UiServices* services);

// Hand an exception to the application's exception handler.
void reportException(std::exception_ptr e);

}  // namespace rvx::core
