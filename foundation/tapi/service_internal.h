// Inside the telephony service: shared between the service and its configuration reader.
#pragma once

#include "foundation/tapi/provider.h"

#include <memory>
#include <string>
#include <vector>

namespace rvx::tapi::detail {

// One line device built from the configuration, with the messages it produced.
struct ConfiguredLines {
    std::vector<std::unique_ptr<LineDevice>> lines;
    std::vector<std::string> messages;
};

// Read a configuration file. A missing file gives the demo line.
ConfiguredLines readConfiguration(const std::string& path);

}  // namespace rvx::tapi::detail
