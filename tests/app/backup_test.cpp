// Backup and restore of the database file.
#include "records_fixture.h"

#include "app/forms/backup_progress_window.h"
#include "app/texts/texts.h"
#include "app/contacts/database_check.h"
#include "app/campaign/run_lock.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <filesystem>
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

TEST_F(BackupTest, DatabaseHeldByAnotherProgramIsNotReplaced) {
    const QString name = QStringLiteral("another-program");
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        other.setDatabaseName(dir() + "Rvx.dll");
        ASSERT_TRUE(other.open());
        QSqlQuery reading(other);
        ASSERT_TRUE(reading.exec("begin"));
        ASSERT_TRUE(reading.exec("select count(*) from groups"));
        ASSERT_TRUE(reading.next());
        // (Backup refuses on the same step; one of the two is enough: each waits for the
        // engine's busy time-out.)
        form().BitBtn46Click();
        EXPECT_EQ(1u, shown().exceptions.size());
        EXPECT_TRUE(shown().folderRequests.empty());
        EXPECT_TRUE(shown().messages.empty());
        EXPECT_TRUE(page().ui.Edit101->text().isEmpty());
        EXPECT_TRUE(form().db.ADOQuery1.Active());
        reading.exec("rollback");
        reading.finish();
        other.close();
    }
    QSqlDatabase::removeDatabase(name);
    expectIdle();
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
    // The set's database without the member table of its group "Before".
    const std::string withoutMembers = file("media/without-members");
    writeBytes(withoutMembers, good);
    {
        const QString name = QStringLiteral("drop-member-table");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(QString::fromStdString(withoutMembers));
            ASSERT_TRUE(db.open());
            ASSERT_TRUE(QSqlQuery(db).exec("drop table \"1\""));
            QSqlQuery(db).exec("pragma wal_checkpoint(truncate)");
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    struct Case {
        const char* what;
        std::string bytes;
        contacts::DatabaseFault fault;
    };
    const Case cases[] = {
        {"a text file", "1389/12/15\r\n", contacts::DatabaseFault::NotADatabase},
        {"an empty file", "", contacts::DatabaseFault::NotADatabase},
        {"a truncated database", good.substr(0, good.size() / 2), contacts::DatabaseFault::Damaged},
        {"overwritten pages", withOverwrittenPages(good), contacts::DatabaseFault::Damaged},
        {"another program's database", readFile(otherProgram), contacts::DatabaseFault::NoGroupsTable},
        {"a group without its member table", readFile(withoutMembers), contacts::DatabaseFault::MissingMemberTable},
    };
    const std::string before = settledDatabaseBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(set("RvxBack.cfg"), c.bytes);
        shown().messages.clear();
        restoreFrom(set(""));
        ASSERT_EQ(1u, shown().messages.size());
        const std::string expected = std::string(texts::kRestoreRefused) + "\n" +
                                     texts::kDatabaseFaults[std::size_t(c.fault) - 1];
        EXPECT_EQ(0u, shown().messages[0].rfind(expected, 0)) << shown().messages[0];
        EXPECT_EQ(settledDatabaseBytes(), before);
        EXPECT_TRUE(databaseCopies().isEmpty()) << databaseCopies().join(u' ').toStdString();
        EXPECT_TRUE(form().isVisible());
        expectIdle();
    }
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
    RunLock otherRun;
    ASSERT_EQ(0, otherRun.acquire(dir()));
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
