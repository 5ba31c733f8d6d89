#include "run_settings_file.h"

#include "app/texts/texts.h"
#include "foundation/core/config_paths.h"

#include <QFile>
#include <QFileInfo>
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

LoadedPolicy runPolicySetting(const std::string& path) {
    LoadedPolicy out;
    if (path.empty()) return out;
    // A file that is there but cannot be read (a folder at its name, no permission) could
    // hold hours the run must keep: the run does not start on the defaults instead.
    const QFileInfo info(QString::fromStdString(path));
    if (info.exists()) {
        QFile file(info.filePath());
        if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
            out.error = "cannot read " + path;
            return out;
        }
    }
    std::vector<std::string> bad;
    // Reads `key` of `section` with `parse`; a present value that does not parse is named.
    const auto read = [&](const char* section, const char* key, const auto& parse) {
        const QString text = iniValue(path, QString::fromLatin1(section), QString::fromLatin1(key));
        if (text.isEmpty()) return decltype(parse(text)){};
        auto value = parse(text);
        if (!value) bad.push_back(std::string("[") + section + "] " + key + "=" + text.toStdString());
        return value;
    };
    RetryPolicy& r = out.policy.retries;
    r.busy = read("retries", "busy", parseRetryCount);
    r.noAnswer = read("retries", "no-answer", parseRetryCount);
    r.afterMinutes = read("retries", "after-minutes", parseRetryMinutes).value_or(0);
    CallingHours& h = out.policy.hours;
    if (const auto hours = read("hours", "hours", parseHours)) {
        h.start = hours->first;
        h.end = hours->second;
    }
    h.days = read("hours", "days", parseDays).value_or(kEveryDay);
    const auto atEnd = read("hours", "at-end", [](const QString& t) -> std::optional<CallingHours::AtEnd> {
        if (t == u"wait") return CallingHours::AtEnd::Wait;
        if (t == u"stop") return CallingHours::AtEnd::Stop;
        return std::nullopt;
    });
    h.atEnd = atEnd.value_or(CallingHours::AtEnd::Wait);
    OptOutKey& o = out.policy.optOut;
    o.key = read("do-not-call", "opt-out-key", parseOptOutKey).value_or(0);
    if (isAnswerKey(iniValue(path, QStringLiteral("do-not-call"), QStringLiteral("opt-out-key")))) {
        bad.back() += std::string(" (") + texts::kOptOutKeyIsAnswerKey + ")";
    }
    o.confirmation = iniValue(path, QStringLiteral("do-not-call"), QStringLiteral("confirmation"));
    CallerId& c = out.policy.callerId;
    c.name = read("caller-id", "name", parseCallerName).value_or(QString());
    c.user = read("caller-id", "user", parseCallerUser).value_or(QString());
    for (const std::string& b : bad) out.error += (out.error.empty() ? "" : "\n") + b;
    return out;
}

std::string runSettingsPath() { return core::configFile("RVX_RUN_CONFIG", "run.ini"); }

std::vector<std::string> shutdownCommandSetting(const std::string& path) {
    QString text = path.empty() ? QString() : iniValue(path, QStringLiteral("shutdown"), QStringLiteral("command"));
    if (text.isEmpty()) text = QString::fromUtf8(kDefaultShutdownCommand);
    std::vector<std::string> command;
    for (const QString& part : QProcess::splitCommand(text)) command.push_back(part.toStdString());
    return command;
}

}  // namespace rvx::app
