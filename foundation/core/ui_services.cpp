/*
 * Keeps a file-level pointer to the installed UiServices, which starts at a printer to standard
 * error and returns to it when null is installed; reportException turns an exception pointer into
 * text and hands it to whatever is installed.
 */
#include "ui_services.h"

#include <cstdio>
#include <stdexcept>

namespace rvx::core {

namespace {

class StderrUi final : public UiServices {
public:
    void showMessage(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void showException(const std::string& text) override { std::fprintf(stderr, "Exception: %s\n", text.c_str()); }
};

StderrUi defaultUi;
UiServices* current = &defaultUi;

}  // namespace

UiServices& ui() { return *current; }

void setUiServices(UiServices* services) { current = services ? services : &defaultUi; }

void reportException(std::exception_ptr e) {
    // Stays as the text for a null pointer and for a thrown value that is not a std::exception.
    std::string text = "Unknown exception.";
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        text = ex.what();
    } catch (...) {
    }
    // A failing exception display must not take message processing down with it.
    try {
        ui().showException(text);
    } catch (...) {
    }
}

}  // namespace rvx::core
