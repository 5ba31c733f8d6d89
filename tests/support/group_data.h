// A group with its members written into a contacts database file, for tests and
// benchmarks that run calling runs on it.
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace rvx::test {

struct MemberData {
    std::string num;
    std::string tart;  // birthday "MM/DD"; empty: none
};

// Adds the group `code` named `name` and its member table holding `members` (ids from 1)
// to the database file at `path`. Throws contacts::DatabaseError on failure.
void addGroup(const QString& path, int code, const std::string& name, const std::vector<MemberData>& members);

// Runs `statements` on the database file at `path` through a connection of its own, as
// another program would. False when one fails.
bool runOutside(const QString& path, const QStringList& statements);

// Gives the database file at `path` a do_not_call table of another shape than ours, as
// another program might have made it: the list cannot be read from it. False on failure.
bool replaceDoNotCallTable(const QString& path);

}  // namespace rvx::test
