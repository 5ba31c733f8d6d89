// What the components and programs show to the operator, behind one injectable interface:
// real programs install message boxes, tests install a recorder.
#pragma once

#include <exception>
#include <string>

namespace rvx::core {

class UiServices {
public:
    virtual ~UiServices() = default;
    // A modal plain message box holding `text` (UTF-8).
    virtual void showMessage(const std::string& text) = 0;
    // The application's exception handler: shows an exception that escaped a handler.
    virtual void showException(const std::string& text) = 0;
};

// The installed services; by default they print to standard error.
UiServices& ui();
// Install services (not owned); nullptr restores the default.
void setUiServices(UiServices* services);

// Hand an exception to the application's exception handler.
void reportException(std::exception_ptr e);

}  // namespace rvx::core
