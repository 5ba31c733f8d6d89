/*
 * Resolves a page path under the maker's site, taking the base address from the settings file when
 * it sets one. settingsFile picks the file and makerPage reads it through the checked INI reader,
 * validates the address and joins the path. A bad setting comes back as text for the operator,
 * with an empty URL.
 */
#include "maker_site.h"

#include "app/texts/texts.h"
#include "foundation/core/config_paths.h"
#include "foundation/core/ini_settings.h"

#include <QSettings>

namespace rvx::web {

// configFile gives the path from the environment variable or from the default name, and an empty
// string when neither applies.
std::string settingsFile() { return core::configFile("RVX_SETTINGS_FILE", "rovanix.ini"); }

MakerPage makerPage(const char* path) {
    QString value = QString::fromUtf8(kDefaultMakerSite);
    const std::string file = settingsFile();
    if (!file.empty()) {
        // Read from the checked bytes: Qt never opens the name itself.
        core::IniSettingsFile ini(file);
        // A file that exists but cannot be read is an error and does not fall back to the default.
        if (!ini.error().empty()) {
            return {.url = {}, .error = std::string(app::texts::kSettingsFileUnreadable) + "\n" + file + "\n" + ini.error()};
        }
        // A value that is blank or only spaces keeps the default.
        const QString set = ini.settings()->value(QString::fromUtf8(kMakerSiteKey)).toString().trimmed();
        if (!set.isEmpty()) value = set;
    }
    QUrl site(value, QUrl::StrictMode);
    const QString scheme = site.scheme().toLower();
    if (!site.isValid() || (scheme != u"http" && scheme != u"https") || site.host().isEmpty() ||
        site.hasQuery() || site.hasFragment()) {
        return {.url = {},
                .error = std::string(app::texts::kMakerSiteInvalid) + "\n" + value.toStdString() + "\n" + file};
    }
    // The base is a folder: "http://host/shop" and "http://host/shop/" both lead to
    // "http://host/shop/idea.php".
    if (!site.path().endsWith(u'/')) site.setPath(site.path() + u'/');
    // QUrl::resolved follows relative-reference rules, so a path starting with "/" would drop the
    // base's folder.
    return {.url = site.resolved(QUrl(QString::fromUtf8(path))), .error = {}};
}

}  // namespace rvx::web
