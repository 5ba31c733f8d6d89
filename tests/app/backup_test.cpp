// Backup and restore of the database file.
#include "records_fixture.h"

#include "app/forms/backup_progress_window.h"
#include "app/texts/texts.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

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

TEST_F(BackupTest, RestoreReplacesTheDatabaseAndEndsTheProgram) {
    backUpInto(media());
    const std::string backedUp = readFile(set("RvxBack.cfg"));
    goTo(form().ui.TabSheet3);
    addGroup("After");
    goTo(form().ui.TabSheet5);
    shown().messages.clear();
    restoreFrom(set(""));
    EXPECT_EQ(shown().messages, Strings{texts::kRestoredRestartNeeded});
    EXPECT_FALSE(form().isVisible());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(set("bmn.cnt"))));
    EXPECT_TRUE(QFile::exists(dir() + "Last Report.txt"));
    windows.reset();
    EXPECT_EQ(databaseBytes(), backedUp);
    EXPECT_EQ(query("select gname from groups where code<>0"), QStringList{"Before"});
}

}  // namespace
}  // namespace rvx::app::test
