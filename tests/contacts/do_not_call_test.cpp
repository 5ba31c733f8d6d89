// The do-not-call list on a real database file: numbers in any script are one number, an
// older database (the delivered file, a restored backup) gains an empty list, and input
// that is no number is refused without reaching the table.
#include "app/contacts/database.h"
#include "app/contacts/database_check.h"
#include "app/contacts/do_not_call.h"
#include "tests/contacts/qt_print.h"
#include "tests/support/delivered_database.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace rvx::contacts;

namespace {

const QDateTime kMonday = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Runs `sql` on the file through a connection of its own, as another program would.
QStringList outside(const QString& path, const QString& sql) {
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("outside"));
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
        while (q.next()) rows << q.value(0).toString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("outside"));
    return rows;
}

const QString kHasTable = QStringLiteral("select name from sqlite_master where name='do_not_call'");

class DoNotCall : public rvx::test::DeliveredDatabase {
protected:
    void reopen() {
        db.ADOConnection1.Close();
        db.ADOConnection1.Open();
    }

    DoNotCallList list{db.ADOConnection1};
};

TEST_F(DoNotCall, AnOlderDatabaseGainsAnEmptyListAndKeepsWorking) {
    // The delivered file is a database from before the list.
    db.ADOConnection1.Close();
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::copy(QStringLiteral(RVX_DELIVERED_DATABASE), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_TRUE(outside(path, kHasTable).isEmpty());
    db.ADOConnection1.Open();
    EXPECT_EQ(outside(path, kHasTable), QStringList{QStringLiteral("do_not_call")});
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.Contains(QStringLiteral("09123456789")));
    db.ADOQuery1.Open();
    EXPECT_EQ(db.ADOQuery1.RecordCount(), 0);
    db.ADOQuery1.Close();

    // A second open leaves the list as it is.
    ASSERT_EQ(list.Add(QStringLiteral("09123456789"), DoNotCallReason::ByHand, kMonday), DoNotCallAdd::Added);
    reopen();
    EXPECT_TRUE(list.Contains(QStringLiteral("09123456789")));
}

TEST_F(DoNotCall, RestoringAnOlderBackupGivesAnEmptyListThatTakesNumbers) {
    ASSERT_EQ(list.Add(QStringLiteral("09123456789"), DoNotCallReason::ByHand, kMonday), DoNotCallAdd::Added);
    db.ADOConnection1.CloseForCopy();
    // A database with the list is one a restore takes, as is one from before it.
    EXPECT_TRUE(checkDatabaseFile(path).ok());
    EXPECT_TRUE(checkDatabaseFile(QStringLiteral(RVX_DELIVERED_DATABASE)).ok());
    rvx::test::copyClosedDatabase(QStringLiteral(RVX_DELIVERED_DATABASE), path);
    db.ADOConnection1.Open();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.Contains(QStringLiteral("09123456789")));
    EXPECT_EQ(list.Add(QStringLiteral("09123456789"), DoNotCallReason::ByHand, kMonday), DoNotCallAdd::Added);
}

TEST_F(DoNotCall, ANumberInAnyScriptOrSpacingIsOneEntry) {
    ASSERT_EQ(list.Add(QStringLiteral("09123456789"), DoNotCallReason::ByHand, kMonday), DoNotCallAdd::Added);
    // Persian digits with a blank and a dash, and a later date and another reason: the
    // first entry stays as it was.
    EXPECT_EQ(list.Add(QStringLiteral("۰۹۱۲ ۳۴۵-۶۷۸۹"), DoNotCallReason::ByKey, kMonday.addDays(1)),
              DoNotCallAdd::AlreadyListed);
    EXPECT_EQ(list.Count(), 1);
    reopen();  // what was added is in the file
    for (const char* written : {"09123456789", "٠٩١٢٣٤٥٦٧٨٩", "(0912) 345.6789", "\u200E0912\u00A0345 6789"}) {
        SCOPED_TRACE(written);
        const auto e = list.Find(QString::fromUtf8(written));
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->number, QStringLiteral("09123456789"));
        EXPECT_EQ(e->added, kMonday);
        EXPECT_EQ(e->reason, DoNotCallReason::ByHand);
    }
    EXPECT_FALSE(list.Contains(QStringLiteral("0912345678")));   // one digit short
    EXPECT_FALSE(list.Contains(QStringLiteral("091234567890")));  // one digit more

    EXPECT_TRUE(list.Remove(QStringLiteral("۰۹۱۲-۳۴۵-۶۷۸۹")));
    EXPECT_FALSE(list.Contains(QStringLiteral("09123456789")));
    EXPECT_FALSE(list.Remove(QStringLiteral("09123456789")));
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(DoNotCall, ReasonsAndDatesAreKeptPerNumber) {
    const QDateTime later = kMonday.addSecs(3600 * 26 + 7);
    ASSERT_EQ(list.Add(QStringLiteral("+989121111111"), DoNotCallReason::ByKey, kMonday), DoNotCallAdd::Added);
    ASSERT_EQ(list.Add(QStringLiteral("02122222222"), DoNotCallReason::Imported, later), DoNotCallAdd::Added);
    reopen();
    const auto key = list.Find(QStringLiteral("+989121111111"));
    const auto imported = list.Find(QStringLiteral("02122222222"));
    ASSERT_TRUE(key && imported);
    EXPECT_EQ(key->reason, DoNotCallReason::ByKey);
    EXPECT_EQ(key->added, kMonday);
    EXPECT_EQ(imported->reason, DoNotCallReason::Imported);
    EXPECT_EQ(imported->added, later);
    // "+98..." and "0..." are not taken for one another.
    EXPECT_FALSE(list.Contains(QStringLiteral("09121111111")));
}

TEST_F(DoNotCall, InputThatIsNoNumberIsRefusedAndNeverListed) {
    const QString twenty(20, u'9');
    const char* const odd[] = {"", "   ", "-", "+", "++98912", "98+912", "0912abc4567", "۰۹۱۲ الف",
                               "1' or '1'='1", "0912%", "_"};
    for (const char* text : odd) {
        SCOPED_TRACE(text);
        EXPECT_EQ(list.Add(QString::fromUtf8(text), DoNotCallReason::ByHand, kMonday), DoNotCallAdd::NotANumber);
        EXPECT_FALSE(list.Contains(QString::fromUtf8(text)));
        EXPECT_FALSE(list.Remove(QString::fromUtf8(text)));
    }
    EXPECT_EQ(list.Add(twenty + u'9', DoNotCallReason::ByHand, kMonday), DoNotCallAdd::NotANumber);
    EXPECT_EQ(list.Count(), 0);
    // The longest number the list takes, and a short one.
    EXPECT_EQ(list.Add(twenty, DoNotCallReason::ByHand, kMonday), DoNotCallAdd::Added);
    EXPECT_EQ(list.Add(QStringLiteral("110"), DoNotCallReason::ByHand, kMonday), DoNotCallAdd::Added);
    EXPECT_EQ(list.Count(), 2);
}

TEST_F(DoNotCall, SearchFindsPartsOfNumbersInAnyScript) {
    for (const char* n : {"09123456789", "09351112233", "+989124445566"})
        ASSERT_EQ(list.Add(QString::fromUtf8(n), DoNotCallReason::ByHand, kMonday), DoNotCallAdd::Added);
    auto numbers = [&](const char* fragment) {
        QStringList out;
        for (const DoNotCallEntry& e : list.Search(QString::fromUtf8(fragment))) out << e.number;
        return out;
    };
    EXPECT_EQ(numbers(""), (QStringList{"+989124445566", "09123456789", "09351112233"}));
    EXPECT_EQ(numbers("۰۹۱۲"), QStringList{"09123456789"});
    EXPECT_EQ(numbers("912"), (QStringList{"+989124445566", "09123456789"}));
    EXPECT_EQ(numbers("+"), QStringList{"+989124445566"});
    EXPECT_EQ(numbers("345-67"), QStringList{"09123456789"});
    EXPECT_TRUE(numbers("abc").isEmpty());
    EXPECT_TRUE(numbers("%").isEmpty());
}

TEST_F(DoNotCall, ATableGoneBehindTheConnectionIsAnEmptyList) {
    ASSERT_EQ(list.Add(QStringLiteral("09123456789"), DoNotCallReason::ByHand, kMonday), DoNotCallAdd::Added);
    outside(path, QStringLiteral("drop table do_not_call"));
    EXPECT_FALSE(list.Contains(QStringLiteral("09123456789")));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(list.Search({}).isEmpty());
    EXPECT_FALSE(list.Remove(QStringLiteral("09123456789")));
    EXPECT_EQ(list.Add(QStringLiteral("09123456789"), DoNotCallReason::ByKey, kMonday), DoNotCallAdd::Added);
    EXPECT_TRUE(list.Contains(QStringLiteral("09123456789")));
}

// Another program (the sqlite3 shell, a restored set from elsewhere) may store numbers as
// its users typed them: they are the same numbers.
TEST_F(DoNotCall, EntriesStoredInAnotherFormByAnotherProgramAreTheSameNumbers) {
    ASSERT_EQ(list.Add(QStringLiteral("5551230"), DoNotCallReason::ByHand, kMonday), DoNotCallAdd::Added);
    outside(path, QString::fromUtf8("insert into do_not_call values ('555-1231', 1800000000, 0), "
                                    "('۵۵۵۱۲۳۲', 1800000000, 1), (' 5551233', 1800000000, 2), "
                                    "(5551234, 1800000000, 0), ('+98 912', 1800000000, 0)"));
    DoNotCallList fresh(db.ADOConnection1);
    for (const char* n : {"5551230", "5551231", "5551232", "5551233", "5551234", "+98912", "۵۵۵-۱۲۳۱"}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(DoNotCallList(db.ADOConnection1).Contains(QString::fromUtf8(n)));
    }
    EXPECT_FALSE(fresh.Contains(QStringLiteral("5551235")));
    const auto persian = fresh.Find(QStringLiteral("5551232"));
    ASSERT_TRUE(persian);
    EXPECT_EQ(persian->number, QStringLiteral("5551232"));
    EXPECT_EQ(persian->reason, DoNotCallReason::ByKey);
    EXPECT_EQ(fresh.Add(QStringLiteral("5551231"), DoNotCallReason::ByHand, kMonday), DoNotCallAdd::AlreadyListed);

    QStringList found;
    for (const DoNotCallEntry& e : fresh.Search(QStringLiteral("555123"))) found << e.number;
    EXPECT_EQ(found, (QStringList{"5551230", "5551231", "5551232", "5551233", "5551234"}));

    // Removed in whatever form it was stored.
    EXPECT_TRUE(fresh.Remove(QStringLiteral("5551232")));
    EXPECT_TRUE(fresh.Remove(QStringLiteral("5551233")));
    EXPECT_FALSE(fresh.Contains(QStringLiteral("5551232")));
    EXPECT_EQ(outside(path, QStringLiteral("select count(*) from do_not_call")), QStringList{"4"});
}

// Entries in another form are held to be compared: a list of more of them than the bound
// (another program's, or a hostile file) cannot be read rather than take any memory.
TEST_F(DoNotCall, TooManyEntriesInAnotherFormCannotBeRead) {
    outside(path, QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) "
                                 "insert into do_not_call select '555-' || i, 0, 0 from n")
                      .arg(kDoNotCallOtherFormsLimit));
    EXPECT_TRUE(DoNotCallList(db.ADOConnection1).Contains(QStringLiteral("5551")));
    outside(path, QStringLiteral("insert into do_not_call values ('0912-1', 0, 0)"));
    EXPECT_THROW(DoNotCallList(db.ADOConnection1).Contains(QStringLiteral("09121")), DatabaseError);
}

// A view at the list's name shows whatever its query gives, not the numbers listed: it is
// a list that cannot be read, never an empty one.
TEST_F(DoNotCall, AViewAtTheListsNameCannotBeRead) {
    ASSERT_EQ(list.Add(QStringLiteral("09123456789"), DoNotCallReason::ByHand, kMonday), DoNotCallAdd::Added);
    outside(path, QStringLiteral("alter table do_not_call rename to kept"));
    outside(path, QStringLiteral("create view do_not_call as select * from kept where 0"));
    for (const char* name : {"do_not_call", "DO_NOT_CALL"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(list.Contains(QStringLiteral("09123456789")), DatabaseError);
        EXPECT_THROW(list.Count(), DatabaseError);
        EXPECT_THROW(list.Search({}), DatabaseError);
        EXPECT_THROW(list.Add(QStringLiteral("0912"), DoNotCallReason::ByHand, kMonday), DatabaseError);
        outside(path, QStringLiteral("drop view do_not_call"));
        outside(path, QStringLiteral("create view DO_NOT_CALL as select * from kept"));
    }
}

// A trigger that names the list (on it or on another table) can take away or hide what is
// added, and a number column of numeric type drops leading zeros: such a list cannot be
// read, so a run stops instead of dialling a number said to be listed.
TEST_F(DoNotCall, AListWithTriggersOrNumericNumbersCannotBeRead) {
    ASSERT_EQ(list.Add(QStringLiteral("09123456789"), DoNotCallReason::ByHand, kMonday), DoNotCallAdd::Added);
    const QStringList triggers[] = {
        {QStringLiteral("create trigger t after insert on do_not_call begin delete from do_not_call; end")},
        {QStringLiteral("create trigger t before insert on DO_NOT_CALL begin select raise(ignore); end")},
        {QStringLiteral("create table other (x)"),
         QStringLiteral("create trigger t after insert on other begin delete from do_not_call; end")},
    };
    for (const QStringList& statements : triggers) {
        SCOPED_TRACE(statements.back().toStdString());
        for (const QString& statement : statements) outside(path, statement);
        EXPECT_THROW(list.Contains(QStringLiteral("09123456789")), DatabaseError);
        EXPECT_THROW(list.Add(QStringLiteral("09120000000"), DoNotCallReason::ByHand, kMonday), DatabaseError);
        outside(path, QStringLiteral("drop trigger t"));
        outside(path, QStringLiteral("drop table if exists other"));
    }
    EXPECT_TRUE(list.Contains(QStringLiteral("09123456789")));
    outside(path, QStringLiteral("drop table do_not_call"));
    outside(path, QStringLiteral("create table do_not_call (number integer primary key, added integer, reason integer)"));
    EXPECT_THROW(list.Add(QStringLiteral("09123456789"), DoNotCallReason::ByHand, kMonday), DatabaseError);
    outside(path, QStringLiteral("drop table do_not_call"));
    outside(path, QStringLiteral("create table do_not_call (number text primary key, added integer, reason integer)"));
    EXPECT_EQ(list.Add(QStringLiteral("09123456789"), DoNotCallReason::ByHand, kMonday), DoNotCallAdd::Added);
    EXPECT_TRUE(list.Contains(QStringLiteral("09123456789")));
}

TEST_F(DoNotCall, AClosedConnectionThrows) {
    db.ADOConnection1.Close();
    EXPECT_THROW(list.Contains(QStringLiteral("09123456789")), DatabaseError);
    EXPECT_THROW(list.Add(QStringLiteral("09123456789"), DoNotCallReason::ByHand, kMonday), DatabaseError);
}

}  // namespace
