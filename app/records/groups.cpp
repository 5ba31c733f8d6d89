/*
 * Adds and deletes groups and saves members by driving the shared data sets of `ContactsData`.
 * ADOQ gives the next group number, ADOTable2 is the `groups` table, and ADOQuery1's current row
 * names the group being deleted or opened. ADOTable1 is the open member table that saveMember adds
 * to, with ADOQuery4 giving its highest id. Every function leaves the data sets it reopened closed
 * again, except the member table opened by openCurrentGroup.
 */
#include "app/records/groups.h"

#include "app/contacts/code_page_text.h"

namespace rvx::records {

using contacts::ContactsData;
using contacts::DatabaseError;

AddGroupResult addGroup(ContactsData& db, const QString& name) {
    if (name.isEmpty()) return AddGroupResult::EmptyName;
    // Closing before opening runs ADOQ's query again, so the number reflects groups added since it
    // last ran.
    db.ADOQ.Close();
    db.ADOQ.Open();
    // "ng" is empty only when `groups` has no rows at all, not even the delivered one.
    const QVariant ng = db.ADOQ.FieldByName(QStringLiteral("ng")).Value();
    const qint64 number = ng.isNull() ? 1 : ng.toLongLong();
    db.ADOQ.Close();

    // Names are stored in their code-page form, so a name typed with the Persian yeh is
    // the same name as one stored with the Arabic yeh.
    const QString stored = contacts::toCodePageText(name);
    auto& groups = db.ADOTable2;
    groups.Close();
    groups.Open();
    for (groups.First(); !groups.Eof(); groups.Next()) {
        // The comparison is with the code-page form of the typed name, so a name already stored in
        // that form matches even when typed with the other yeh.
        if (groups.FieldByName(QStringLiteral("gname")).AsString() == stored) {
            groups.Close();
            return AddGroupResult::Duplicate;
        }
    }
    // The same number goes into the row twice: as text in gcode, which names the member table, and
    // as an integer in code.
    groups.Insert();
    groups.FieldByName(QStringLiteral("gname")).setAsString(name);
    groups.FieldByName(QStringLiteral("gcode")).setAsString(QString::number(number));
    groups.FieldByName(QStringLiteral("code")).setAsInteger(number);
    groups.Post();
    // The member table is created only after the row is posted, and it is named by the number,
    // e.g. "7".
    db.ADOQuery2.CreateMemberTable(QString::number(number));
    groups.Close();
    return AddGroupResult::Added;
}

DeleteGroupResult deleteCurrentGroup(ContactsData& db) {
    DeleteGroupResult result;
    try {
        // The table name is read from ADOQuery1's current row, so the drop must come before the
        // row is deleted.
        db.ADOQuery3.DropMemberTable(db.ADOQuery1.FieldByName(QStringLiteral("gcode")).AsString());
    } catch (const DatabaseError&) {
        result.dropFailed = true;
    }
    try {
        // This runs in its own try, so it is attempted even when the drop failed.
        db.ADOQuery1.Delete();
    } catch (const DatabaseError&) {
        result.rowDeleteFailed = true;
    }
    return result;
}

void openCurrentGroup(ContactsData& db, contacts::TADOTable& table, bool filterOff) {
    // The table is closed before its filter and name change, so the next Open uses both.
    table.Close();
    if (filterOff) table.setFiltered(false);
    table.setTableName(db.ADOQuery1.FieldByName(QStringLiteral("gcode")).AsString());
    table.Open();
}

QString countLabel(const QString& groupName, int count) {
    // For example, "Friends" with 5 members gives "Friends", eleven spaces, the label, two spaces,
    // then "5".
    return groupName + QString(11, u' ') + QStringLiteral("تعداد اعضا") + QString(2, u' ') +
           QString::number(count);
}

SaveMemberResult saveMember(ContactsData& db, const MemberEntry& e) {
    auto& table = db.ADOTable1;
    if (!table.Active()) return SaveMemberResult::NoGroup;
    qint64 id = 1;
    // ADOQuery4 is pointed at this member table and its mx column supplies the id; a table with no
    // rows starts at 1.
    if (table.RecordCount() > 0) {
        db.ADOQuery4.Close();
        db.ADOQuery4.setTableName(table.TableName());
        db.ADOQuery4.Open();
        id = db.ADOQuery4.FieldByName(QStringLiteral("mx")).AsInteger();
        db.ADOQuery4.Close();
    }
    // This check comes before Insert, so a refused phone leaves the table untouched.
    if (e.num.trimmed().isEmpty()) return SaveMemberResult::NoPhone;

    table.Insert();
    try {
        auto set = [&](const char* field, const QVariant& v) {
            table.FieldByName(QString::fromLatin1(field)).setValue(v);
        };
        set("id", id);
        set("name", e.name.trimmed());
        set("family", e.family.trimmed());
        set("shsh", e.shsh);
        set("cod", e.cod);
        set("num", e.num);
        set("tart", e.dates.tart);
        set("tarezd", e.dates.tarezd);
        set("targ", e.dates.targ);
        // Array index i fills field tar(i+1), so the twelve entries go into tar1 to tar12.
        for (std::size_t i = 0; i < e.dates.tar.size(); ++i)
            table.FieldByName(QStringLiteral("tar%1").arg(i + 1)).setValue(e.dates.tar[i]);
        set("tare", e.dates.tare);
        table.Post();
    } catch (...) {
        // A refused row is not posted, and the table goes back to browsing it.
        table.Cancel();
        throw;
    }
    return SaveMemberResult::Saved;
}

}  // namespace rvx::records
