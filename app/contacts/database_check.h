// Whether a file is a contacts database the program can work on, checked completely before
// it is taken in to replace the program's database (a restore) or copied over an earlier
// backup. The file is only read: opened as immutable, so no journal or lock file is made
// beside it and a file on a read-only medium can be checked as well.
//
// Only what the program itself makes passes: the table `groups`, a member table for every
// group, the do-not-call list, each exactly as the program creates it (columns, types and
// constraints), and the program's own indexes on them. Anything else is refused and named
// in the detail: a trigger (which could empty a table on the next insert), a view in a
// table's place, another table or index.
#pragma once

#include <QString>

namespace rvx::contacts {

enum class DatabaseFault {
    None,
    Unreadable,          // cannot be opened for reading, or is not a plain file
    NotADatabase,        // not a database file of the engine (text, empty, another format)
    Damaged,             // the engine's integrity check finds faults (overwritten pages, truncated)
    NoGroupsTable,       // a database, but without the table `groups` and its columns
    MissingMemberTable,  // a group whose member table is not there
    WrongColumns,        // a table of the program's made with other columns, types or constraints
    ForeignObject,       // something the program never makes: a trigger, a view, another table or index
    TooLarge,            // larger than any contacts database (the limit in the detail)
};

struct DatabaseCheck {
    DatabaseFault fault = DatabaseFault::None;
    // The engine's words or the missing table, for the message after the operator's text.
    QString detail;
    bool ok() const { return fault == DatabaseFault::None; }
};

// Checks the database file at `path` (a link there is not followed).
DatabaseCheck checkDatabaseFile(const QString& path);

}  // namespace rvx::contacts
