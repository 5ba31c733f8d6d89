// The maker's web site. Its base address is the MakerSite value of the program's settings
// file; the feedback page and the two update packages lie under it.
#pragma once

#include <QUrl>

#include <string>

namespace rvx::web {

inline constexpr const char* kDefaultMakerSite = "https://www.rovanix.ir/";
inline constexpr const char* kMakerSiteKey = "MakerSite";
inline constexpr const char* kFeedbackPage = "idea.php";
inline constexpr const char* kProgramPackage = "resources/Rovanix.zip";
inline constexpr const char* kNewsPackage = "resources/Rvx-info.zip";

// The program's settings file (INI): $RVX_SETTINGS_FILE when set, else "rovanix.ini" in the
// user's settings folder; empty when there is neither.
std::string settingsFile();

struct MakerPage {
    QUrl url;           // empty when `error` is set
    std::string error;  // the bad setting, for the operator
};

// `path` under MakerSite. A missing file, key or value gives the default site; a value that is not
// an absolute http or https address gives an error naming the value and the file.
MakerPage makerPage(const char* path);

}  // namespace rvx::web
