// rovanix-run's usage: the one table --help prints and the manual page's options are made of.
#include "usage.h"

#include <QtGlobal>

namespace rvx::run {

namespace {


constexpr tools::OptionHelp kOptions[] = {
    {"--number NUMBER", QT_TRANSLATE_NOOP("rovanix-run", "call this one number")},
    {"--group NAME", QT_TRANSLATE_NOOP("rovanix-run", "call every member of the group NAME")},
    {"--all", QT_TRANSLATE_NOOP("rovanix-run", "call every member of every group")},
    {"--filter KIND:MM/DD", QT_TRANSLATE_NOOP("rovanix-run", "only members whose date is MM/DD (Persian calendar); KIND is birthday, "
                                     "wedding, contract or instalment")},
    {"--retry, --no-retry", QT_TRANSLATE_NOOP("rovanix-run", "call a busy or silent member once more (default: --retry)")},
    {"--replays N", QT_TRANSLATE_NOOP("rovanix-run", "plays of the start message before a call counts as unanswered, 1 to 7 (default 4)")},
    {"--retries-busy N", QT_TRANSLATE_NOOP("rovanix-run", "retries of a busy member (or a refused dial), 0 to 5 (default: 1 with --retry, "
                                  "0 with --no-retry)")},
    {"--retries-no-answer N", QT_TRANSLATE_NOOP("rovanix-run", "retries of a member who answered without a key, 0 to 5")},
    {"--retry-after MIN", QT_TRANSLATE_NOOP("rovanix-run", "retry MIN minutes later in the run (1 to 1440) instead of 3 seconds after the "
                                   "call")},
    {"--hours HH:MM-HH:MM", QT_TRANSLATE_NOOP("rovanix-run", "dial only between these times of day (local time); the end may be after "
                                     "midnight (22:00-02:00)")},
    {"--days DAYS", QT_TRANSLATE_NOOP("rovanix-run", "dial only on these days: sat sun mon tue wed thu fri, as a list or ranges in the "
                             "week from Saturday (sat-wed, sat,mon)")},
    {"--opt-out-key KEY", QT_TRANSLATE_NOOP("rovanix-run", "a key (0, 3-9, * or #) the called party presses during either message to be "
                                   "put on the do-not-call list (default: none)")},
    {"--opt-out-confirmation FILE", QT_TRANSLATE_NOOP("rovanix-run", "a short message played after that key")},
    {"--caller-name NAME, --caller-user NUMBER", QT_TRANSLATE_NOOP("rovanix-run", "the caller ID SIP lines show for this run (default: each "
                                                          "line's caller_name and caller_user)")},
    {"--call-duplicates", QT_TRANSLATE_NOOP("rovanix-run", "over several lines, call a number again that already answered "
                                                      "in this run (a group holding it twice); default: skip it")},
    {"--at-hours-end wait|stop", QT_TRANSLATE_NOOP("rovanix-run", "at the end of the hours wait for their next start (default) or end the "
                                          "run; stop also refuses to start outside them")},
    {"--start FILE", QT_TRANSLATE_NOOP("rovanix-run", "the start message (default First.wav in the program's folder)")},
    {"--main FILE", QT_TRANSLATE_NOOP("rovanix-run", "the main message (default Orginal.wav in the program's folder)")},
    {"--start-text TEXT", QT_TRANSLATE_NOOP("rovanix-run", "the start message spoken from TEXT (Persian, as typed) for this run only; @FILE "
                                   "takes the text of a UTF-8 file")},
    {"--main-text TEXT", QT_TRANSLATE_NOOP("rovanix-run", "the same for the main message")},
    {"--line N", QT_TRANSLATE_NOOP("rovanix-run", "the line device, 0 is the first line (default 0)")},
    {"--lines LIST|all", QT_TRANSLATE_NOOP("rovanix-run", "call over several lines at once: line devices as numbers and ranges (0,2-5), or "
                                  "every line device")},
    {"--program-dir DIR", QT_TRANSLATE_NOOP("rovanix-run", "the folder holding Rvx.dll (default: this program's folder; installed "
                                   "system-wide, ~/.local/share/Rovanix)")},
    {"--log FILE", QT_TRANSLATE_NOOP("rovanix-run", "also write the status log to FILE (Windows-1256, CR LF)")},
    {"--report FILE", QT_TRANSLATE_NOOP("rovanix-run", "write one CSV row per call attempt to FILE")},
    {"--help", QT_TRANSLATE_NOOP("rovanix-run", "show this text")},
};

}  // namespace

// The context "rovanix-run" is the same one each QT_TRANSLATE_NOOP above uses, so translations of
// every string here are found under one name. The synopsis's three choices match the three Target
// values, and a run takes exactly one of them. The notes restate how the run behaves:
// UnattendedRun::log writes to standard output and showMessage to standard error. The exit
// statuses 0 to 4 follow ExitStatus one by one: kFinished, kRefused, kBadArguments, kStopped and
// kStalled. Renumbering that enum needs this text changed to match.
const tools::Usage kUsage{
    .context = "rovanix-run",
    .synopsis = QT_TRANSLATE_NOOP("rovanix-run", "usage: rovanix-run (--number NUMBER | --group NAME | --all) [options]"),
    .summary = QT_TRANSLATE_NOOP("rovanix-run", "Calls one number, every member of one group or every member of every group with the "
                        "program's database, messages and telephone line, without a display."),
    .options = kOptions,
    .notes = QT_TRANSLATE_NOOP("rovanix-run", "The status log goes to standard output as it is written; messages go to standard error. "
                      "Exit status: 0 the run finished, 1 the run was refused, 2 bad arguments, 3 stopped by a "
                      "signal, 4 stopped because a dial failed."),
};

}  // namespace rvx::run
