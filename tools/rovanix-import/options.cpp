/*
 * Turns rovanix-import's arguments into one Options value for one of three modes: importing FILE
 * into a group, writing a group to FILE with --export, or working on the do-not-call list.
 * Arguments are read in order through OptionScanner and each option is checked as it comes; the
 * first bad one ends parsing with only Parsed::error set. After the loop, the mode decides which
 * combinations are allowed, so an option accepted in the loop can still be refused there. --help
 * returns at once, before later arguments are looked at.
 */
#include "options.h"

#include "tools/common/option_scanner.h"

namespace rvx::importtool {

namespace {

QString say(const char* source) { return tools::localText("rovanix-import", source); }

// Names are compared after lowering case, so "UTF-8" and "Cp1256" match. Any other name, an empty
// one included, gives nullopt, and parseOptions then refuses --encoding.
std::optional<import::Encoding> encodingNamed(const QString& name) {
    const QString n = name.toLower();
    if (n == u"utf-8" || n == u"utf8") return import::Encoding::Utf8;
    if (n == u"utf-16" || n == u"utf16") return import::Encoding::Utf16;
    if (n == u"windows-1256" || n == u"cp1256" || n == u"1256") return import::Encoding::Windows1256;
    return std::nullopt;
}

}  // namespace

Parsed parseOptions(const QStringList& args) {
    Parsed result;
    Options o;
    // Stores the reason and returns a copy of result whose options stay empty; every refusal
    // leaves the function this way.
    auto refuse = [&](const QString& why) {
        result.error = why;
        return result;
    };
    bool doNotCall = false;
    DoNotCall listAction = DoNotCall::None;  // --add, --remove or --list
    tools::OptionScanner scan(args);
    while (scan.next()) {
        const QString& name = scan.name();
        // For switches: one written with an inline value, such as --create=yes, returns false so
        // the caller refuses it; otherwise the target is set to true.
        auto flag = [&](bool& target) {
            if (scan.hasInlineValue()) return false;
            target = true;
            return true;
        };
        if (name == u"--help") {
            result.help = true;
            return result;
        } else if (name == u"--do-not-call") {
            if (!flag(doNotCall)) return refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "%1 takes no value")).arg(name));
        } else if (name == u"--list" || name == u"--add" || name == u"--remove") {
            // Only one of --add, --remove and --list is taken, so a second one is refused, even
            // when it repeats the first.
            if (listAction != DoNotCall::None) return refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "one of --add, --remove and --list")));
            if (name == u"--list") {
                if (scan.hasInlineValue()) return refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "%1 takes no value")).arg(name));
                listAction = DoNotCall::List;
                continue;
            }
            const std::optional<QString> v = scan.value();
            if (!v || v->isEmpty()) return refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "%1 needs a number")).arg(name));
            listAction = name == u"--add" ? DoNotCall::Add : DoNotCall::Remove;
            o.number = *v;
        } else if (name == u"--export") {
            if (!flag(o.exportGroup)) return refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "%1 takes no value")).arg(QStringLiteral("--export")));
        } else if (name == u"--create") {
            if (!flag(o.create)) return refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "%1 takes no value")).arg(QStringLiteral("--create")));
        } else if (name == u"--keep-duplicates") {
            if (!flag(o.keepDuplicates)) return refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "%1 takes no value")).arg(QStringLiteral("--keep-duplicates")));
        } else if (name == u"--restore-leading-zero") {
            if (!flag(o.restoreLeadingZero)) return refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "%1 takes no value")).arg(QStringLiteral("--restore-leading-zero")));
        } else if (name == u"--group" || name == u"--program-dir" || name == u"--phone-column" ||
                   name == u"--encoding" || name == u"--sheet") {
            const std::optional<QString> v = scan.value();
            if (!v) return refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "%1 needs a value")).arg(name));
            if (name == u"--group") {
                o.group = *v;
            } else if (name == u"--program-dir") {
                o.programDir = *v;
            } else if (name == u"--sheet") {
                // An empty --group passes here and is refused after the loop, and an empty
                // --program-dir means the executable's folder; an empty sheet would mean the
                // workbook's own choice, so it is refused outright.
                if (v->isEmpty()) return refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "--sheet takes a sheet's name or number")));
                o.sheet = *v;
            } else if (name == u"--phone-column") {
                bool ok = false;
                // Zero is kept as the "find it" default, so text that is not an integer, or any
                // value outside 1 to 1024, is refused: "3" gives 3, and "0" is refused.
                o.phoneColumn = v->toInt(&ok);
                if (!ok || o.phoneColumn < 1 || o.phoneColumn > 1024)
                    return refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "--phone-column takes a column number from 1")));
            } else {
                const auto e = encodingNamed(*v);
                if (!e) return refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "--encoding takes utf-8, utf-16 or windows-1256")));
                o.encoding = *e;
            }
        } else if (name.startsWith(u"--")) {
            return refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "unknown option %1")).arg(name));
        } else {
            if (!o.file.isEmpty()) return refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "one file only")));
            o.file = scan.argument();
        }
    }
    if (listAction != DoNotCall::None && !doNotCall)
        return refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "--add, --remove and --list need --do-not-call")));
    // In do-not-call mode every group option must still be at its default: a nonzero phoneColumn,
    // a chosen encoding or a non-empty sheet counts as given.
    if (doNotCall) {
        if (!o.group.isEmpty() || o.exportGroup || o.create || o.phoneColumn || o.keepDuplicates ||
            o.restoreLeadingZero || o.encoding != import::Encoding::Detect || !o.sheet.isEmpty())
            return refuse(say(QT_TRANSLATE_NOOP("rovanix-import",
                                                "--do-not-call takes only --program-dir and a FILE, --add, --remove or --list")));
        // Exactly one of FILE and a list action must be given. Both --do-not-call alone and
        // --do-not-call --list FILE make the two sides equal, so both are refused.
        if ((listAction == DoNotCall::None) == o.file.isEmpty())
            return refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "--do-not-call needs a FILE, or --add, --remove or --list without one")));
        // With no --add, --remove or --list given, FILE is imported onto the list.
        o.doNotCall = listAction == DoNotCall::None ? DoNotCall::Import : listAction;
        result.options = o;
        return result;
    }
    if (o.group.isEmpty()) return refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "--group NAME is needed")));
    if (o.file.isEmpty()) return refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "a FILE is needed")));
    // Export only writes the group, so every import-only option given with --export is refused.
    if (o.exportGroup && (o.create || o.phoneColumn || o.encoding != import::Encoding::Detect || !o.sheet.isEmpty() || o.keepDuplicates ||
                          o.restoreLeadingZero))
        return refuse(say(QT_TRANSLATE_NOOP("rovanix-import", "--export takes only --group, --program-dir and the file")));
    result.options = o;
    return result;
}

}  // namespace rvx::importtool
