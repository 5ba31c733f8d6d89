#include "run_settings_file.h"

#include "app/texts/texts.h"
#include "foundation/core/config_paths.h"
#include "foundation/core/settings_file.h"
#include "foundation/safefile/safe_file.h"

#include <QProcess>
#include <QStringDecoder>

#include <cstring>
#include <map>

namespace rvx::app {

namespace {

// Where the comment after a value starts in the text after "=", blanks before it included
// (the text's size when there is none): a ";" or "#" after a blank, outside double quotes
// ("busy=3 ; retries of busy numbers"). A "#" as the value's first character is the value
// ("opt-out-key=#" is the key #); a ";" there starts a comment, as no value starts with one
// ("name= ; the line's own" is no name, not a caller name of that text).
qsizetype commentStart(const QString& afterEquals) {
    qsizetype first = 0;
    while (first < afterEquals.size() && afterEquals[first].isSpace()) ++first;
    bool quoted = false;
    for (qsizetype i = first; i < afterEquals.size(); ++i) {
        const QChar c = afterEquals[i];
        if (c == u'"') {
            quoted = !quoted;
        } else if (!quoted && (c == u';' || c == u'#') &&
                   (i > first ? afterEquals[i - 1].isSpace() : c == u';')) {
            while (i > 0 && afterEquals[i - 1].isSpace()) --i;
            return i;
        }
    }
    return afterEquals.size();
}

// The value after "=", trimmed, without its comment. Quotes are kept for the command-line
// split (an INI library would take them away).
QString valueOf(const QString& afterEquals) { return afterEquals.left(commentStart(afterEquals)).trimmed(); }

// run.ini as read once: each key of each section with the line that gave it. A key given
// twice keeps its first line, as the settings dialog rewrites that first line; every
// later one is named in `duplicates`.
struct RunIni {
    struct Value {
        QString text;
        int line = 0;
    };
    std::map<std::pair<QString, QString>, Value> values;
    std::vector<std::string> duplicates;
    std::string error;  // the file is there but cannot be read

    QString value(const char* section, const char* key) const {
        const auto it = values.find({QString::fromLatin1(section), QString::fromLatin1(key)});
        return it == values.end() ? QString() : it->second.text;
    }
};

RunIni readRunIni(const std::string& path) {
    RunIni out;
    const core::SettingsFile file = core::readSettingsFile(path);
    if (file.status == core::SettingsFile::Status::Refused) out.error = "cannot read " + path + ": " + file.error;
    if (!file.read()) return out;
    QStringList lines = QString::fromUtf8(file.bytes.data(), qsizetype(file.bytes.size())).split(u'\n');
    if (!lines.isEmpty() && lines.front().startsWith(QChar(0xFEFF))) lines.front().remove(0, 1);
    QString section;
    for (int i = 0; i < lines.size(); ++i) {
        const QString l = lines[i].trimmed();
        if (l.isEmpty() || l.startsWith(u';') || l.startsWith(u'#')) continue;
        if (l.startsWith(u'[') && l.endsWith(u']')) {
            section = l.mid(1, l.size() - 2).trimmed();
            continue;
        }
        const auto eq = l.indexOf(u'=');
        if (eq <= 0) continue;
        const QString key = l.left(eq).trimmed();
        const auto [it, added] = out.values.try_emplace({section, key}, RunIni::Value{valueOf(l.mid(eq + 1)), i + 1});
        if (!added) {
            out.duplicates.push_back(("[" + section + "] " + key + " : ").toStdString() +
                                     QString::fromUtf8(texts::kRunSettingsDuplicateLines)
                                         .arg(it->second.line)
                                         .arg(i + 1)
                                         .toStdString());
        }
    }
    return out;
}

}  // namespace

LoadedPolicy runPolicySetting(const std::string& path) {
    LoadedPolicy out;
    if (path.empty()) return out;
    // A file that is there but cannot be read (a folder or a FIFO at its name, no
    // permission, far too large) could hold hours the run must keep: the run does not
    // start on the defaults instead.
    const RunIni ini = readRunIni(path);
    if (!ini.error.empty()) {
        out.error = ini.error;
        return out;
    }
    if (!ini.duplicates.empty()) {
        out.warning = std::string(texts::kRunSettingsDuplicates) + "\n" + path;
        for (const std::string& d : ini.duplicates) out.warning += "\n" + d;
    }
    std::vector<std::string> bad;
    // Reads `key` of `section` with `parse`; a present value that does not parse is named.
    const auto read = [&](const char* section, const char* key, const auto& parse) {
        const QString text = ini.value(section, key);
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
    if (isAnswerKey(ini.value("do-not-call", "opt-out-key"))) {
        bad.back() += std::string(" (") + texts::kOptOutKeyIsAnswerKey + ")";
    }
    o.confirmation = ini.value("do-not-call", "confirmation");
    CallerId& c = out.policy.callerId;
    c.name = read("caller-id", "name", parseCallerName).value_or(QString());
    c.user = read("caller-id", "user", parseCallerUser).value_or(QString());
    for (const std::string& b : bad) out.error += (out.error.empty() ? "" : "\n") + b;
    return out;
}

namespace {

struct KeyValue {
    QString section, key, value;  // an empty value removes the key
};

// The text the file holds for each policy value; empty for a default.
std::vector<KeyValue> policyKeys(const RunPolicy& p) {
    static const char* const kDays[] = {"sat", "sun", "mon", "tue", "wed", "thu", "fri"};
    QStringList days;
    if (p.hours.days != kEveryDay) {
        for (int d = 0; d < 7; ++d) {
            if (p.hours.days & (1u << d)) days << QString::fromLatin1(kDays[d]);
        }
    }
    const auto count = [](const std::optional<int>& n) { return n ? QString::number(*n) : QString(); };
    QString hours;
    if (p.hours.start && p.hours.end) {
        hours = p.hours.start->toString(u"HH:mm") + u'-' + p.hours.end->toString(u"HH:mm");
    }
    return {
        {"retries", "busy", count(p.retries.busy)},
        {"retries", "no-answer", count(p.retries.noAnswer)},
        {"retries", "after-minutes", p.retries.afterMinutes ? QString::number(p.retries.afterMinutes) : QString()},
        {"hours", "hours", hours},
        {"hours", "days", days.join(u',')},
        {"hours", "at-end", p.hours.atEnd == CallingHours::AtEnd::Stop ? QStringLiteral("stop") : QString()},
        {"do-not-call", "opt-out-key", p.optOut.key ? QString(QChar::fromLatin1(p.optOut.key)) : QString()},
        {"caller-id", "name", p.callerId.name},
        {"caller-id", "user", p.callerId.user},
    };
}

QString sectionOf(const QString& line) {
    const QString l = line.trimmed();
    return l.startsWith('[') && l.endsWith(']') ? l.mid(1, l.size() - 2).trimmed() : QString();
}

// Sets (or removes) `kv` in `lines`: the key's line in its section is replaced, else a new
// line goes after the section's last key, else a new section is added at the end.
void setKey(QStringList& lines, const KeyValue& kv) {
    QString current;
    int lastInSection = -1;
    for (int i = 0; i < lines.size(); ++i) {
        const QString l = lines[i].trimmed();
        if (const QString s = sectionOf(l); !s.isEmpty()) {
            current = s;
            if (current == kv.section) lastInSection = i;
            continue;
        }
        if (current != kv.section || l.isEmpty() || l.startsWith(';') || l.startsWith('#')) continue;
        lastInSection = i;
        const auto eq = l.indexOf('=');
        if (eq > 0 && l.left(eq).trimmed() == kv.key) {
            if (kv.value.isEmpty()) {
                lines.removeAt(i--);
                lastInSection = i;
            } else {
                // The comment after the old value stays after the new one.
                const QString after = lines[i].mid(lines[i].indexOf(u'=') + 1);
                lines[i] = kv.key + u'=' + kv.value + after.mid(commentStart(after));
            }
            return;
        }
    }
    if (kv.value.isEmpty()) return;
    if (lastInSection < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines << QString();
        lines << u'[' + kv.section + u']';
        lastInSection = static_cast<int>(lines.size()) - 1;
    }
    lines.insert(lastInSection + 1, kv.key + u'=' + kv.value);
}

}  // namespace

std::string saveRunPolicySetting(const RunPolicy& before, const RunPolicy& changed, const std::string& path) {
    const std::vector<KeyValue> was = policyKeys(before);
    const std::vector<KeyValue> now = policyKeys(changed);
    std::vector<KeyValue> edits;
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i].value != was[i].value) edits.push_back(now[i]);
    }
    if (edits.empty()) return {};
    if (path.empty()) return "no settings folder";
    const QString name = QString::fromStdString(path);
    QStringList lines;
    const core::SettingsFile file = core::readSettingsFile(path);
    if (file.status == core::SettingsFile::Status::Refused) return "cannot read " + path + ": " + file.error;
    if (file.read()) {
        // Rewriting text that is not UTF-8 would replace its other bytes for good: refused.
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8.decode(QByteArrayView(file.bytes.data(), qsizetype(file.bytes.size())));
        if (utf8.hasError()) return "cannot read " + path + ": not UTF-8 text";
        lines = text.split(u'\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        for (QString& l : lines) {
            if (l.endsWith(u'\r')) l.chop(1);
        }
    }
    for (const KeyValue& kv : edits) setKey(lines, kv);
    const QByteArray bytes = (lines.join(u'\n') + u'\n').toUtf8();
    if (const int error = safefile::replaceFileWith(path, std::string_view(bytes.constData(), bytes.size()), "run");
        error != 0) {
        return "cannot write " + path + ": " + std::strerror(error);
    }
    return {};
}

std::string runSettingsPath() { return core::configFile("RVX_RUN_CONFIG", "run.ini"); }

std::vector<std::string> shutdownCommandSetting(const std::string& path) {
    // A file that cannot be read gives the default, as a missing one does: the command
    // is only run when the operator asks for it, and the box that asks names it.
    QString text = readRunIni(path).value("shutdown", "command");
    if (text.isEmpty()) text = QString::fromUtf8(kDefaultShutdownCommand);
    std::vector<std::string> command;
    for (const QString& part : QProcess::splitCommand(text)) command.push_back(part.toStdString());
    return command;
}

}  // namespace rvx::app
