// Adds a group and its member table to a contacts database file, as the group and member
// pages would; for tests that prepare a database before a program runs on it.
#pragma once

#include "app/contacts/database.h"

#include <string>
#include <vector>

namespace rvx::test {

struct MemberRow {
    std::string num;
    std::string tart;  // birthday "MM/DD"; empty: none
};

inline void addGroup(const QString& databasePath, int code, const std::string& name,
                     const std::vector<MemberRow>& members) {
    contacts::ContactsData d(databasePath);
    d.ADOConnection1.Open();
    const QString table = QString::number(code);
    d.ADOTable2.Open();
    d.ADOTable2.Insert();
    d.ADOTable2.FieldByName("code").setValue(code);
    d.ADOTable2.FieldByName("gname").setValue(QString::fromStdString(name));
    d.ADOTable2.FieldByName("gcode").setValue(table);
    d.ADOTable2.Post();
    d.ADOQuery2.CreateMemberTable(table);
    d.ADOTable4.setTableName(table);
    d.ADOTable4.Open();
    int id = 1;
    for (const auto& m : members) {
        d.ADOTable4.Insert();
        d.ADOTable4.FieldByName("id").setValue(id++);
        d.ADOTable4.FieldByName("num").setValue(QString::fromStdString(m.num));
        d.ADOTable4.FieldByName("tart").setValue(QString::fromStdString(m.tart));
        d.ADOTable4.Post();
    }
    d.ADOConnection1.Close();
}

}  // namespace rvx::test
