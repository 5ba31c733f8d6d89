// rovanix-import's command line.
#pragma once

#include "app/import/table_source.h"
#include "usage.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace rvx::importtool {

// The exit statuses, with the meanings rovanix-run gives them.
enum ExitStatus : int {
    kFinished = 0,      // imported (rows may have been refused) or exported
    kRefused = 1,       // nothing was written: the reason is on standard error
    kBadArguments = 2,  // the usage is on standard error
    kStopped = 3,       // SIGINT or SIGTERM: the import was undone
};

// What the tool does with the do-not-call list instead of a group.
enum class DoNotCall {
    None,
    Import,  // the numbers of FILE go on the list, as the list window's import puts them
    Add,     // `number` goes on the list, as typed into the list window
    Remove,  // `number` comes off the list
    List,    // every entry to standard output
};

struct Options {
    DoNotCall doNotCall = DoNotCall::None;
    QString number;  // Add, Remove
    bool exportGroup = false;
    QString group;
    bool create = false;
    int phoneColumn = 0;  // 1-based; 0: found from the captions or the numbers
    import::Encoding encoding = import::Encoding::Detect;
    QString sheet;  // a workbook's sheet: its name, or its number from 1; empty: the workbook's own
    bool keepDuplicates = false;
    bool restoreLeadingZero = false;
    QString programDir;  // empty: the executable's folder
    QString file;
};

struct Parsed {
    std::optional<Options> options;
    bool help = false;
    QString error;  // in the operator's language
};

// `args` without the program name.
Parsed parseOptions(const QStringList& args);

}  // namespace rvx::importtool
