/*
 * Writes test data into a contacts database file. addGroup goes through the application's own
 * ContactsData tables: it adds a group row, then fills a member table named after the group code.
 * runOutside and replaceDoNotCallTable go around that layer through a separately named Qt SQLite
 * connection.
 */
#include "group_data.h"

#include "app/contacts/database.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>

namespace rvx::test {

void addGroup(const QString& path, int code, const std::string& name, const std::vector<MemberData>& members) {
    contacts::ContactsData d(path);
    d.ADOConnection1.Open();
    // The member table is named by the decimal group code, e.g. code 12 gives table "12". The same
    // text is stored as the group's gcode, which links the group row to its table.
    const QString table = QString::number(code);
    d.ADOTable2.Open();
    d.ADOTable2.Insert();
    d.ADOTable2.FieldByName("code").setAsInteger(code);
    d.ADOTable2.FieldByName("gname").setAsString(QString::fromStdString(name));
    d.ADOTable2.FieldByName("gcode").setAsString(table);
    d.ADOTable2.Post();
    // The table is created before ADOTable4 is given its name and opened, so it exists by the time
    // it is opened.
    d.ADOQuery2.CreateMemberTable(table);
    d.ADOTable4.setTableName(table);
    d.ADOTable4.Open();
    // Ids run 1, 2, 3 in the order of `members`; an empty list leaves the member table empty.
    int id = 1;
    for (const auto& m : members) {
        d.ADOTable4.Insert();
        d.ADOTable4.FieldByName("id").setAsInteger(id++);
        d.ADOTable4.FieldByName("num").setAsString(QString::fromStdString(m.num));
        d.ADOTable4.FieldByName("tart").setAsString(QString::fromStdString(m.tart));
        d.ADOTable4.Post();
    }
    d.ADOConnection1.Close();
}

bool runOutside(const QString& path, const QStringList& statements) {
    const QString name = QStringLiteral("runOutside");
    bool ok = false;
    {
        QSqlDatabase sql = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        sql.setDatabaseName(path);
        if (sql.open()) {
            QSqlQuery q(sql);
            // std::all_of stops at the first statement that fails, so the statements after it are
            // not run and the result is false.
            ok = std::all_of(statements.begin(), statements.end(), [&](const QString& s) { return q.exec(s); });
        }
        sql.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

bool replaceDoNotCallTable(const QString& path) {
    return runOutside(path, {QStringLiteral("drop table if exists do_not_call"),
                             QStringLiteral("create table do_not_call (phone text)")});
}

}  // namespace rvx::test
