#include "recording_ui.h"

#include <cstdlib>

namespace rvx::test {

RecordingUi& recordedUi() {
    static RecordingUi ui;
    return ui;
}

std::string sourceDir() {
    const char* dir = std::getenv("RVX_SOURCE_DIR");
    return dir ? dir : RVX_SOURCE_DIR_DEFAULT;
}

}  // namespace rvx::test
