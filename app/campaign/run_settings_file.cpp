#include "run_settings_file.h"

#include "foundation/core/config_paths.h"

#include <QFile>
#include <QProcess>

namespace rvx::app {

namespace {

// The raw text of `key` in `[section]`: everything after the "=", trimmed, with quotes
// kept for the command-line split (an INI library would take the quotes away).
QString iniValue(const std::string& path, const QString& section, const QString& key) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QString current;
    while (!file.atEnd()) {
        const QString l = QString::fromUtf8(file.readLine()).trimmed();
        if (l.isEmpty() || l.startsWith(';') || l.startsWith('#')) continue;
        if (l.startsWith('[') && l.endsWith(']')) {
            current = l.mid(1, l.size() - 2).trimmed();
            continue;
        }
        const auto eq = l.indexOf('=');
        if (eq > 0 && current == section && l.left(eq).trimmed() == key) return l.mid(eq + 1).trimmed();
    }
    return {};
}

}  // namespace

std::string runSettingsPath() { return core::configFile("RVX_RUN_CONFIG", "run.ini"); }

std::vector<std::string> shutdownCommandSetting(const std::string& path) {
    QString text = path.empty() ? QString() : iniValue(path, QStringLiteral("shutdown"), QStringLiteral("command"));
    if (text.isEmpty()) text = QString::fromUtf8(kDefaultShutdownCommand);
    std::vector<std::string> command;
    for (const QString& part : QProcess::splitCommand(text)) command.push_back(part.toStdString());
    return command;
}

}  // namespace rvx::app
