// The contacts database on a real file: the delivered file, groups and their member tables,
// members, the date filter, and the connection around backup and restore.
#include "app/contacts/database.h"
#include "app/texts/texts.h"
#include "app/contacts/dataset_model.h"
#include "recording_ui.h"
#include "tests/contacts/qt_print.h"
#include "tests/support/delivered_database.h"

#include <QFile>
#include <QSet>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace rvx::contacts;

namespace {

struct Member {
    QString num;
    QString tart = QStringLiteral("/");
    QString tarezd = QStringLiteral("/");
    QString targ = QStringLiteral("/");
    QStringList tar = {};  // tar1.., the rest "/"
    QVariant tare = kNoLastInstalment;
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

class ContactsDb : public rvx::test::DeliveredDatabase {
protected:
    // Adds a group the way the group page does; answers its number.
    int addGroup(const QString& name) {
        db.ADOQ.Close();
        db.ADOQ.Open();
        const int n = int(db.ADOQ.FieldByName("ng").AsInteger());
        db.ADOTable2.Open();
        db.ADOTable2.Insert();
        db.ADOTable2.FieldByName("gname").setAsString(name);
        db.ADOTable2.FieldByName("gcode").setAsString(QString::number(n));
        db.ADOTable2.FieldByName("code").setAsInteger(n);
        db.ADOTable2.Post();
        db.ADOQuery2.CreateMemberTable(QString::number(n));
        db.ADOTable2.Close();
        return n;
    }

    void deleteGroup(const QString& name) {
        db.ADOQuery1.Close();
        db.ADOQuery1.Open();
        ASSERT_TRUE(db.ADOQuery1.Locate("gname", name));
        db.ADOQuery3.DropMemberTable(db.ADOQuery1.FieldByName("gcode").AsString());
        db.ADOQuery1.Delete();
    }

    // Adds a member to the open `t` the way the entry page does.
    void addMember(TADOTable& t, const Member& m) {
        qint64 id = 1;
        if (t.RecordCount() > 0) {
            db.ADOQuery4.Close();
            db.ADOQuery4.setTableName(t.TableName());
            db.ADOQuery4.Open();
            id = db.ADOQuery4.FieldByName("mx").AsInteger();
            db.ADOQuery4.Close();
        }
        t.Insert();
        t.FieldByName("id").setAsInteger(id);
        t.FieldByName("name").setAsString(QStringLiteral("name of ") + m.num);
        t.FieldByName("num").setAsString(m.num);
        t.FieldByName("tart").setAsString(m.tart);
        t.FieldByName("tarezd").setAsString(m.tarezd);
        t.FieldByName("targ").setAsString(m.targ);
        for (int i = 1; i <= 12; ++i)
            t.FieldByName(QStringLiteral("tar%1").arg(i))
                .setAsString(i <= m.tar.size() ? m.tar[i - 1] : QStringLiteral("/"));
        t.FieldByName("tare").setValue(m.tare);
        t.Post();
    }

    QStringList groupNames() {
        db.ADOQuery1.Close();
        db.ADOQuery1.Open();
        QStringList names;
        for (db.ADOQuery1.First(); !db.ADOQuery1.Eof(); db.ADOQuery1.Next())
            names << db.ADOQuery1.FieldByName("gname").AsString();
        return names;
    }

    QStringList numbers(TADOTable& t) {
        QStringList nums;
        for (t.First(); !t.Eof(); t.Next()) nums << t.FieldByName("num").AsString();
        return nums;
    }

    void openMembers(TADOTable& t, const QString& gcode, std::optional<DateFilter> filter = {}) {
        t.Close();
        t.setFiltered(false);
        if (filter) {
            t.setFilter(*filter);
            t.setFiltered(true);
        }
        t.setTableName(gcode);
        t.Open();
    }
};

TEST_F(ContactsDb, DeliveredFileHoldsOnlyTheCodeZeroRow) {
    db.ADOTable2.Open();
    ASSERT_EQ(db.ADOTable2.RecordCount(), 1);
    EXPECT_EQ(db.ADOTable2.FieldByName("code").AsInteger(), 0);
    db.ADOQuery1.Open();
    EXPECT_EQ(db.ADOQuery1.RecordCount(), 0);
    EXPECT_TRUE(db.ADOQuery1.Eof());
    db.ADOQ.Open();
    EXPECT_EQ(db.ADOQ.FieldByName("ng").AsInteger(), 1);
}

TEST_F(ContactsDb, GroupNumbersStartAtOneAndReuseTheHighest) {
    EXPECT_EQ(addGroup("a"), 1);
    EXPECT_EQ(addGroup("b"), 2);
    EXPECT_EQ(addGroup("c"), 3);
    EXPECT_EQ(groupNames(), QStringList({"a", "b", "c"}));

    // The member table has exactly the columns, types and order of every member table.
    {
        QSqlQuery q(db.ADOConnection1.database());
        ASSERT_TRUE(q.exec(R"(pragma table_info("1"))"));
        QStringList cols;
        while (q.next())
            cols << q.value("name").toString() + ' ' + q.value("type").toString().toLower() +
                        (q.value("notnull").toInt() ? " not null" : "");
        QStringList expected = {"id int", "name varchar(40)", "family varchar(50)", "shsh varchar(15)",
                                "cod varchar(15)", "num varchar(15) not null", "tart varchar(5)",
                                "tarezd varchar(5)", "targ varchar(5)"};
        for (int i = 1; i <= 12; ++i) expected << QStringLiteral("tar%1 varchar(5)").arg(i);
        expected << "tare int";
        EXPECT_EQ(cols, expected);
        for (int i = 0; i < 22; ++i) EXPECT_EQ(cols[i].section(' ', 0, 0), kMemberColumns[i].name);
    }

    // A member in the highest group, then the group goes: its number comes back with a
    // fresh, empty table.
    openMembers(db.ADOTable1, "3");
    addMember(db.ADOTable1, {"100"});
    db.ADOTable1.Close();
    deleteGroup("c");
    EXPECT_EQ(groupNames(), QStringList({"a", "b"}));
    EXPECT_EQ(addGroup("d"), 3);
    openMembers(db.ADOTable1, "3");
    EXPECT_EQ(db.ADOTable1.RecordCount(), 0);

    // Deleting a middle group does not free its number.
    deleteGroup("b");
    EXPECT_EQ(addGroup("e"), 4);
    EXPECT_EQ(groupNames(), QStringList({"a", "d", "e"}));
    db.ADOTable4.Close();
    EXPECT_THROW(openMembers(db.ADOTable4, "2"), DatabaseError);  // no such table
}

TEST_F(ContactsDb, MembersGetIdsAndEmptyDatesAsTheyAreStored) {
    addGroup("g");
    openMembers(db.ADOTable1, "1");
    addMember(db.ADOTable1, {"111"});
    addMember(db.ADOTable1, {"222"});
    EXPECT_EQ(db.ADOTable1.RecordCount(), 2);

    // The cursor as the calling run walks it.
    TADOTable& c = db.ADOTable1;
    c.First();
    EXPECT_EQ(c.RecNo(), 1);
    EXPECT_TRUE(c.Bof());
    EXPECT_FALSE(c.Eof());
    c.Next();
    EXPECT_EQ(c.FieldByName("num").AsString(), "222");
    EXPECT_FALSE(c.Eof());
    c.Next();  // past the last record: Eof, still on the last one
    EXPECT_TRUE(c.Eof());
    EXPECT_EQ(c.RecNo(), 2);
    c.Prior();
    EXPECT_EQ(c.FieldByName("num").AsString(), "111");
    EXPECT_TRUE(c.Locate("id", 2));  // an integer column found by an int
    EXPECT_EQ(c.RecNo(), 2);
    EXPECT_FALSE(c.Locate("num", "999"));
    EXPECT_EQ(c.RecNo(), 2);

    // Another data set on the same table sees the stored values.
    openMembers(db.ADOTable4, "1");
    ASSERT_EQ(db.ADOTable4.RecordCount(), 2);
    EXPECT_EQ(db.ADOTable4.FieldByName("id").AsInteger(), 1);
    for (const char* col : {"tart", "tarezd", "targ", "tar1", "tar7", "tar12"})
        EXPECT_EQ(db.ADOTable4.FieldByName(col).AsString(), "/") << col;
    EXPECT_EQ(db.ADOTable4.FieldByName("tare").AsInteger(), 88888888);
    EXPECT_TRUE(db.ADOTable4.FieldByName("family").IsNull());
    db.ADOTable4.Next();
    EXPECT_EQ(db.ADOTable4.FieldByName("id").AsInteger(), 2);

    // Editing and deleting through the editing table.
    db.ADOTable4.First();
    db.ADOTable4.Edit();
    db.ADOTable4.FieldByName("num").setAsString("333");
    db.ADOTable4.Post();
    EXPECT_EQ(numbers(db.ADOTable4), QStringList({"333", "222"}));
    db.ADOTable4.First();
    db.ADOTable4.Delete();
    EXPECT_EQ(db.ADOTable4.RecordCount(), 1);
    db.ADOTable4.Insert();  // deleting a record being inserted only abandons it
    db.ADOTable4.Delete();
    EXPECT_EQ(db.ADOTable4.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(db.ADOTable4.RecordCount(), 1);
    EXPECT_EQ(numbers(db.ADOTable4), QStringList({"222"}));
    db.ADOTable4.Delete();
    EXPECT_TRUE(db.ADOTable4.IsEmpty());
    EXPECT_THROW(db.ADOTable4.Delete(), DatabaseError);

    // A refused value (no telephone number) is not posted and the record stays in insert.
    db.ADOTable1.Insert();
    db.ADOTable1.FieldByName("id").setAsInteger(9);
    EXPECT_THROW(db.ADOTable1.Post(), DatabaseError);
    EXPECT_EQ(db.ADOTable1.State(), TDataSetState::dsInsert);
    db.ADOTable1.Cancel();
    db.ADOTable1.Close();
    openMembers(db.ADOTable1, "1");
    EXPECT_EQ(db.ADOTable1.RecordCount(), 0);
    EXPECT_THROW(db.ADOTable1.FieldByName("nosuch"), DatabaseError);
    EXPECT_THROW(db.ADOTable1.FieldByName("num").setAsString("1"), DatabaseError);  // not editing
}

TEST_F(ContactsDb, MemberDateValuesFromTheBoxes) {
    EXPECT_EQ(monthDayText("", ""), "/");
    EXPECT_EQ(monthDayText("12", "1"), "12/1");  // nothing pads it
    EXPECT_EQ(monthDayText("12", "01"), "12/01");
    EXPECT_EQ(tareValue("1389", "12", "15"), 13891215);
    EXPECT_EQ(tareValue("1389", "12", ""), 88888888);
    EXPECT_EQ(tareValue("", "12", "15"), 88888888);
    EXPECT_EQ(tareValue("1389", "1", "5"), 138915);
}

TEST_F(ContactsDb, DateFilterKeepsMatchingMembersOnEveryColumn) {
    addGroup("g");
    openMembers(db.ADOTable1, "1");
    const qint64 today = 13891215;
    // num tells which filter should keep the member.
    addMember(db.ADOTable1, {.num = "birth", .tart = "12/01"});
    addMember(db.ADOTable1, {.num = "birth-unpadded", .tart = "12/1"});
    addMember(db.ADOTable1, {.num = "wedding", .tarezd = "12/01"});
    addMember(db.ADOTable1, {.num = "contract", .targ = "12/01"});
    addMember(db.ADOTable1, {.num = "inst1-after", .tar = {"12/01"}, .tare = today + 1});
    addMember(db.ADOTable1, {.num = "inst12-on", .tar = {"/", "/", "/", "/", "/", "/", "/", "/", "/", "/", "/", "12/01"}, .tare = today});
    addMember(db.ADOTable1, {.num = "inst5-before", .tar = {"/", "/", "/", "/", "12/01"}, .tare = today - 1});
    addMember(db.ADOTable1, {.num = "inst7-endless", .tar = {"/", "/", "/", "/", "/", "/", "12/01"}});
    addMember(db.ADOTable1, {.num = "inst3-other-day", .tar = {"/", "/", "11/30"}, .tare = today + 10000});
    addMember(db.ADOTable1, {.num = "inst2-no-end", .tar = {"/", "12/01"}, .tare = QVariant()});
    addMember(db.ADOTable1, {.num = "inst4-last-year", .tar = {"/", "/", "/", "12/01"}, .tare = 13881215});

    struct Case {
        DateColumn column;
        QStringList kept;
    };
    const Case cases[] = {
        {DateColumn::Birthday, {"birth"}},
        {DateColumn::Wedding, {"wedding"}},
        {DateColumn::Contract, {"contract"}},
        {DateColumn::Instalment, {"inst1-after", "inst12-on", "inst7-endless"}},
    };
    for (const Case& c : cases) {
        openMembers(db.ADOTable1, "1", DateFilter{c.column, "12/01", today});
        EXPECT_EQ(db.ADOTable1.RecordCount(), c.kept.size());  // the run's MemberCount
        EXPECT_EQ(numbers(db.ADOTable1), c.kept) << int(c.column);
    }
    // The same filter stays on when another group's table is opened.
    addGroup("h");
    openMembers(db.ADOTable1, "2", DateFilter{DateColumn::Birthday, "12/01", today});
    EXPECT_EQ(db.ADOTable1.RecordCount(), 0);
    addMember(db.ADOTable1, {.num = "h-birth", .tart = "12/01"});
    db.ADOTable1.Close();
    db.ADOTable1.setTableName("2");
    db.ADOTable1.Open();
    EXPECT_EQ(numbers(db.ADOTable1), QStringList({"h-birth"}));
    // Switched off, every member is there.
    openMembers(db.ADOTable1, "1");
    EXPECT_EQ(db.ADOTable1.RecordCount(), 11);
}

TEST_F(ContactsDb, NamesHoldingQuotesAndSqlStayNames) {
    const QStringList names = {
        "x'); drop table groups; --",
        "a\"b\" or 1=1",
        "' or ''='",
        "گروه \"ويژه\" 'الف'",
    };
    for (const QString& n : names) addGroup(n);
    EXPECT_EQ(groupNames(), names);
    db.ADOQuery1.Close();
    db.ADOQuery1.Open();
    ASSERT_TRUE(db.ADOQuery1.Locate("gname", names[1]));
    EXPECT_EQ(db.ADOQuery1.FieldByName("code").AsInteger(), 2);
    EXPECT_FALSE(db.ADOQuery1.Locate("gname", "a"));

    // Member values too, and a filter date carrying SQL.
    openMembers(db.ADOTable1, "1");
    addMember(db.ADOTable1, {.num = "1' or '1'='1", .tart = "'/'"});
    openMembers(db.ADOTable1, "1", DateFilter{DateColumn::Birthday, "x' or 1=1 --", 0});
    EXPECT_EQ(db.ADOTable1.RecordCount(), 0);
    openMembers(db.ADOTable1, "1", DateFilter{DateColumn::Birthday, "'/'", 0});
    EXPECT_EQ(numbers(db.ADOTable1), QStringList({"1' or '1'='1"}));
}

TEST_F(ContactsDb, TableNamesAreOnlyDigits) {
    for (const char* bad : {"", "1; drop table groups", "groups", "1 ", "\"1\"", "١", "-1", "1234567890123456789"}) {
        EXPECT_FALSE(isMemberTableName(QString::fromUtf8(bad))) << bad;
        EXPECT_THROW(db.ADOTable1.setTableName(QString::fromUtf8(bad)), DatabaseError) << bad;
        EXPECT_THROW(db.ADOQuery4.setTableName(QString::fromUtf8(bad)), DatabaseError) << bad;
        EXPECT_THROW(db.ADOQuery2.CreateMemberTable(QString::fromUtf8(bad)), DatabaseError) << bad;
        EXPECT_THROW(db.ADOQuery3.DropMemberTable(QString::fromUtf8(bad)), DatabaseError) << bad;
    }
    // A group row whose gcode is not a number (a damaged file) opens nothing.
    db.ADOTable2.Open();
    db.ADOTable2.Insert();
    db.ADOTable2.FieldByName("code").setAsInteger(5);
    db.ADOTable2.FieldByName("gname").setAsString("bad");
    db.ADOTable2.FieldByName("gcode").setAsString("groups");
    db.ADOTable2.Post();
    db.ADOQuery1.Open();
    ASSERT_TRUE(db.ADOQuery1.Locate("gname", "bad"));
    EXPECT_THROW(db.ADOTable1.setTableName(db.ADOQuery1.FieldByName("gcode").AsString()), DatabaseError);
    EXPECT_TRUE(isMemberTableName("0123456789"));
}

TEST_F(ContactsDb, ClosedConnectionLeavesTheFileWholeForBackupAndRestore) {
    addGroup("g");
    openMembers(db.ADOTable1, "1");
    addMember(db.ADOTable1, {"111"});
    db.ADOQuery1.Open();

    db.ADOConnection1.Close();
    EXPECT_FALSE(db.ADOTable1.Active());
    EXPECT_FALSE(db.ADOQuery1.Active());
    EXPECT_THROW(db.ADOTable1.Open(), DatabaseError);
    EXPECT_FALSE(QFile::exists(path + "-journal"));
    EXPECT_FALSE(QFile::exists(path + "-wal"));

    // Backup: a byte copy of the file alone holds everything.
    const QString backup = dir.filePath("RvxBack.cfg");
    ASSERT_TRUE(QFile::copy(path, backup));
    EXPECT_EQ(readAll(backup), readAll(path));
    db.ADOConnection1.Open();
    addGroup("after backup");
    openMembers(db.ADOTable1, "1");
    addMember(db.ADOTable1, {"222"});
    EXPECT_EQ(groupNames().size(), 2);

    // Restore: the copy replaces the file while the connection is closed.
    db.ADOConnection1.Close();
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::copy(backup, path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    db.ADOConnection1.Open();
    EXPECT_EQ(groupNames(), QStringList({"g"}));
    openMembers(db.ADOTable1, "1");
    EXPECT_EQ(numbers(db.ADOTable1), QStringList({"111"}));
}

TEST_F(ContactsDb, GridModelShowsEditsAndDeletesMembers) {
    addGroup("g");
    openMembers(db.ADOTable1, "1");
    for (const char* n : {"111", "222", "333"}) addMember(db.ADOTable1, {n});

    DataSetModel grid(db.ADOTable4, memberGridColumns(), true);
    DataSetModel groups(db.ADOQuery1, groupListColumns(), false);
    EXPECT_EQ(grid.rowCount(), 0);
    openMembers(db.ADOTable4, "1");
    ASSERT_EQ(grid.rowCount(), 3);
    ASSERT_EQ(grid.columnCount(), 21);
    EXPECT_EQ(grid.headerData(0, Qt::Horizontal), QString::fromUtf8("نام"));
    EXPECT_EQ(grid.headerData(2, Qt::Horizontal), QString::fromUtf8("شماره تلفن"));
    EXPECT_EQ(grid.headerData(20, Qt::Horizontal), QString::fromUtf8("آخرين قسط"));
    EXPECT_EQ(grid.data(grid.index(1, 2)).toString(), "222");
    EXPECT_EQ(grid.data(grid.index(2, 20)).toLongLong(), 88888888);

    // An edit in place is posted; a refused one is reported and changes nothing.
    EXPECT_TRUE(grid.setData(grid.index(1, 2), "+9821"));
    EXPECT_FALSE(grid.setData(grid.index(0, 2), QVariant()));
    EXPECT_EQ(rvx::test::recordedUi().exceptions.size(), 1u);
    EXPECT_EQ(db.ADOTable4.State(), TDataSetState::dsBrowse);
    EXPECT_TRUE(grid.removeRows(2, 1));
    openMembers(db.ADOTable4, "1");
    EXPECT_EQ(numbers(db.ADOTable4), QStringList({"111", "+9821"}));
    EXPECT_EQ(grid.rowCount(), 2);
    EXPECT_TRUE(grid.flags(grid.index(0, 0)).testFlag(Qt::ItemIsEditable));
    EXPECT_FALSE(groups.flags(groups.index(0, 0)).testFlag(Qt::ItemIsEditable));

    // The group list follows its query; choosing a row makes it the current group.
    addGroup("h");
    db.ADOQuery1.Close();
    EXPECT_EQ(groups.rowCount(), 0);
    db.ADOQuery1.Open();
    ASSERT_EQ(groups.rowCount(), 2);
    EXPECT_EQ(groups.data(groups.index(1, 0)).toString(), "h");
    EXPECT_FALSE(groups.setData(groups.index(1, 0), "x"));
    groups.makeCurrent(1);
    EXPECT_EQ(db.ADOQuery1.FieldByName("gcode").AsString(), "2");
    db.ADOTable4.Close();
    EXPECT_EQ(grid.rowCount(), 0);
}

TEST(ContactsConnection, NeverCreatesOrAcceptsAForeignFile) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("Rvx.dll");
    TADOConnection c(missing);
    EXPECT_THROW(c.Open(), DatabaseError);
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_FALSE(c.Connected());

    const QString text = dir.filePath("text.dll");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    c.setDatabasePath(text);
    EXPECT_THROW(c.Open(), DatabaseError);
    EXPECT_EQ(readAll(text), QByteArray(4096, 'x'));

    // An SQLite file without the groups table is not a contacts database.
    const QString other = dir.filePath("other db.dll");
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "other");
        raw.setDatabaseName(other);
        ASSERT_TRUE(raw.open());
        QSqlQuery(raw).exec("create table t(x int)");
        raw.close();
    }
    QSqlDatabase::removeDatabase("other");
    c.setDatabasePath(other);
    EXPECT_THROW(c.Open(), DatabaseError);

    // A path with blanks and URI characters opens the right file.
    const QString odd = dir.filePath("a #b?c%20 d.dll");
    createDeliveredDatabase(odd);
    c.setDatabasePath(odd);
    c.Open();
    EXPECT_TRUE(c.Connected());
    TGroupsTable groups(c);
    groups.Open();
    EXPECT_EQ(groups.RecordCount(), 1);
    c.Close();
    EXPECT_FALSE(groups.Active());
}

// A file whose owner's write bit is off still opens, for reading, as it is: every write
// fails, also for the superuser, whom the system would let write anything.
TEST(ContactsConnection, ReadOnlyFileOpensForReadingOnly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Rvx.dll");
    createDeliveredDatabase(path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const QByteArray before = readAll(path);
    ContactsData db(path);
    db.ADOConnection1.Open();
    EXPECT_TRUE(db.ADOConnection1.ReadOnly());
    db.ADOTable2.Open();
    EXPECT_EQ(db.ADOTable2.RecordCount(), 1);
    db.ADOTable2.Insert();
    db.ADOTable2.FieldByName("gname").setAsString("g");
    db.ADOTable2.FieldByName("gcode").setAsString("1");
    db.ADOTable2.FieldByName("code").setAsInteger(1);
    EXPECT_THROW(db.ADOTable2.Post(), DatabaseError);
    db.ADOTable2.Cancel();
    EXPECT_THROW(TCreateTableQuery(db.ADOConnection1).CreateMemberTable("1"), DatabaseError);
    db.ADOConnection1.Close();
    EXPECT_EQ(readAll(path), before);
}

TEST(ContactsConnection, CreatingTheDeliveredFileReplacesAnOldOneWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Rvx.dll");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    createDeliveredDatabase(path);
    EXPECT_FALSE(QFile::exists(path + ".new"));
    ContactsData db(path);
    db.ADOConnection1.Open();
    db.ADOTable2.Open();
    EXPECT_EQ(db.ADOTable2.RecordCount(), 1);
    db.ADOQ.Open();
    EXPECT_EQ(db.ADOQ.FieldByName("ng").AsInteger(), 1);
}

}  // namespace

namespace {

// Bof and Eof follow the cursor: an empty set is both, First marks the start, Last and a
// step past the last record mark the end, any other move clears them.
// What the operator can act on (another program writing, a file that cannot be written, a
// full disk, a damaged file) is told in Persian, with the engine's words after it.
TEST(ContactsErrors, EngineCodesGiveTheKindsTheOperatorCanActOn) {
    using Kind = DatabaseError::Kind;
    const std::pair<int, Kind> codes[] = {
        {5, Kind::Busy},      {6, Kind::Busy},    {5 | (2 << 8), Kind::Busy}, {8, Kind::ReadOnly},
        {8 | (1 << 8), Kind::ReadOnly}, {13, Kind::DiskFull}, {11, Kind::Damaged}, {26, Kind::Damaged},
        {1, Kind::Other},     {19, Kind::Other},
    };
    for (const auto& [code, kind] : codes) EXPECT_EQ(DatabaseError::kindOfEngineCode(code), kind) << code;
    const std::pair<Kind, const char*> texts[] = {{Kind::Busy, rvx::app::texts::kDatabaseBusy},
                                                  {Kind::InUse, rvx::app::texts::kDatabaseInUse},
                                                  {Kind::ReadOnly, rvx::app::texts::kDatabaseReadOnly},
                                                  {Kind::DiskFull, rvx::app::texts::kDatabaseDiskFull},
                                                  {Kind::Damaged, rvx::app::texts::kDatabaseDamaged}};
    for (const auto& [kind, text] : texts) {
        const DatabaseError e(kind, QStringLiteral("engine words"));
        EXPECT_EQ(std::string(e.what()), std::string(text) + "\nengine words");
        EXPECT_EQ(e.engineText(), "engine words");
    }
    EXPECT_EQ(std::string(DatabaseError(QStringLiteral("Field 'x'")).what()), "Field 'x'");
    EXPECT_EQ(DatabaseError(QStringLiteral("Field 'x'")).kind(), Kind::Other);
}

TEST_F(ContactsDb, AWriteWhileAnotherProgramWritesWaitsThenSaysSoInPersian) {
    const int g = addGroup("G");
    db.ADOConnection1.Close();
    db.ADOConnection1.setBusyWaitMs(50);
    db.ADOConnection1.Open();
    openMembers(db.ADOTable1, QString::number(g));
    const auto failure = [&](const Member& m) -> std::optional<DatabaseError> {
        try {
            addMember(db.ADOTable1, m);
        } catch (const DatabaseError& e) {
            db.ADOTable1.Cancel();
            return e;
        }
        return std::nullopt;
    };
    {
        // An import holding the write lock for the whole of its transaction.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("importer"));
        other.setDatabaseName(path);
        ASSERT_TRUE(other.open());
        QSqlQuery q(other);
        ASSERT_TRUE(q.exec(QStringLiteral("begin immediate")));
        const auto busy = failure({.num = "5551000"});
        ASSERT_TRUE(busy);
        EXPECT_EQ(busy->kind(), DatabaseError::Kind::Busy);
        EXPECT_EQ(std::string(busy->what()), std::string(rvx::app::texts::kDatabaseBusy) + "\n" + busy->engineText());
        EXPECT_NE(busy->engineText().find("database is locked"), std::string::npos) << busy->engineText();
        ASSERT_TRUE(q.exec(QStringLiteral("rollback")));
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("importer"));
    EXPECT_FALSE(failure({.num = "5551001"}));  // once it is done, the save goes through

    // A connection that may not write (a read-only file or folder).
    QSqlQuery(db.ADOConnection1.database()).exec(QStringLiteral("pragma query_only = 1"));
    const auto readOnly = failure({.num = "5551002"});
    ASSERT_TRUE(readOnly);
    EXPECT_EQ(readOnly->kind(), DatabaseError::Kind::ReadOnly);
    EXPECT_EQ(std::string(readOnly->what()), std::string(rvx::app::texts::kDatabaseReadOnly) + "\n" + readOnly->engineText());
    EXPECT_NE(readOnly->engineText().find("readonly"), std::string::npos) << readOnly->engineText();
}

TEST_F(ContactsDb, BofAndEofFollowPositionAndCount) {
    addGroup("g");
    openMembers(db.ADOTable4, "1");
    TADOTable& t = db.ADOTable4;
    auto at = [&t] { return std::tuple(t.RecNo(), t.Bof(), t.Eof()); };
    EXPECT_EQ(at(), std::tuple(0, true, true));  // opened empty
    for (const char* n : {"1", "2", "3"}) addMember(t, {n});
    EXPECT_EQ(at(), std::tuple(3, false, false));  // on the record just posted

    struct Step {
        const char* what;
        std::function<void()> move;
        std::tuple<int, bool, bool> expected;  // RecNo, Bof, Eof
    };
    const Step steps[] = {
        {"First", [&] { t.First(); }, {1, true, false}},
        {"Prior at first", [&] { t.Prior(); }, {1, true, false}},
        {"Next", [&] { t.Next(); }, {2, false, false}},
        {"Last", [&] { t.Last(); }, {3, false, true}},
        {"Prior from last", [&] { t.Prior(); }, {2, false, false}},
        {"Next to last", [&] { t.Next(); }, {3, false, false}},
        {"Next past last", [&] { t.Next(); }, {3, false, true}},
        {"RecNo", [&] { t.setRecNo(1); }, {1, false, false}},
        {"Delete first", [&] { t.Delete(); }, {1, false, false}},
        {"Delete the rest", [&] { t.Delete(), t.Delete(); }, {0, true, true}},
    };
    for (const Step& s : steps) {
        s.move();
        EXPECT_EQ(at(), s.expected) << s.what;
    }
    // Reopened empty, and the moves of an empty set keep it at both ends.
    t.Close();
    t.Open();
    for (auto move : {&TDataSet::First, &TDataSet::Last, &TDataSet::Next, &TDataSet::Prior}) {
        (t.*move)();
        EXPECT_EQ(at(), std::tuple(0, true, true));
    }
}

// Values written into one column of a member table, and what the column then holds:
// nothing valid when the value is refused, kNull when the column is null.
const QVariant kNull = QVariant::fromValue(nullptr);
struct ValueCase {
    const char* field;
    QVariant value;
    QVariant stored;
};
std::vector<ValueCase> valueCases() {
    const QVariant refused;  // the value is not taken
    const QVariant null = kNull;
    return {
        {"tare", "13891215", qint64(13891215)},
        {"tare", " 42 ", qint64(42)},
        {"tare", "-7", qint64(-7)},
        {"tare", "", null},
        {"tare", QVariant(), null},
        {"tare", 2147483647, qint64(2147483647)},
        {"tare", "abc", refused},
        {"tare", "12x", refused},
        {"tare", "1.5", refused},
        {"tare", "2147483648", refused},  // beyond the engine's long integer
        {"id", "x", refused},
        {"num", "123456789012345", "123456789012345"},
        {"num", "1234567890123456", refused},
        {"tart", "12/01", "12/01"},
        {"tart", "12/011", refused},
        {"name", QString(40, u'ن'), QString(40, u'ن')},
        {"name", QString(41, u'ن'), refused},
        {"name", QString::fromUtf8("علی"), QString::fromUtf8("علي")},  // the code page's yeh
        {"name", QString::fromUtf8("a😀b"), QString::fromUtf8("a😀b")},
        {"num", 912345, "912345"},
        {"num", qint64(1234567890123456), refused},
        {"tare", qint64(2147483648), refused},
    };
}

void expectStored(const QVariant& v, const QVariant& expected) {
    if (expected == kNull) {
        EXPECT_TRUE(v.isNull());
    } else {
        EXPECT_EQ(v, expected);
        EXPECT_EQ(v.typeId(), expected.typeId());
    }
}

// Fields take their type and size from the table: integers from integer text (empty is
// null), text up to the declared length. A refused value raises the engine's error and
// nothing is posted.
TEST_F(ContactsDb, FieldsKeepTheirDeclaredTypeAndSize) {
    addGroup("g");
    openMembers(db.ADOTable4, "1");
    TADOTable& t = db.ADOTable4;
    EXPECT_EQ(t.FieldByName("tare").DataType(), TFieldType::ftInteger);
    EXPECT_EQ(t.FieldByName("id").DataType(), TFieldType::ftInteger);
    EXPECT_EQ(t.FieldByName("name").DataType(), TFieldType::ftString);
    EXPECT_EQ(t.FieldByName("name").Size(), 40);
    EXPECT_EQ(t.FieldByName("family").Size(), 50);
    EXPECT_EQ(t.FieldByName("num").Size(), 15);
    EXPECT_EQ(t.FieldByName("tar12").Size(), 5);
    db.ADOTable2.Open();
    EXPECT_EQ(db.ADOTable2.FieldByName("gname").Size(), 50);
    EXPECT_EQ(db.ADOTable2.FieldByName("code").DataType(), TFieldType::ftInteger);

    addMember(t, {"111"});
    auto stored = [&](const char* field) {
        QSqlQuery q(db.ADOConnection1.database());
        EXPECT_TRUE(q.exec(QStringLiteral("select %1 from \"1\"").arg(field)) && q.next());
        return q.value(0);
    };
    for (const ValueCase& c : valueCases()) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.value.toString().toStdString());
        t.First();
        const QVariant before = stored(c.field);
        t.Edit();
        if (!c.stored.isValid()) {
            EXPECT_THROW(t.FieldByName(c.field).setValue(c.value), DatabaseError);
            t.Post();
            EXPECT_EQ(stored(c.field), before);
        } else {
            t.FieldByName(c.field).setValue(c.value);
            t.Post();
            expectStored(stored(c.field), c.stored);
        }
    }

    // The grid's edit of an integer column to text is refused and reported: before, "abc"
    // was stored as text, which the instalment filter ranks above every date.
    DataSetModel grid(t, memberGridColumns(), true);
    ASSERT_TRUE(grid.setData(grid.index(0, 8), "12/01"));    // tar1
    ASSERT_TRUE(grid.setData(grid.index(0, 20), 13000101));  // tare, long past
    EXPECT_FALSE(grid.setData(grid.index(0, 20), "abc"));
    EXPECT_EQ(rvx::test::recordedUi().exceptions.size(), 1u);
    EXPECT_EQ(grid.data(grid.index(0, 20)).toLongLong(), 13000101);
    openMembers(db.ADOTable1, "1", DateFilter{DateColumn::Instalment, "12/01", 13891215});
    EXPECT_EQ(db.ADOTable1.RecordCount(), 0);
}

// Rows appended many at a time are checked as a field checks its value; a refused row
// leaves the table as it was, and the connection gets its own page cache back.
TEST_F(ContactsDb, AppendedRowsAreCheckedAsFieldsCheckThem) {
    addGroup("g");
    const QSqlDatabase sqlDb = db.ADOConnection1.database();
    auto query = [&](const QString& sql) {
        QSqlQuery q(sqlDb);
        EXPECT_TRUE(q.exec(sql) && q.next()) << sql.toStdString();
        return q.value(0);
    };
    const QVariant cache = query("pragma cache_size");
    {
        TMemberAppender appender(db.ADOConnection1, "1");
        qint64 id = 0;
        for (const ValueCase& c : valueCases()) {
            SCOPED_TRACE(std::string(c.field) + " = " + c.value.toString().toStdString());
            QVariantList row{++id, "n", "", "", "", "111"};
            for (int i = 0; i < 15; ++i) row << "/";
            row << kNoLastInstalment;
            ASSERT_EQ(row.size(), 22);
            int column = 0;
            while (QLatin1String(kMemberColumns[column].name) != QLatin1String(c.field)) ++column;
            row[column] = c.value;
            std::vector<QString> texts;
            texts.reserve(std::size_t(row.size()));  // the values look at them
            std::vector<TRowValue> values;
            for (const QVariant& v : row) {
                if (!v.isValid()) values.emplace_back();
                else if (v.typeId() == QMetaType::QString) values.emplace_back(texts.emplace_back(v.toString()));
                else values.emplace_back(v.toLongLong());
            }
            const QVariant rows = query(R"(select count(*) from "1")");
            if (!c.stored.isValid()) {
                EXPECT_THROW(appender.Append(values.data(), qsizetype(values.size())), DatabaseError);
                EXPECT_EQ(query(R"(select count(*) from "1")"), rows);
            } else {
                appender.Append(values.data(), qsizetype(values.size()));
                expectStored(query(QStringLiteral(R"(select %1 from "1" where rowid = last_insert_rowid())").arg(c.field)),
                             c.stored);
            }
        }
        EXPECT_NE(query("pragma cache_size"), cache);
        std::vector<TRowValue> tooFew(21);
        EXPECT_THROW(appender.Append(tooFew.data(), qsizetype(tooFew.size())), DatabaseError);
    }
    EXPECT_EQ(query("pragma cache_size"), cache);
}

}  // namespace

namespace {

// Names and member texts are stored and compared in their code-page form, so a name typed
// with the Persian yeh finds the group stored with the Arabic one, and dates typed in
// Persian digits are the same dates.
TEST_F(ContactsDb, TypedPersianFormsAreStoredAndComparedInTheCodePageForm) {
    const QString arabicYeh = QString::fromUtf8("مشتري ويژه");
    const QString persianYeh = QString::fromUtf8("مشتری ویژه");
    addGroup(persianYeh);
    EXPECT_EQ(groupNames(), QStringList({arabicYeh}));
    db.ADOQuery1.Open();
    EXPECT_TRUE(db.ADOQuery1.Locate("gname", arabicYeh));
    EXPECT_TRUE(db.ADOQuery1.Locate("gname", persianYeh));  // the duplicate check finds it

    openMembers(db.ADOTable1, "1");
    const QString persianDate = QString::fromUtf8("۱۲/۰۱");
    addMember(db.ADOTable1, {.num = QString::fromUtf8("۰۹۱۲۱۲۳۴۵۶۷"), .tart = persianDate,
                             .tar = {persianDate},
                             .tare = tareValue(QString::fromUtf8("۱۳۸۹"), QString::fromUtf8("۱۲"),
                                               QString::fromUtf8("۱۵"))});
    QSqlQuery q(db.ADOConnection1.database());
    ASSERT_TRUE(q.exec(R"(select num, tart, tar1, tare from "1")") && q.next());
    EXPECT_EQ(q.value(0).toString(), "09121234567");
    EXPECT_EQ(q.value(1).toString(), "12/01");
    EXPECT_EQ(q.value(2).toString(), "12/01");
    EXPECT_EQ(q.value(3).toLongLong(), 13891215);
    EXPECT_EQ(monthDayText(QString::fromUtf8("۱۲"), QString::fromUtf8("۰۱")), "12/01");

    // The filter date typed in Persian digits keeps the member.
    for (DateColumn c : {DateColumn::Birthday, DateColumn::Instalment}) {
        openMembers(db.ADOTable1, "1", DateFilter{c, persianDate, 13891215});
        EXPECT_EQ(db.ADOTable1.RecordCount(), 1) << int(c);
    }
}

}  // namespace

namespace {

// A member table larger than the pages kept in memory, read every way the program reads
// it; every answer is checked against the table itself.
class PagedMembers : public ContactsDb {
protected:
    static constexpr int kRows = 1000;

    void SetUp() override {
        ContactsDb::SetUp();
        addGroup("big");
        QSqlDatabase raw = db.ADOConnection1.database();
        ASSERT_TRUE(raw.transaction());
        QSqlQuery q(raw);
        ASSERT_TRUE(q.prepare(R"(insert into "1"(id,num,tart,tare) values(?,?,?,?))"));
        for (int i = 1; i <= kRows; ++i) {
            q.addBindValue(i);
            q.addBindValue(QString::number(i));
            q.addBindValue(i % 3 == 0 ? "12/01" : "/");  // a third kept by the birthday filter
            q.addBindValue(kNoLastInstalment);
            ASSERT_TRUE(q.exec());
        }
        ASSERT_TRUE(raw.commit());
    }

    QStringList expected(const QString& where = {}) {
        QSqlQuery q(db.ADOConnection1.database());
        EXPECT_TRUE(q.exec(QStringLiteral(R"(select num from "1" %1 order by rowid)").arg(where)));
        QStringList nums;
        while (q.next()) nums << q.value(0).toString();
        return nums;
    }

    QStringList backwards(TADOTable& t) {
        QStringList nums;
        for (t.Last(); !t.Bof(); t.Prior()) nums.prepend(t.FieldByName("num").AsString());
        return nums;
    }
};

TEST_F(PagedMembers, WalksJumpsAndEditsMatchTheTable) {
    const DateFilter birthday{DateColumn::Birthday, "12/01", 0};
    for (const bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "filtered" : "whole table");
        TADOTable& t = db.ADOTable1;
        openMembers(t, "1", filtered ? std::optional(birthday) : std::nullopt);
        const QString where = filtered ? "where tart='12/01'" : "";
        EXPECT_EQ(t.RecordCount(), expected(where).size());
        EXPECT_EQ(numbers(t), expected(where));
        EXPECT_EQ(backwards(t), expected(where));

        // Jumps far apart, as a grid scrolled by its bar; the model reads without moving.
        DataSetModel grid(t, memberGridColumns(), true);
        for (int row : {t.RecordCount() - 1, 0, t.RecordCount() / 2, 5, t.RecordCount() - 130, 700 % t.RecordCount()}) {
            EXPECT_EQ(grid.data(grid.index(row, 2)).toString(), expected(where)[row]) << row;
            t.setRecNo(row + 1);
            EXPECT_EQ(t.FieldByName("num").AsString(), expected(where)[row]) << row;
        }

        // Deletes in the middle and at both ends, an edit, and records added at the end.
        for (int recNo : {t.RecordCount() / 2, 1, t.RecordCount(), 129, 128}) {
            t.setRecNo(recNo);
            t.Delete();
        }
        t.setRecNo(200);
        t.Edit();
        t.FieldByName("name").setAsString("edited");
        t.Post();
        addMember(t, {.num = "new-1"});
        addMember(t, {.num = "new-2"});
        EXPECT_EQ(t.FieldByName("num").AsString(), "new-2");
        EXPECT_EQ(t.RecNo(), t.RecordCount());
        const QStringList now = expected(filtered ? "where tart='12/01' or num like 'new-%'" : "");
        EXPECT_EQ(numbers(t), now);
        EXPECT_EQ(backwards(t), now);
        t.setRecNo(200);
        EXPECT_EQ(t.FieldByName("name").AsString(), "edited");
        EXPECT_TRUE(t.Locate("num", now[now.size() - 3]));
        EXPECT_EQ(t.RecNo(), now.size() - 2);
        QSqlQuery(db.ADOConnection1.database()).exec(R"(delete from "1" where num like 'new-%')");
    }
}

// The set is fixed when it opens: a row another writer adds later is not part of it.
TEST_F(PagedMembers, RowsAddedByAnotherWriterStayOutOfAnOpenSet) {
    openMembers(db.ADOTable4, "1");
    openMembers(db.ADOTable1, "1");
    addMember(db.ADOTable1, {.num = "entry-page"});
    EXPECT_EQ(db.ADOTable4.RecordCount(), kRows);
    db.ADOTable4.Last();
    EXPECT_EQ(db.ADOTable4.FieldByName("num").AsString(), QString::number(kRows));
    EXPECT_EQ(numbers(db.ADOTable4).size(), kRows);
}

}  // namespace

namespace {

QStringList indexesOf(const QSqlDatabase& raw, const QString& table) {
    QSqlQuery q(raw);
    q.prepare("select name from sqlite_master where type='index' and tbl_name=? order by name");
    q.addBindValue(table);
    q.exec();
    QStringList names;
    while (q.next()) names << q.value(0).toString();
    return names;
}

QString queryPlan(const QSqlDatabase& raw, const QString& sql) {
    QSqlQuery q(raw);
    EXPECT_TRUE(q.exec("explain query plan " + sql)) << q.lastError().text().toStdString();
    QStringList plan;
    while (q.next()) plan << q.value(3).toString();
    return plan.join(" | ");
}

QString integrityCheck(const QSqlDatabase& raw) {
    QSqlQuery q(raw);
    return q.exec("pragma integrity_check") && q.next() ? q.value(0).toString() : q.lastError().text();
}

QStringList allMembers(const QSqlDatabase& raw, const QString& table) {
    QSqlQuery q(raw);
    q.exec(QStringLiteral(R"(select * from "%1" order by rowid)").arg(table));
    QStringList rows;
    while (q.next()) {
        QStringList cols;
        for (int i = 0; i < q.record().count(); ++i) cols << q.value(i).toString();
        rows << cols.join('|');
    }
    return rows;
}

// A database written the way the previous version wrote it (rollback journal, member
// tables without indexes) opens, gains the indexes of every member table, and its filters
// keep the same members in the same order; the date filters are answered from the indexes.
TEST(ContactsIndexes, OlderDatabaseGainsIndexesAndFiltersKeepTheirResults) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Rvx.dll");
    createDeliveredDatabase(path);
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "older");
        raw.setDatabaseName(path);
        ASSERT_TRUE(raw.open());
        QSqlQuery q(raw);
        for (const char* sql :
             {"insert into groups(code,gname,gcode) values(1,'a','1')",
              "insert into groups(code,gname,gcode) values(2,'b','2')",
              "create table \"1\"(id int,name varchar(40),family varchar(50),shsh varchar(15),cod varchar(15),"
              "num varchar(15) not null,tart varchar(5),tarezd varchar(5),targ varchar(5),\r\ntar1 varchar(5),"
              "tar2 varchar(5),tar3 varchar(5),tar4 varchar(5),tar5 varchar(5),tar6 varchar(5),tar7 varchar(5),"
              "tar8 varchar(5),tar9 varchar(5),tar10 varchar(5),tar11 varchar(5),tar12 varchar(5),tare int)",
              "create table \"2\"(id int, num varchar(15) not null, tart varchar(5))"})  // a damaged one
            ASSERT_TRUE(q.exec(sql)) << sql << q.lastError().text().toStdString();
        ASSERT_TRUE(q.prepare(R"(insert into "1"(id,num,tart,tarezd,targ,tar1,tar5,tar12,tare) values(?,?,?,?,?,?,?,?,?))"));
        for (int i = 1; i <= 300; ++i) {
            const auto md = [&](int k) { return QStringLiteral("%1/01").arg((i + k) % 12 + 1, 2, 10, QChar('0')); };
            for (const QVariant& v : {QVariant(i), QVariant(QString::number(i)), QVariant(md(0)), QVariant(md(1)),
                                      QVariant(md(2)), QVariant(md(3)), QVariant(md(4)), QVariant(md(5)),
                                      QVariant(i % 4 == 0 ? kNoLastInstalment : 13890000 + i * 10)})
                q.addBindValue(v);
            ASSERT_TRUE(q.exec());
        }
        raw.close();
    }
    QSqlDatabase::removeDatabase("older");

    ContactsData db(path);
    db.ADOConnection1.Open();
    const QSqlDatabase raw = db.ADOConnection1.database();
    QStringList expected = {"1_nextid", "1_tarezd", "1_targ", "1_tart"};
    for (int i = 1; i <= 12; ++i) expected << QStringLiteral("1_tar%1").arg(i);
    expected.sort();
    EXPECT_EQ(indexesOf(raw, "1"), expected);
    EXPECT_EQ(indexesOf(raw, "2"), QStringList({"2_nextid", "2_tart"}));  // only what its columns allow

    // Each filter against the same statement run without the indexes.
    struct Case {
        DateFilter filter;
        QString where;
    };
    const Case cases[] = {
        {{DateColumn::Birthday, "03/01", 0}, "tart='03/01'"},
        {{DateColumn::Wedding, "03/01", 0}, "tarezd='03/01'"},
        {{DateColumn::Contract, "03/01", 0}, "targ='03/01'"},
        {{DateColumn::Instalment, "03/01", 13891500},
         "(tar1='03/01' or tar5='03/01' or tar12='03/01') and tare>=13891500"},
    };
    for (const Case& c : cases) {
        db.ADOTable1.Close();
        db.ADOTable1.setFilter(c.filter);
        db.ADOTable1.setFiltered(true);
        db.ADOTable1.setTableName("1");
        db.ADOTable1.Open();
        QSqlQuery q(raw);
        ASSERT_TRUE(q.exec(QStringLiteral(R"(select num from "1" not indexed where %1 order by rowid)").arg(c.where)));
        QStringList want;
        while (q.next()) want << q.value(0).toString();
        ASSERT_FALSE(want.isEmpty());
        QStringList got;
        for (db.ADOTable1.First(); !db.ADOTable1.Eof(); db.ADOTable1.Next()) got << db.ADOTable1.FieldByName("num").AsString();
        EXPECT_EQ(got, want) << c.where.toStdString();
    }
    EXPECT_NE(queryPlan(raw, R"(select rowid from "1" where tart='03/01')").indexOf("INDEX 1_tart"), -1);
    QString instalment;
    for (int i = 1; i <= 12; ++i) instalment += QStringLiteral("%1(tar%2='03/01' and tare>=1)").arg(i > 1 ? " or " : "").arg(i);
    const QString plan = queryPlan(raw, R"(select rowid from "1" where )" + instalment);
    EXPECT_NE(plan.indexOf("MULTI-INDEX OR"), -1) << plan.toStdString();
    EXPECT_EQ(plan.indexOf("SCAN"), -1) << plan.toStdString();
    EXPECT_NE(queryPlan(raw, R"(select max(id+1) from "1")").indexOf("1_nextid"), -1);

    // A group added now has its indexes from the start; they go with its table.
    db.ADOQuery2.CreateMemberTable("3");
    EXPECT_EQ(indexesOf(raw, "3").size(), 16);
    db.ADOQuery3.DropMemberTable("3");
    EXPECT_TRUE(indexesOf(raw, "3").isEmpty());
}

// Backup while the write-ahead log holds members the file does not, then restore over a
// database that has changed since, with a stale log of another state left beside it: the
// restored database holds exactly the members of the backup.
TEST_F(ContactsDb, BackupWithALiveLogRestoresTheSameMembers) {
    addGroup("g");
    openMembers(db.ADOTable1, "1");
    for (const char* n : {"111", "222", "333"}) addMember(db.ADOTable1, {n});
    ASSERT_GT(QFileInfo(path + "-wal").size(), 0);  // the members are in the log so far
    const QStringList atBackup = allMembers(db.ADOConnection1.database(), "1");

    db.ADOConnection1.CloseForCopy();
    EXPECT_FALSE(db.ADOTable1.Active());
    EXPECT_LE(QFileInfo(path + "-wal").size(), 0);
    const QString backup = dir.filePath("RvxBack.cfg");
    rvx::test::copyClosedDatabase(path, backup);
    EXPECT_EQ(readAll(backup), readAll(path));

    // Changes after the backup, and a log holding more of them left by another program.
    db.ADOConnection1.Open();
    openMembers(db.ADOTable1, "1");
    addMember(db.ADOTable1, {"444"});
    QByteArray staleLog;
    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other-program");
        other.setDatabaseName(path);
        ASSERT_TRUE(other.open());
        ASSERT_TRUE(QSqlQuery(other).exec(R"(update "1" set num='changed')"));
        staleLog = readAll(path + "-wal");
        other.close();
    }
    QSqlDatabase::removeDatabase("other-program");
    ASSERT_FALSE(staleLog.isEmpty());

    db.ADOConnection1.CloseForCopy();
    {
        QFile f(path + "-wal");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(staleLog);
    }
    rvx::test::copyClosedDatabase(backup, path);
    EXPECT_FALSE(QFile::exists(path + "-wal"));
    db.ADOConnection1.Open();
    EXPECT_EQ(allMembers(db.ADOConnection1.database(), "1"), atBackup);
    EXPECT_EQ(integrityCheck(db.ADOConnection1.database()), "ok");
}

}  // namespace

namespace {

// The child of the crash test: adds members to group 1 of the database named in its
// environment the way the entry page does, and after each insert returns writes the
// member's number to the pipe named there, until it is killed.
TEST(ContactsCrashChild, DISABLED_AddsMembersUntilKilled) {
    const char* dbPath = std::getenv("RVX_CRASH_DB");
    const char* fdText = std::getenv("RVX_CRASH_FD");
    ASSERT_TRUE(dbPath && fdText);
    const int fd = std::atoi(fdText);
    ContactsData db(QString::fromLocal8Bit(dbPath));
    db.ADOConnection1.Open();
    TADOTable& t = db.ADOTable1;
    t.setTableName("1");
    t.Open();
    for (int i = 1; i <= 100000; ++i) {
        db.ADOQuery4.Close();
        db.ADOQuery4.setTableName("1");
        db.ADOQuery4.Open();
        const QVariant next = db.ADOQuery4.FieldByName("mx").Value();
        t.Insert();
        t.FieldByName("id").setValue(next.isNull() ? QVariant(1) : next);
        t.FieldByName("num").setAsString(QString::number(i));
        t.FieldByName("tare").setAsInteger(kNoLastInstalment);
        t.Post();
        const std::string line = std::to_string(i) + "\n";
        ASSERT_EQ(::write(fd, line.data(), line.size()), ssize_t(line.size()));
    }
}

// kill -9 in the middle of a burst of member inserts: the database opens, passes the
// engine's integrity check, and holds every member whose insert had returned.
TEST(ContactsCrash, KilledDuringABurstOfInsertsKeepsEveryReturnedMember) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Rvx.dll");
    createDeliveredDatabase(path);
    {
        ContactsData db(path);
        db.ADOConnection1.Open();
        db.ADOTable2.Open();
        db.ADOTable2.Insert();
        db.ADOTable2.FieldByName("code").setAsInteger(1);
        db.ADOTable2.FieldByName("gcode").setAsString("1");
        db.ADOTable2.FieldByName("gname").setAsString("g");
        db.ADOTable2.Post();
        db.ADOQuery2.CreateMemberTable("1");
    }

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Everything the child needs is made before the fork: only exec follows it.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("RVX_CRASH_DB=" + path.toStdString());
    env.push_back("RVX_CRASH_FD=" + std::to_string(fds[1]));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=ContactsCrashChild.*",
                disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(devNull, STDOUT_FILENO);
        ::close(fds[0]);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(devNull);
    ::close(fds[1]);
    ASSERT_GT(child, 0);

    // Read what the child reports; kill it at once when enough members are in.
    constexpr int kBurst = 150;
    int returned = 0;
    std::string pending;
    char buf[256];
    while (returned < kBurst) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, std::size_t(n));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            returned = std::stoi(pending.substr(0, nl));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fds[0]);
    ASSERT_EQ(returned, kBurst) << "the child stopped early";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    ContactsData db(path);
    db.ADOConnection1.Open();
    EXPECT_EQ(integrityCheck(db.ADOConnection1.database()), "ok");
    db.ADOTable1.setTableName("1");
    db.ADOTable1.Open();
    QSet<int> stored;
    for (db.ADOTable1.First(); !db.ADOTable1.Eof(); db.ADOTable1.Next())
        stored.insert(db.ADOTable1.FieldByName("num").AsString().toInt());
    for (int i = 1; i <= returned; ++i) EXPECT_TRUE(stored.contains(i)) << "member " << i << " lost";
    EXPECT_LE(stored.size(), returned + 1);  // at most the insert under way when it was killed
}

}  // namespace
