// Backup and restore of the database file.
#include "records_fixture.h"

#include "app/forms/backup_progress_window.h"
#include "app/texts/texts.h"
#include "app/contacts/database_check.h"
#include "app/records/backup_files.h"
#include "app/folderlock/folder_lock.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QProgressBar>
#include <QSqlQuery>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace rvx::app::test {
namespace {

class BackupTest : public RecordsTest {
protected:
    void SetUp() override {
        RecordsTest::SetUp();
        start();
        goTo(form().ui.TabSheet3);
        addGroup("Before");
        goTo(form().ui.TabSheet5);
        shown().messages.clear();
        ASSERT_TRUE(QDir().mkpath(dir() + "media"));
    }

    BackupPage& page() { return *form().backup; }
    std::string media(const char* name = "") const { return file("media/") + name; }
    std::string set(const char* name) const { return media("Rovanix Backup/") + name; }

    void backUpInto(const std::string& folder) {
        shown().folderAnswers.push_back(folder);
        form().BitBtn45Click();
    }
    void restoreFrom(const std::string& folder) {
        shown().folderAnswers.push_back(folder);
        form().BitBtn46Click();
    }
    // The state every operation ends in: connected, buttons on, progress window gone.
    void expectIdle() {
        EXPECT_TRUE(form().db.ADOConnection1.Connected());
        EXPECT_TRUE(page().ui.BitBtn45->isEnabled());
        EXPECT_TRUE(page().ui.BitBtn46->isEnabled());
        EXPECT_TRUE(page().ui.wait1->isHidden());
        EXPECT_TRUE(page().ui.wait2->isHidden());
        EXPECT_FALSE(windows->Form7->isVisible());
    }
    // Members enough to make the database file far larger than kDiskRoom.
    void growDatabase() {
        query("insert into \"1\"(id, name, num) with recursive n(i) as (select 1 union all select i + 1 "
              "from n where i < 3000) select i, 'member ' || i, '0912' || i from n");
    }
    // Room on the "disk" once it is nearly full: the engine's shared-memory index (32 KiB)
    // and the probe fit, a copy of the grown database does not.
    static constexpr rlim_t kDiskRoom = 48 * 1024;

    static void writeBytes(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    // `bytes` with a run of pages in the middle overwritten, as a bad sector or a stray
    // write leaves a file: the header still says database, the engine's check does not.
    static std::string withOverwrittenPages(std::string bytes) {
        const std::size_t page = 4096, at = (bytes.size() / 2) / page * page;
        bytes.replace(at, 3 * page, 3 * page, '\x55');
        return bytes;
    }
    // Files beside the database other than it and the engine's own (a kept or temporary copy).
    QStringList databaseCopies() const {
        QStringList files = QDir(dir()).entryList({"Rvx.dll*", ".Rvx.dll*"}, QDir::Files | QDir::Hidden | QDir::System);
        for (const char* engine : {"Rvx.dll", "Rvx.dll-shm", "Rvx.dll-wal"}) files.removeAll(engine);
        return files;
    }

    std::string today() {
        return (form().ui.e3->text() + "/" + form().ui.e2->text() + "/" + form().ui.e1->text()).toStdString();
    }
};

TEST_F(BackupTest, BackingUpTwiceLeavesTheSecondSet) {
    backUpInto(media());
    EXPECT_EQ(shown().messages, Strings{texts::kOperationSucceeded});
    EXPECT_EQ(shown().folderRequests, Strings{QDir::homePath().toStdString()});
    EXPECT_EQ(readFile(set("RvxBack.cfg")), settledDatabaseBytes());
    EXPECT_EQ(readFile(set("tarikh.txt")), today() + "\r\n");
    EXPECT_EQ(page().ui.Edit100->text().toStdString(), set(""));
    expectIdle();

    goTo(form().ui.TabSheet3);
    addGroup("After");
    goTo(form().ui.TabSheet5);
    QFile::remove(QString::fromStdString(set("tarikh.txt")));
    backUpInto(media() + "/");  // a path ending in a separator gets none added
    EXPECT_EQ(readFile(set("RvxBack.cfg")), settledDatabaseBytes());
    EXPECT_EQ(readFile(set("tarikh.txt")), today() + "\r\n");
    EXPECT_EQ(QDir(QString::fromStdString(set(""))).entryList(QDir::Files),
              (QStringList{"RvxBack.cfg", "tarikh.txt"}));
    expectIdle();
    // The program works on its database again.
    EXPECT_EQ(ops().ui.DBLookupComboBox1->count(), 2);
}

TEST_F(BackupTest, CancelledChoiceSaysSoAndReconnects) {
    form().BitBtn45Click();
    form().BitBtn46Click();
    EXPECT_EQ(page().ui.Edit100->text(), QString::fromUtf8(texts::kNoFolderChosen));
    EXPECT_EQ(page().ui.Edit101->text(), QString::fromUtf8(texts::kNoFolderChosen));
    EXPECT_TRUE(shown().messages.empty());
    expectIdle();
}

// Whether another program holds the database is asked when the copy is made, not before
// the chooser: an import that starts while the chooser is open is found and named, its log
// stays, and what it writes reaches the file every other program reads.
TEST_F(BackupTest, AProgramThatStartsWhileTheChooserIsOpenKeepsItsDatabase) {
    backUpInto(media());
    const std::string earlierSet = readFile(set("RvxBack.cfg"));
    shown().messages.clear();
    // rovanix-import as it runs: its place in the folder and a connection that wrote.
    folderlock::FolderLock importing;
    std::optional<contacts::ContactsData> importer;
    auto addMembers = [&](int from, int to) {
        QSqlQuery q(importer->ADOConnection1.database());
        ASSERT_TRUE(q.exec(QStringLiteral("insert into \"1\"(id, name, num) with recursive n(i) as (select %1 union all "
                                          "select i + 1 from n where i < %2) select i, 'm' || i, '0912' || i from n")
                               .arg(from)
                               .arg(to)));
    };
    shown().whileChoosingFolder = [&] {
        if (importer) return;
        ASSERT_TRUE(importing.claim(dir(), folderlock::Program::Import).ok());
        importer.emplace(dir() + "Rvx.dll");
        importer->ADOConnection1.Open();
        addMembers(1, 100);
    };
    const std::string heldByImport = folderlock::heldByText(folderlock::Program::Import).toStdString();
    restoreFrom(set(""));
    backUpInto(media());
    EXPECT_EQ(shown().messages, (Strings{heldByImport, heldByImport}));
    EXPECT_TRUE(form().isVisible());
    expectIdle();
    EXPECT_EQ(readFile(set("RvxBack.cfg")), earlierSet);
    EXPECT_FALSE(QFile::exists(dir() + "Rvx.dll.before-restore"));
    ASSERT_TRUE(QFile::exists(dir() + "Rvx.dll-wal"));
    addMembers(101, 150);
    EXPECT_EQ(query("select count(*) from \"1\""), QStringList{"150"});
    shown().whileChoosingFolder = nullptr;
    importer.reset();
    importing.release();

    // A program that is not one of ours, holding the database open, is found by the
    // engine's own lock at the same moment.
    const QString name = QStringLiteral("another-program");
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        other.setDatabaseName(dir() + "Rvx.dll");
        ASSERT_TRUE(other.open());
        ASSERT_TRUE(QSqlQuery(other).exec("select count(*) from groups"));
        shown().messages.clear();
        restoreFrom(set(""));
        EXPECT_EQ(shown().messages, Strings{folderlock::heldByText(std::nullopt).toStdString()});
        ASSERT_TRUE(QSqlQuery(other).exec("delete from \"1\" where id > 140"));
        other.close();
    }
    QSqlDatabase::removeDatabase(name);
    EXPECT_EQ(query("select count(*) from \"1\""), QStringList{"140"});
    expectIdle();

    // Once they are gone the restore goes ahead.
    shown().messages.clear();
    restoreFrom(set(""));
    EXPECT_EQ(shown().messages, Strings{texts::kRestoredRestartNeeded});
}

TEST_F(BackupTest, FolderThatCannotBeMadeIsReported) {
    QFile plain(dir() + "media/file");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    backUpInto(media("file"));
    ASSERT_EQ(1u, shown().messages.size());
    EXPECT_EQ(0u, shown().messages[0].rfind(texts::kBackupFolderFailed, 0));
    EXPECT_NE(std::string::npos, shown().messages[0].find(media("file/Rovanix Backup/")));
    expectIdle();
}

TEST_F(BackupTest, FailedCopyKeepsTheEarlierBackupAndReportsNoSuccess) {
    growDatabase();
    backUpInto(media());
    const std::string earlier = readFile(set("RvxBack.cfg"));
    goTo(form().ui.TabSheet3);
    addGroup("After");
    goTo(form().ui.TabSheet5);
    settledDatabaseBytes();
    shown().messages.clear();
    {
        const FileSizeLimit full(kDiskRoom);
        backUpInto(media());
    }
    ASSERT_EQ(1u, shown().messages.size());
    EXPECT_EQ(0u, shown().messages[0].rfind(texts::kBackupCopyFailed, 0));
    EXPECT_EQ(readFile(set("RvxBack.cfg")), earlier);
    EXPECT_EQ(QDir(QString::fromStdString(set(""))).entryList(QDir::Files),
              (QStringList{"RvxBack.cfg", "tarikh.txt"}));
    expectIdle();
}

TEST_F(BackupTest, RestoreNeedsTheBackupFolderItselfAndAWritableOne) {
    backUpInto(media());
    shown().messages.clear();
    const std::string before = settledDatabaseBytes();
    restoreFrom(media());  // the parent of the backup folder
    // The probe cannot be written where a folder of its name stands (whoever runs this).
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(set("bmn.cnt"))));
    restoreFrom(set(""));
    ASSERT_TRUE(QDir().rmdir(QString::fromStdString(set("bmn.cnt"))));
    Strings expected{texts::kBackupNotFound, texts::kCopyBackupToDiskFirst};
    // A folder without write permission, for a user the permission binds.
    if (::geteuid() != 0) {
        ASSERT_EQ(0, ::chmod(set("").c_str(), 0555));
        restoreFrom(set(""));
        ::chmod(set("").c_str(), 0755);
        expected.push_back(texts::kCopyBackupToDiskFirst);
    }
    EXPECT_EQ(shown().messages, expected);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(set("bmn.cnt"))));
    EXPECT_EQ(settledDatabaseBytes(), before);
    EXPECT_TRUE(form().isVisible());
    expectIdle();
}

TEST_F(BackupTest, FailedRestoreCopyLeavesTheDatabaseByteIdentical) {
    growDatabase();
    backUpInto(media());
    goTo(form().ui.TabSheet3);
    addGroup("After");
    goTo(form().ui.TabSheet5);
    shown().messages.clear();
    const std::string before = settledDatabaseBytes();
    {
        // The probe fits; the database copy does not.
        const FileSizeLimit full(kDiskRoom);
        restoreFrom(set(""));
    }
    ASSERT_EQ(1u, shown().messages.size());
    EXPECT_EQ(0u, shown().messages[0].rfind(texts::kRestoreFailed, 0));
    EXPECT_EQ(settledDatabaseBytes(), before);
    EXPECT_TRUE(QDir(dir()).entryList({"Rvx.dll.*"}, QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(form().isVisible());
    expectIdle();
    EXPECT_EQ(query("select gname from groups where code<>0 order by code"), (QStringList{"Before", "After"}));
}

TEST_F(BackupTest, RestoreReplacesTheDatabaseKeepsTheOldOneAndEndsTheProgram) {
    backUpInto(media());
    const std::string backedUp = readFile(set("RvxBack.cfg"));
    goTo(form().ui.TabSheet3);
    addGroup("After");
    goTo(form().ui.TabSheet5);
    shown().messages.clear();
    const std::string replaced = settledDatabaseBytes();
    restoreFrom(set(""));
    EXPECT_EQ(shown().messages, Strings{texts::kRestoredRestartNeeded});
    // The database it replaced stays beside it, so a restore of the wrong set can be undone.
    EXPECT_EQ(readFile(file("Rvx.dll.before-restore")), replaced);
    EXPECT_FALSE(form().isVisible());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(set("bmn.cnt"))));
    EXPECT_TRUE(QFile::exists(dir() + "Last Report.txt"));
    windows.reset();
    EXPECT_EQ(databaseBytes(), backedUp);
    EXPECT_EQ(query("select gname from groups where code<>0"), QStringList{"Before"});
}

// A restore takes nothing but a whole contacts database; the program's database stays as
// it was, and the message says why.
TEST_F(BackupTest, RestoreRefusesAnythingButAWholeContactsDatabase) {
    growDatabase();
    backUpInto(media());
    const std::string good = readFile(set("RvxBack.cfg"));
    ASSERT_GT(good.size(), 16u * 4096);
    const std::string otherProgram = file("media/other.sqlite");
    {
        const QString name = QStringLiteral("another-programs-file");
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            other.setDatabaseName(QString::fromStdString(otherProgram));
            ASSERT_TRUE(other.open());
            QSqlQuery(other).exec("create table notes(id int, text varchar(50))");
            other.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    // The set's database changed by `statements`.
    auto tampered = [&](const QStringList& statements) {
        const std::string path = file("media/tampered");
        writeBytes(path, good);
        const QString name = QStringLiteral("tamper");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(QString::fromStdString(path));
            EXPECT_TRUE(db.open());
            for (const QString& statement : statements) EXPECT_TRUE(QSqlQuery(db).exec(statement)) << statement.toStdString();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return readFile(path);
    };
    using Fault = contacts::DatabaseFault;
    const QString memberColumns = "(id int,name varchar(40),family varchar(50),shsh varchar(15),cod varchar(15),"
                                  "num varchar(15) not null,tart varchar(5),tarezd varchar(5),targ varchar(5),"
                                  "tar1 varchar(5),tar2 varchar(5),tar3 varchar(5),tar4 varchar(5),tar5 varchar(5),"
                                  "tar6 varchar(5),tar7 varchar(5),tar8 varchar(5),tar9 varchar(5),tar10 varchar(5),"
                                  "tar11 varchar(5),tar12 varchar(5),tare ";
    struct Case {
        const char* what;
        std::string bytes;
        Fault fault;
        const char* detail = "";  // what the message names
    };
    const Case cases[] = {
        {"a text file", "1389/12/15\r\n", Fault::NotADatabase},
        {"an empty file", "", Fault::NotADatabase},
        {"a truncated database", good.substr(0, good.size() / 2), Fault::Damaged},
        {"overwritten pages", withOverwrittenPages(good), Fault::Damaged},
        {"another program's database", readFile(otherProgram), Fault::NoGroupsTable},
        {"a group without its member table", tampered({"drop table \"1\""}), Fault::MissingMemberTable, "1"},
        {"a trigger that empties a member table",
         tampered({"create trigger wipe after insert on \"1\" begin delete from \"1\"; end"}), Fault::ForeignObject,
         "trigger wipe"},
        {"a trigger on the groups",
         tampered({"create trigger g after insert on groups begin delete from \"1\"; end"}), Fault::ForeignObject,
         "trigger g"},
        {"groups as a view",
         tampered({"alter table groups rename to g2", "create view groups as select * from g2"}), Fault::ForeignObject,
         "view groups"},
        {"a member table without the member columns", tampered({"drop table \"1\"", "create table \"1\"(id int)"}),
         Fault::WrongColumns, "table 1"},
        {"a member column of another type",
         tampered({"drop table \"1\"", "create table \"1\"" + memberColumns + "text)"}), Fault::WrongColumns,
         "table 1"},
        {"a member column with a constraint",
         tampered({"drop table \"1\"", "create table \"1\"" + memberColumns + "int check (tare < 0))"}),
         Fault::WrongColumns, "table 1"},
        {"an index of someone else's", tampered({"create index mine on \"1\"(name)"}), Fault::ForeignObject,
         "index mine"},
        {"another table", tampered({"create table notes(x int)"}), Fault::ForeignObject, "table notes"},
    };
    const std::string before = settledDatabaseBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(set("RvxBack.cfg"), c.bytes);
        shown().messages.clear();
        restoreFrom(set(""));
        ASSERT_EQ(1u, shown().messages.size());
        std::string expected = std::string(texts::kRestoreRefused) + "\n" + texts::kDatabaseFaults[std::size_t(c.fault) - 1];
        if (*c.detail) expected += std::string("\n") + c.detail;
        EXPECT_EQ(0u, shown().messages[0].rfind(expected, 0)) << shown().messages[0];
        EXPECT_EQ(settledDatabaseBytes(), before);
        EXPECT_TRUE(databaseCopies().isEmpty()) << databaseCopies().join(u' ').toStdString();
        EXPECT_TRUE(form().isVisible());
        expectIdle();
    }
}

// A set far larger than any contacts database (a sparse file of a few bytes on disk) is
// refused before anything is copied, naming the limit.
TEST_F(BackupTest, RestoreRefusesASetLargerThanTheLimit) {
    backUpInto(media());
    shown().messages.clear();
    const std::string before = settledDatabaseBytes();
    ASSERT_EQ(0, ::truncate(set("RvxBack.cfg").c_str(), off_t(records::kMaxRestoreBytes) * 2));
    restoreFrom(set(""));
    ASSERT_EQ(1u, shown().messages.size());
    const std::string expected = std::string(texts::kRestoreRefused) + "\n" +
                                 texts::kDatabaseFaults[std::size_t(contacts::DatabaseFault::TooLarge) - 1] + "\n" +
                                 "2048 MiB > 1024 MiB";
    EXPECT_EQ(shown().messages[0], expected);
    EXPECT_EQ(settledDatabaseBytes(), before);
    EXPECT_TRUE(databaseCopies().isEmpty()) << databaseCopies().join(u' ').toStdString();
    expectIdle();
}

// The gauge follows the bytes as they are copied, for backup and restore alike.
TEST_F(BackupTest, TheGaugeShowsTheCopyAsItGoes) {
    query("insert into \"1\"(id, name, family, num) with recursive n(i) as (select 1 union all select i + 1 "
          "from n where i < 20000) select i, 'member ' || i, 'family of member ' || i, '0912' || i from n");
    ASSERT_GT(QFileInfo(dir() + "Rvx.dll").size() + QFileInfo(dir() + "Rvx.dll-wal").size(), 3 << 20);
    QProgressBar& gauge = *windows->Form7->ui.progressbar1;
    std::vector<int> seen;
    QObject::connect(&gauge, &QProgressBar::valueChanged, [&](int v) { seen.push_back(v); });
    auto between = [&] {
        return std::count_if(seen.begin(), seen.end(), [&](int v) { return v > 0 && v < gauge.maximum(); });
    };
    backUpInto(media());
    EXPECT_EQ(shown().messages, Strings{texts::kOperationSucceeded});
    EXPECT_GE(between(), 2);
    seen.clear();
    restoreFrom(set(""));
    EXPECT_EQ(shown().messages.back(), texts::kRestoredRestartNeeded);
    EXPECT_GE(between(), 2);
}

// A damaged database is no backup: the earlier set stays whole.
TEST_F(BackupTest, BackupOfADamagedDatabaseKeepsTheEarlierSet) {
    growDatabase();
    backUpInto(media());
    const std::string earlier = readFile(set("RvxBack.cfg"));
    const std::string earlierDate = readFile(set("tarikh.txt"));
    writeBytes(set("tarikh.txt"), "1389/12/15\r\n");
    writeBytes(file("Rvx.dll"), withOverwrittenPages(settledDatabaseBytes()));
    shown().messages.clear();
    backUpInto(media());
    ASSERT_EQ(1u, shown().messages.size());
    EXPECT_EQ(0u, shown().messages[0].rfind(std::string(texts::kBackupRefused) + "\n" +
                                                texts::kDatabaseFaults[std::size_t(contacts::DatabaseFault::Damaged) - 1],
                                            0));
    EXPECT_EQ(readFile(set("RvxBack.cfg")), earlier);
    EXPECT_EQ(readFile(set("tarikh.txt")), "1389/12/15\r\n");
    EXPECT_EQ(QDir(QString::fromStdString(set(""))).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"RvxBack.cfg", "tarikh.txt"}));
    expectIdle();
}

// Both files of a set are complete before either replaces the earlier one.
TEST_F(BackupTest, ADateFileThatCannotBeWrittenReplacesNothing) {
    backUpInto(media());
    const std::string earlier = readFile(set("RvxBack.cfg"));
    ASSERT_TRUE(QFile::remove(QString::fromStdString(set("tarikh.txt"))));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(set("tarikh.txt"))));  // refused whoever runs this
    goTo(form().ui.TabSheet3);
    addGroup("After");
    goTo(form().ui.TabSheet5);
    shown().messages.clear();
    backUpInto(media());
    ASSERT_EQ(1u, shown().messages.size());
    EXPECT_EQ(0u, shown().messages[0].rfind(texts::kBackupCopyFailed, 0));
    EXPECT_NE(std::string::npos, shown().messages[0].find(set("tarikh.txt")));
    EXPECT_EQ(readFile(set("RvxBack.cfg")), earlier);
    EXPECT_EQ(QDir(QString::fromStdString(set(""))).entryList(QDir::Files | QDir::Hidden), QStringList{"RvxBack.cfg"});
    expectIdle();
}

// A backup set comes from outside: a link among its files is replaced or refused, never
// followed to a file elsewhere.
TEST_F(BackupTest, LinksInTheBackupSetAreNeverFollowed) {
    namespace fs = std::filesystem;
    backUpInto(media());
    const std::string good = readFile(set("RvxBack.cfg"));
    const std::string outside = file("outside.txt");
    writeBytes(outside, "the operator's file");
    for (const char* name : {"RvxBack.cfg", "tarikh.txt"}) {
        fs::remove(set(name));
        fs::create_symlink(outside, set(name));
    }
    shown().messages.clear();
    backUpInto(media());
    EXPECT_EQ(shown().messages, Strings{texts::kOperationSucceeded});
    EXPECT_EQ(readFile(outside), "the operator's file");
    EXPECT_FALSE(fs::is_symlink(set("RvxBack.cfg")));
    EXPECT_FALSE(fs::is_symlink(set("tarikh.txt")));
    EXPECT_EQ(readFile(set("tarikh.txt")), today() + "\r\n");

    // The probe is written to its own name; a linked database copy is no backup.
    const std::string elsewhere = file("elsewhere.cfg");
    writeBytes(elsewhere, good);
    fs::remove(set("RvxBack.cfg"));
    fs::create_symlink(elsewhere, set("RvxBack.cfg"));
    fs::create_symlink(outside, set("bmn.cnt"));
    shown().messages.clear();
    const std::string before = settledDatabaseBytes();
    restoreFrom(set(""));
    EXPECT_EQ(shown().messages, Strings{texts::kBackupNotFound});
    EXPECT_EQ(readFile(outside), "the operator's file");
    EXPECT_EQ(settledDatabaseBytes(), before);
    EXPECT_TRUE(form().isVisible());
    expectIdle();
}

// Not while a run (this window's or rovanix-run's) works on the database.
TEST_F(BackupTest, RestoreIsRefusedWhileARunHoldsTheDatabase) {
    backUpInto(media());
    shown().messages.clear();
    shown().folderRequests.clear();
    const std::string before = settledDatabaseBytes();
    folderlock::FolderLock otherRun;
    ASSERT_TRUE(otherRun.claim(dir(), folderlock::Program::Run).ok());
    restoreFrom(set(""));
    EXPECT_EQ(shown().messages, Strings{texts::kRunLocked});
    EXPECT_TRUE(shown().folderRequests.empty());
    EXPECT_EQ(settledDatabaseBytes(), before);
    otherRun.release();
    shown().folderAnswers.clear();
    expectIdle();
}

}  // namespace
}  // namespace rvx::app::test
