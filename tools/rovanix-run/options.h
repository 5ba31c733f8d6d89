// rovanix-run's command line.
#pragma once

#include "app/campaign/run_policy.h"
#include "app/contacts/database.h"
#include "usage.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace rvx::run {

enum class Target { Number, Group, AllGroups };

struct RunOptions {
    Target target = Target::Number;
    QString number;
    QString group;
    // --filter KIND:MM/DD; the month and day exactly as given (the run pads and checks them).
    bool filterOn = false;
    contacts::DateColumn filterColumn = contacts::DateColumn::Instalment;
    QString month;
    QString day;
    bool retry = true;
    int replays = 4;
    // --retries-busy, --retries-no-answer, --retry-after, --hours, --days, --at-hours-end.
    app::RunPolicy policy;
    QString startFile;   // empty: First.wav in the program's folder
    QString mainFile;    // empty: Orginal.wav in the program's folder
    // Messages spoken from typed text for this run only ("@FILE": a UTF-8 file's text);
    // each in place of the file above.
    std::optional<QString> startText;
    std::optional<QString> mainText;
    int line = 0;
    // --lines: the line devices of a run over several lines, in the order given; with
    // allLines every line device. Empty and false: the one line of --line.
    std::vector<int> lines;
    bool allLines = false;
    QString programDir;  // empty: the executable's folder
    QString logFile;     // empty: no log file
    QString reportFile;  // empty: no report
};

struct ParsedOptions {
    std::optional<RunOptions> options;  // set when the arguments were good
    bool help = false;                  // --help: print the usage and end
    QString error;                      // why the arguments were refused, in the operator's language
};

// `args` without the program name.
ParsedOptions parseOptions(const QStringList& args);
// A list of line devices as --lines takes it: numbers and ranges joined by commas ("0,2-5"),
// each device once, in the order given. Nothing for a malformed list.
std::optional<std::vector<int>> parseLineList(const QString& text);

}  // namespace rvx::run
