// rovanix-import's usage: the one table --help prints and the manual page's options are made of.
#include "usage.h"

#include <QtGlobal>

namespace rvx::importtool {

namespace {

// Each entry pairs an option as the usage shows it with its description. QT_TRANSLATE_NOOP only
// marks the text for translation in the "rovanix-import" context and leaves the source string in
// the table; this is the same context parseOptions' messages use. Keep the texts in step with
// parseOptions: --encoding lists three names, although the parser also takes utf8, utf16, cp1256
// and 1256, and --phone-column's default is the 0 that Options starts with.
constexpr tools::OptionHelp kOptions[] = {
    {"--group NAME", QT_TRANSLATE_NOOP("rovanix-import", "the group, by its name as the group list shows it")},
    {"--create", QT_TRANSLATE_NOOP("rovanix-import", "make the group; refused when the name is taken")},
    {"--phone-column N", QT_TRANSLATE_NOOP("rovanix-import", "the column of the telephone numbers, 1 is the first "
                                                             "(default: from the captions of a first row, else the "
                                                             "column holding numbers); other columns by their "
                                                             "captions")},
    {"--encoding E", QT_TRANSLATE_NOOP("rovanix-import", "utf-8, utf-16 or windows-1256 (default: found)")},
    {"--sheet NAME|N", QT_TRANSLATE_NOOP("rovanix-import", "the sheet of a workbook, by its name or its number (1 is "
                                                           "the first; default: the sheet the workbook was showing, "
                                                           "else its first visible one)")},
    {"--keep-duplicates", QT_TRANSLATE_NOOP("rovanix-import", "also take numbers already in the file or the group")},
    {"--restore-leading-zero", QT_TRANSLATE_NOOP("rovanix-import", "put back the 0 a spreadsheet dropped from a "
                                                                   "number stored as a number (text files: every "
                                                                   "number starting with neither 0 nor +)")},
    {"--program-dir DIR", QT_TRANSLATE_NOOP("rovanix-import", "the folder holding Rvx.dll (default: this program's "
                                                              "folder; installed system-wide, "
                                                              "~/.local/share/Rovanix)")},
    {"--export", QT_TRANSLATE_NOOP("rovanix-import", "write the group to FILE instead")},
    {"--do-not-call", QT_TRANSLATE_NOOP("rovanix-import", "work on the do-not-call list instead of a group: put the "
                                                          "numbers of FILE on it (the first cell of each row that holds "
                                                          "a number, as the list window imports them), --add or "
                                                          "--remove one NUMBER, or --list every entry (number, when it "
                                                          "was added, by-hand, by-key or imported; tabs)")},
    {"--help", QT_TRANSLATE_NOOP("rovanix-import", "show this text")},
};

}  // namespace

// Designated initialisers fill tools::Usage's fields by name. The synopsis gives one form per mode
// that parseOptions allows: import into a group, --export, and --do-not-call with exactly one of
// FILE, --add, --remove or --list. --program-dir appears in every form because the parser accepts
// it with each mode. The exit statuses in the notes are ExitStatus's values in options.h (0
// kFinished, 1 kRefused, 2 kBadArguments, 3 kStopped), so changing either one means changing the
// other.
const tools::Usage kUsage{
    .context = "rovanix-import",
    .synopsis = QT_TRANSLATE_NOOP("rovanix-import",
                                  "usage: rovanix-import [--program-dir DIR] --group NAME [--create] [--phone-column N]\n"
                                  "                      [--encoding E] [--sheet NAME|N] [--keep-duplicates]\n"
                                  "                      [--restore-leading-zero] FILE\n"
                                  "       rovanix-import [--program-dir DIR] --export --group NAME FILE\n"
                                  "       rovanix-import [--program-dir DIR] --do-not-call (FILE | --add NUMBER |\n"
                                  "                      --remove NUMBER | --list)"),
    .summary = QT_TRANSLATE_NOOP("rovanix-import", "Adds the members of a CSV, text, XLSX or ODS file to a group of "
                                                   "the program's database, or writes a group's members to a CSV or "
                                                   "XLSX file (by its extension)."),
    .options = kOptions,
    .notes = QT_TRANSLATE_NOOP("rovanix-import", "Refused rows go to standard error (row, value, reason), the summary "
                                                 "(with the encoding or the sheet read) to standard output. All members are written in one transaction: "
                                                 "nothing is written unless all are. Exit status: 0 done, 1 refused "
                                                 "(nothing written), 2 bad arguments, 3 stopped by a signal."),
};

}  // namespace rvx::importtool
