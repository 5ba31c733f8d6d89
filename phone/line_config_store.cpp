/*
 * Stores binary values addressed like registry entries (a root, a key path and a value name) in an
 * INI file through QSettings. KeyOf turns the three parts into one settings key. write and read
 * each open the file afresh through core::IniSettingsFile, so no state is kept between calls. A
 * root outside the four named ones makes both calls fail before the file is touched.
 */
#include "phone/line_config_store.h"
#include "foundation/core/config_paths.h"
#include "foundation/core/ini_settings.h"

#include "phone/kdphone.h"

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <cstdlib>

namespace rvx::LineConfigStore {

namespace {

const char* RootName(std::uintptr_t root) {
    switch (root) {
        case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
        case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
        case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
        case HKEY_USERS: return "HKEY_USERS";
        default: return nullptr;
    }
}

// "[root/key/path] value", or empty when the root is unknown.
QString KeyOf(std::uintptr_t root, const std::string& keyPath, const std::string& valueName) {
    const char* rootName = RootName(root);
    if (!rootName) return {};
    QString path = QString::fromUtf8(keyPath.c_str());
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString key = QString::fromLatin1(rootName);
    // Separators are unified and empty parts are dropped, so root HKEY_CURRENT_USER, path
    // "Software\\Rvx\\" and an empty value name give "HKEY_CURRENT_USER/Software/Rvx/Default".
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) key += QLatin1Char('/') + part;
    const QString name = valueName.empty() ? QStringLiteral("Default") : QString::fromUtf8(valueName.c_str());
    return key + QLatin1Char('/') + name;
}

}  // namespace

std::string filePath() { return core::configFile("RVX_LINE_CONFIG_FILE", "lines.ini"); }

bool write(std::uintptr_t root, const std::string& keyPath, const std::string& valueName, const std::string& bytes) {
    const QString key = KeyOf(root, keyPath, valueName);
    if (key.isEmpty()) return false;
    // The store reads the file before it writes it back: a FIFO or device there would hang
    // it, a huge file would be taken whole into memory. Qt never opens the name itself.
    core::IniSettingsFile file(filePath());
    if (!file.settings()) return false;
    // The byte array is built with an explicit size so zero bytes inside the value are kept; the
    // write counts as a success only when save() returns 0.
    file.settings()->setValue(key, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return file.save() == 0;
}

Read read(std::uintptr_t root, const std::string& keyPath, const std::string& valueName, std::string& bytes) {
    const QString key = KeyOf(root, keyPath, valueName);
    if (key.isEmpty()) return Read::Failed;
    core::IniSettingsFile file(filePath());
    QSettings* settings = file.settings();
    if (!settings || settings->status() != QSettings::NoError) return Read::Failed;
    // Missing is kept apart from Failed, and bytes is left untouched unless the result is Ok.
    if (!settings->contains(key)) return Read::Missing;
    const QByteArray value = settings->value(key).toByteArray();
    bytes.assign(value.constData(), static_cast<std::size_t>(value.size()));
    return Read::Ok;
}

}  // namespace rvx::LineConfigStore
