// The files of a database that nothing but the engine may open: the database file, its
// journal files and the folder's lock file. A copy written over one of them would destroy
// the database, and a descriptor of the database file opened and closed anywhere in a
// process that has it open drops every lock the engine holds on it there, so that another
// program ending takes itself for the last user and removes the journal still written.
#pragma once

#include <QString>

namespace rvx::contacts {

// Whether `path` names a file of the database at `database` (open or not): the database
// file, one of its journal files (whether they exist yet or not), or the lock file beside
// it, by name or through a link of either kind. Found without opening anything.
bool isDatabaseFileOf(const QString& database, const QString& path);

// The same for every database that a connection of this process has open.
bool isOpenDatabaseFile(const QString& path);

// For the connection: `owner` has the database at `path` (absolute) open, or no more.
void registerOpenDatabase(const void* owner, const QString& path);
void registerClosedDatabase(const void* owner);

}  // namespace rvx::contacts
