/*
 * Turns rovanix-run's arguments into RunOptions: the calling target, the line choice, the
 * messages, and a policy of retries, hours, days, opt-out and caller identity. Arguments are read
 * in order through OptionScanner, and each value is checked as it is met, mostly by app:: parsers;
 * the first bad one returns with only ParsedOptions::error set. After the loop come the checks
 * that need the whole command line: one target, at most one line choice, each message as a file or
 * a text, and no date filter with one number. parseLineList is also exported for --lines.
 */
#include "options.h"

#include "tools/common/option_scanner.h"

#include <QCoreApplication>

#include <algorithm>

namespace rvx::run {

namespace {

// Maps each --filter KIND word to the contact date column it filters on. parseFilter compares
// against these names exactly, so case matters.
struct FilterKind {
    const char* name;
    contacts::DateColumn column;
};
constexpr FilterKind kFilterKinds[] = {
    {"birthday", contacts::DateColumn::Birthday},
    {"wedding", contacts::DateColumn::Wedding},
    {"contract", contacts::DateColumn::Contract},
    {"instalment", contacts::DateColumn::Instalment},
};

// Splits at the first colon, and the rest must split at '/' into exactly two parts. For example,
// "wedding:06/21" sets filterColumn to Wedding, month to "06" and day to "21", with month and day
// kept as text. A missing colon, an unknown kind, or zero or two slashes returns false and leaves
// o untouched.
bool parseFilter(const QString& value, RunOptions& o) {
    const qsizetype colon = value.indexOf(u':');
    if (colon < 0) return false;
    const QString kind = value.left(colon);
    const QStringList date = value.mid(colon + 1).split(u'/');
    if (date.size() != 2) return false;
    for (const auto& k : kFilterKinds) {
        if (kind == QLatin1String(k.name)) {
            o.filterOn = true;
            o.filterColumn = k.column;
            o.month = date[0];
            o.day = date[1];
            return true;
        }
    }
    return false;
}

QString say(const char* source) { return tools::localText("rovanix-run", source); }

// Accepts only a whole integer in low..high inclusive. out is written only on success, so a
// failure leaves the option's earlier value in place.
bool parseInt(const QString& value, int low, int high, int& out) {
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < low || n > high) return false;
    out = n;
    return true;
}

}  // namespace

// Reads comma-separated device numbers and ranges, each number from 0 to 65536, in the order
// given: "0,2-5" gives 0, 2, 3, 4, 5.
std::optional<std::vector<int>> parseLineList(const QString& text) {
    constexpr int kHighest = 1 << 16;
    std::vector<int> out;
    for (const QString& part : text.split(u',')) {
        const QStringList ends = part.trimmed().split(u'-');
        int low = 0, high = 0;
        // More than one dash, or a start that is not an integer, ends the whole list with nullopt;
        // "-2" splits into an empty start and fails this way.
        if (ends.size() > 2 || !parseInt(ends.front().trimmed(), 0, kHighest, low)) return std::nullopt;
        high = low;
        // The end's lower bound is the start, so "5-2" is refused, while "3-3" gives just 3.
        if (ends.size() == 2 && (!parseInt(ends.back().trimmed(), low, kHighest, high))) return std::nullopt;
        for (int n = low; n <= high; ++n) {
            // A number met twice, as in "1,0-2", refuses the whole list instead of being dropped.
            if (std::find(out.begin(), out.end(), n) != out.end()) return std::nullopt;
            out.push_back(n);
        }
    }
    return out;
}

ParsedOptions parseOptions(const QStringList& args) {
    ParsedOptions result;
    RunOptions o;
    // These count every occurrence, so repeating even the same option, such as --group twice or
    // --lines twice, is refused after the loop.
    int targets = 0;
    int lineChoices = 0;
    tools::OptionScanner scan(args);
    while (scan.next()) {
        const QString& name = scan.name();
        auto fail = [&](const QString& why) {
            result.error = why;
            return result;
        };
        // "--hours needs ..."; `what` in the operator's language.
        auto needs = [&](const char* what) {
            return fail(QCoreApplication::translate("rovanix-run", "%1 needs %2").arg(name, say(what)));
        };
        // A switch written with an inline value, such as --retry=yes, fails this test, falls
        // through every branch and is reported as an unknown argument.
        auto flag = [&] { return !scan.hasInlineValue(); };

        if (name == u"--help" && flag()) {
            result.help = true;
            return result;
        } else if (name == u"--all" && flag()) {
            o.target = Target::AllGroups;
            ++targets;
        } else if (name == u"--call-duplicates" && flag()) {
            o.policy.callDuplicates = true;
        } else if (name == u"--retry" && flag()) {
            o.retry = true;
        } else if (name == u"--no-retry" && flag()) {
            // --retry and --no-retry may both be given; the later one wins.
            o.retry = false;
        } else if (name == u"--number") {
            const auto v = scan.value();
            if (!v || v->isEmpty()) return needs(QT_TRANSLATE_NOOP("rovanix-run", "a telephone number"));
            o.target = Target::Number;
            o.number = *v;
            ++targets;
        } else if (name == u"--group") {
            const auto v = scan.value();
            if (!v || v->isEmpty()) return needs(QT_TRANSLATE_NOOP("rovanix-run", "a group name"));
            o.target = Target::Group;
            o.group = *v;
            ++targets;
        } else if (name == u"--filter") {
            const auto v = scan.value();
            if (!v || !parseFilter(*v, o)) return needs(QT_TRANSLATE_NOOP("rovanix-run", "KIND:MM/DD, KIND one of birthday, wedding, contract, instalment"));
        } else if (name == u"--replays") {
            const auto v = scan.value();
            if (!v || !parseInt(*v, 1, 7, o.replays)) return needs(QT_TRANSLATE_NOOP("rovanix-run", "a number from 1 to 7"));
        } else if (name == u"--retries-busy" || name == u"--retries-no-answer") {
            const auto v = scan.value();
            // A missing value and an unparsable one give the same message. The count goes to busy
            // or no-answer according to the option's name.
            const auto n = v ? app::parseRetryCount(*v) : std::nullopt;
            if (!n) return needs(QT_TRANSLATE_NOOP("rovanix-run", "a number from 0 to 5"));
            (name == u"--retries-busy" ? o.policy.retries.busy : o.policy.retries.noAnswer) = *n;
        } else if (name == u"--retry-after") {
            const auto v = scan.value();
            const auto n = v ? app::parseRetryMinutes(*v) : std::nullopt;
            if (!n) return needs(QT_TRANSLATE_NOOP("rovanix-run", "minutes from 1 to 1440"));
            o.policy.retries.afterMinutes = *n;
        } else if (name == u"--hours") {
            const auto v = scan.value();
            const auto hours = v ? app::parseHours(*v) : std::nullopt;
            if (!hours) return needs(QT_TRANSLATE_NOOP("rovanix-run", "two different times of day, HH:MM-HH:MM"));
            o.policy.hours.start = hours->first;
            o.policy.hours.end = hours->second;
        } else if (name == u"--days") {
            const auto v = scan.value();
            const auto days = v ? app::parseDays(*v) : std::nullopt;
            if (!days) return needs(QT_TRANSLATE_NOOP("rovanix-run", "days like sat-wed or sat,mon,thu"));
            o.policy.hours.days = *days;
        } else if (name == u"--opt-out-key") {
            const auto v = scan.value();
            const auto key = v ? app::parseOptOutKey(*v) : std::nullopt;
            // Checked ahead of the general parse, so that 1 and 2 get their own reason rather than
            // the generic "needs" message.
            if (v && app::isAnswerKey(*v)) return fail(say(QT_TRANSLATE_NOOP("rovanix-run", "--opt-out-key cannot be 1 or 2: they answer the start message")));
            if (!key) return needs(QT_TRANSLATE_NOOP("rovanix-run", "one key: 0, 3 to 9, * or #"));
            o.policy.optOut.key = *key;
        } else if (name == u"--opt-out-confirmation") {
            const auto v = scan.value();
            if (!v || v->isEmpty()) return needs(QT_TRANSLATE_NOOP("rovanix-run", "a file"));
            o.policy.optOut.confirmation = *v;
        } else if (name == u"--caller-name" || name == u"--caller-user") {
            const auto v = scan.value();
            const bool user = name == u"--caller-user";
            // --caller-name and --caller-user share one branch; user chooses both the parser and
            // the field that receives the text.
            const auto text = v ? (user ? app::parseCallerUser(*v) : app::parseCallerName(*v)) : std::nullopt;
            if (!text) return needs(user ? QT_TRANSLATE_NOOP("rovanix-run", "a number or user of letters, digits, + - . _")
                                  : QT_TRANSLATE_NOOP("rovanix-run", "a name without quotes or brackets"));
            (user ? o.policy.callerId.user : o.policy.callerId.name) = *text;
        } else if (name == u"--at-hours-end") {
            const auto v = scan.value();
            if (v && *v == u"wait") o.policy.hours.atEnd = app::CallingHours::AtEnd::Wait;
            else if (v && *v == u"stop") o.policy.hours.atEnd = app::CallingHours::AtEnd::Stop;
            else return needs(QT_TRANSLATE_NOOP("rovanix-run", "wait or stop"));
        } else if (name == u"--line") {
            const auto v = scan.value();
            if (!v || !parseInt(*v, 0, 1 << 30, o.line)) return needs(QT_TRANSLATE_NOOP("rovanix-run", "a line device number (0 is the first line)"));
            ++lineChoices;
        } else if (name == u"--lines") {
            const auto v = scan.value();
            // "all" is matched exactly before parseLineList is tried. Any other list that fails to
            // parse, or a missing value, gives the needs message.
            const auto list = v && *v != u"all" ? parseLineList(*v) : std::nullopt;
            if (v && *v == u"all") o.allLines = true;
            else if (list) o.lines = *list;
            else return needs(QT_TRANSLATE_NOOP("rovanix-run", "line devices like 0,2-5 (each once) or all"));
            ++lineChoices;
        } else if (name == u"--start-text" || name == u"--main-text") {
            // An empty text is taken here and refused with the other texts that give no sound.
            const auto v = scan.value();
            if (!v) return needs(QT_TRANSLATE_NOOP("rovanix-run", "a text, or @FILE"));
            (name == u"--start-text" ? o.startText : o.mainText) = *v;
        } else if (name == u"--start" || name == u"--main" || name == u"--program-dir" || name == u"--log" ||
                   name == u"--report") {
            const auto v = scan.value();
            if (!v || v->isEmpty()) return needs(name == u"--program-dir" ? QT_TRANSLATE_NOOP("rovanix-run", "a folder")
                                                     : QT_TRANSLATE_NOOP("rovanix-run", "a file"));
            // Picks the field by the option's name; the last arm is --report, the only name left
            // in this branch.
            QString& target = name == u"--start"         ? o.startFile
                              : name == u"--main"        ? o.mainFile
                              : name == u"--program-dir" ? o.programDir
                              : name == u"--log"         ? o.logFile
                                                         : o.reportFile;
            target = *v;
        } else {
            // Anything not matched, a plain argument included, is refused and named as it was
            // written.
            return fail(say(QT_TRANSLATE_NOOP("rovanix-run", "unknown argument: %1")).arg(scan.argument()));
        }
    }
    // Exactly one target is required: none at all, or two different ones such as --group and
    // --all, is refused.
    if (targets != 1) {
        result.error = say(QT_TRANSLATE_NOOP("rovanix-run", "give exactly one of --number, --group and --all"));
        return result;
    }
    // Giving neither option is allowed and leaves line, lines and allLines as RunOptions starts
    // them.
    if (lineChoices > 1) {
        result.error = say(QT_TRANSLATE_NOOP("rovanix-run", "give --line or --lines once"));
        return result;
    }
    // Texts and files are compared only here, so where --start and --start-text appear on the line
    // makes no difference.
    if ((o.startText && !o.startFile.isEmpty()) || (o.mainText && !o.mainFile.isEmpty())) {
        result.error = say(QT_TRANSLATE_NOOP("rovanix-run", "give a message as a file or as a text, not both"));
        return result;
    }
    if (o.filterOn && o.target == Target::Number) {
        // The window drops the date filter when one number is chosen.
        result.error = say(QT_TRANSLATE_NOOP("rovanix-run", "--filter applies to --group and --all only"));
        return result;
    }
    result.options = o;
    return result;
}

}  // namespace rvx::run
