/*
 * Builds settings paths from the environment: an override variable wins, then XDG_CONFIG_HOME,
 * then HOME's .config; empty means no folder.
 */
#include "config_paths.h"

#include <cstdlib>

namespace rvx::core {

std::string configFolder() {
    // An empty XDG_CONFIG_HOME counts as unset.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/Rovanix";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/Rovanix";
    return {};
}

std::string configFile(const char* envOverride, const char* fileName) {
    if (const char* env = std::getenv(envOverride); env && *env) return env;
    const std::string folder = configFolder();
    return folder.empty() ? std::string() : folder + "/" + fileName;
}

}  // namespace rvx::core
