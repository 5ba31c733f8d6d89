#include "options.h"

#include "tools/common/option_scanner.h"

namespace rvx::importtool {

const char* const kUsage =
    "usage: rovanix-import [--program-dir DIR] --group NAME [--create] [--phone-column N]\n"
    "                      [--encoding E] [--keep-duplicates] [--restore-leading-zero] FILE\n"
    "       rovanix-import [--program-dir DIR] --export --group NAME FILE\n"
    "       rovanix-import [--program-dir DIR] --do-not-call (FILE | --add NUMBER |\n"
    "                      --remove NUMBER | --list)\n"
    "\n"
    "Adds the members of a CSV, text, XLSX or ODS file to a group of the program's database,\n"
    "or writes a group's members to a CSV or XLSX file (by its extension).\n"
    "\n"
    "  --group NAME              the group, by its name as the group list shows it\n"
    "  --create                  make the group; refused when the name is taken\n"
    "  --phone-column N          the column of the telephone numbers, 1 is the first\n"
    "                            (default: from the captions of a first row, else the\n"
    "                            column holding numbers); other columns by their captions\n"
    "  --encoding E              utf-8, utf-16 or windows-1256 (default: found)\n"
    "  --keep-duplicates         also take numbers already in the file or the group\n"
    "  --restore-leading-zero    put back the 0 a spreadsheet dropped from a number stored\n"
    "                            as a number (text files: every number starting with\n"
    "                            neither 0 nor +)\n"
    "  --program-dir DIR         the folder holding Rvx.dll (default: this program's folder;\n"
    "                            installed system-wide, ~/.local/share/Rovanix)\n"
    "  --export                  write the group to FILE instead\n"
    "  --do-not-call             work on the do-not-call list instead of a group: put the\n"
    "                            numbers of FILE on it (the first cell of each row that\n"
    "                            holds a number, as the list window imports them), --add\n"
    "                            or --remove one NUMBER, or --list every entry (number,\n"
    "                            when it was added, by-hand, by-key or imported; tabs)\n"
    "  --help                    show this text\n"
    "\n"
    "Refused rows go to standard error (row, value, reason), the summary to standard output.\n"
    "All members are written in one transaction: nothing is written unless all are.\n"
    "Exit status: 0 done, 1 refused (nothing written), 2 bad arguments, 3 stopped by a signal.\n";

namespace {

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
    auto refuse = [&](const std::string& why) {
        result.error = why;
        return result;
    };
    bool doNotCall = false;
    DoNotCall listAction = DoNotCall::None;  // --add, --remove or --list
    tools::OptionScanner scan(args);
    while (scan.next()) {
        const QString& name = scan.name();
        auto flag = [&](bool& target) {
            if (scan.hasInlineValue()) return false;
            target = true;
            return true;
        };
        if (name == u"--help") {
            result.help = true;
            return result;
        } else if (name == u"--do-not-call") {
            if (!flag(doNotCall)) return refuse("--do-not-call takes no value");
        } else if (name == u"--list" || name == u"--add" || name == u"--remove") {
            if (listAction != DoNotCall::None) return refuse("one of --add, --remove and --list");
            if (name == u"--list") {
                if (scan.hasInlineValue()) return refuse("--list takes no value");
                listAction = DoNotCall::List;
                continue;
            }
            const std::optional<QString> v = scan.value();
            if (!v || v->isEmpty()) return refuse(name.toStdString() + " needs a number");
            listAction = name == u"--add" ? DoNotCall::Add : DoNotCall::Remove;
            o.number = *v;
        } else if (name == u"--export") {
            if (!flag(o.exportGroup)) return refuse("--export takes no value");
        } else if (name == u"--create") {
            if (!flag(o.create)) return refuse("--create takes no value");
        } else if (name == u"--keep-duplicates") {
            if (!flag(o.keepDuplicates)) return refuse("--keep-duplicates takes no value");
        } else if (name == u"--restore-leading-zero") {
            if (!flag(o.restoreLeadingZero)) return refuse("--restore-leading-zero takes no value");
        } else if (name == u"--group" || name == u"--program-dir" || name == u"--phone-column" ||
                   name == u"--encoding") {
            const std::optional<QString> v = scan.value();
            if (!v) return refuse(name.toStdString() + " needs a value");
            if (name == u"--group") {
                o.group = *v;
            } else if (name == u"--program-dir") {
                o.programDir = *v;
            } else if (name == u"--phone-column") {
                bool ok = false;
                o.phoneColumn = v->toInt(&ok);
                if (!ok || o.phoneColumn < 1 || o.phoneColumn > 1024)
                    return refuse("--phone-column takes a column number from 1");
            } else {
                const auto e = encodingNamed(*v);
                if (!e) return refuse("--encoding takes utf-8, utf-16 or windows-1256");
                o.encoding = *e;
            }
        } else if (name.startsWith(u"--")) {
            return refuse("unknown option " + name.toStdString());
        } else {
            if (!o.file.isEmpty()) return refuse("one file only");
            o.file = scan.argument();
        }
    }
    if (listAction != DoNotCall::None && !doNotCall) return refuse("--add, --remove and --list need --do-not-call");
    if (doNotCall) {
        if (!o.group.isEmpty() || o.exportGroup || o.create || o.phoneColumn || o.keepDuplicates ||
            o.restoreLeadingZero || o.encoding != import::Encoding::Detect)
            return refuse("--do-not-call takes only --program-dir and a FILE, --add, --remove or --list");
        if ((listAction == DoNotCall::None) == o.file.isEmpty())
            return refuse("--do-not-call needs a FILE, or --add, --remove or --list without one");
        o.doNotCall = listAction == DoNotCall::None ? DoNotCall::Import : listAction;
        result.options = o;
        return result;
    }
    if (o.group.isEmpty()) return refuse("--group NAME is needed");
    if (o.file.isEmpty()) return refuse("a FILE is needed");
    if (o.exportGroup && (o.create || o.phoneColumn || o.encoding != import::Encoding::Detect || o.keepDuplicates ||
                          o.restoreLeadingZero))
        return refuse("--export takes only --group, --program-dir and the file");
    result.options = o;
    return result;
}

}  // namespace rvx::importtool
