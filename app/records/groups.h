// Groups and their members, as the group pages work on them: adding and deleting a group,
// opening a group's member table, and saving a member typed on the entry page. Everything
// goes through the data-set objects of the contacts layer; engine errors are thrown as
// contacts::DatabaseError unless a function says otherwise.
#pragma once

#include "app/contacts/database.h"

#include <QString>

#include <array>

namespace rvx::records {

enum class AddGroupResult {
    EmptyName,  // nothing typed (blanks count as a name)
    Duplicate,  // a group of exactly this name exists; nothing was written
    Added,
};

// Adds the group `name` as typed: the next number from ADOQ, a duplicate check over
// `groups` in table order, the row, then its member table. A failing create leaves the
// row in `groups` (thrown).
AddGroupResult addGroup(contacts::ContactsData& db, const QString& name);

// Which steps of a group deletion failed. Both steps are always tried.
struct DeleteGroupResult {
    bool dropFailed = false;
    bool rowDeleteFailed = false;
};
// Deletes the current group of ADOQuery1: drops its member table, then deletes its row.
// Engine errors are caught and reported in the result.
DeleteGroupResult deleteCurrentGroup(contacts::ContactsData& db);

// Opens `table` on the member table of ADOQuery1's current group; with `filterOff` the
// table's date filter is switched off first.
void openCurrentGroup(contacts::ContactsData& db, contacts::TADOTable& table, bool filterOff);

// The count label: name, eleven blanks, "تعداد اعضا", two blanks, the count.
QString countLabel(const QString& groupName, int count);

// The dates of one member as they are stored.
struct MemberDates {
    QString tart = QStringLiteral("/");
    QString tarezd = QStringLiteral("/");
    QString targ = QStringLiteral("/");
    std::array<QString, 12> tar{QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("/"),
                                QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("/"),
                                QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("/")};
    qint64 tare = contacts::kNoLastInstalment;
};

// One member as typed in the entry boxes.
struct MemberEntry {
    QString name;
    QString family;
    QString shsh;
    QString cod;
    QString num;
    MemberDates dates;
};

enum class SaveMemberResult {
    NoGroup,  // no member table is open on the entry page
    NoPhone,  // the phone box holds nothing but blanks
    Saved,
};

// Adds `entry` to the open member table ADOTable1: id 1 in an empty table, else
// max(id+1); names trimmed, the other texts as typed.
SaveMemberResult saveMember(contacts::ContactsData& db, const MemberEntry& entry);

}  // namespace rvx::records
