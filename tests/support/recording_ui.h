// UI services for tests: remembers every message box and exception shown.
#pragma once

#include "foundation/core/ui_services.h"

#include <string>
#include <vector>

namespace rvx::test {

class RecordingUi final : public core::UiServices {
public:
    void showMessage(const std::string& text) override { messages.push_back(text); }
    void showException(const std::string& text) override { exceptions.push_back(text); }
    void clear() {
        messages.clear();
        exceptions.clear();
    }

    std::vector<std::string> messages;
    std::vector<std::string> exceptions;
};

// The recorder installed for the running test; cleared before each test.
RecordingUi& recordedUi();

// The source tree (for fixtures), from RVX_SOURCE_DIR.
std::string sourceDir();

}  // namespace rvx::test
