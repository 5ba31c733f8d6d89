// rovanix-run's command line.
#pragma once

#include "app/contacts/database.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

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
    QString startFile;   // empty: First.wav in the program's folder
    QString mainFile;    // empty: Orginal.wav in the program's folder
    // Messages spoken from typed text for this run only ("@FILE": a UTF-8 file's text);
    // each in place of the file above.
    std::optional<QString> startText;
    std::optional<QString> mainText;
    int line = 0;
    QString programDir;  // empty: the executable's folder
    QString logFile;     // empty: no log file
    QString reportFile;  // empty: no report
};

struct ParsedOptions {
    std::optional<RunOptions> options;  // set when the arguments were good
    bool help = false;                  // --help: print the usage and end
    std::string error;                  // why the arguments were refused
};

// `args` without the program name.
ParsedOptions parseOptions(const QStringList& args);

extern const char* const kUsage;

}  // namespace rvx::run
