// Backup and restore of the database file.
#include "records_fixture.h"

#include "app/forms/backup_progress_window.h"
#include "app/forms/texts.h"

#include <QDir>
#include <QFile>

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
    std::string today() {
        return (form().ui.e3->text() + "/" + form().ui.e2->text() + "/" + form().ui.e1->text()).toStdString();
    }
};

TEST_F(BackupTest, BackingUpTwiceLeavesTheSecondSet) {
    backUpInto(media());
    EXPECT_EQ(shown().messages, Strings{texts::kOperationSucceeded});
    EXPECT_EQ(shown().folderRequests, Strings{QDir::homePath().toStdString()});
    EXPECT_EQ(readFile(set("RvxBack.cfg")), databaseBytes());
    EXPECT_EQ(readFile(set("tarikh.txt")), today() + "\r\n");
    EXPECT_EQ(page().ui.Edit100->text().toStdString(), set(""));
    expectIdle();

    goTo(form().ui.TabSheet3);
    addGroup("After");
    goTo(form().ui.TabSheet5);
    QFile::remove(QString::fromStdString(set("tarikh.txt")));
    backUpInto(media() + "/");  // a path ending in a separator gets none added
    EXPECT_EQ(readFile(set("RvxBack.cfg")), databaseBytes());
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
    backUpInto(media());
    const std::string earlier = readFile(set("RvxBack.cfg"));
    goTo(form().ui.TabSheet3);
    addGroup("After");
    goTo(form().ui.TabSheet5);
    shown().messages.clear();
    {
        const FileSizeLimit full(1024);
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
    const std::string before = databaseBytes();
    restoreFrom(media());  // the parent of the backup folder
    {
        // A folder that takes no file: the probe cannot be written.
        const FileSizeLimit readOnly(0);
        restoreFrom(set(""));
    }
    EXPECT_EQ(shown().messages, (Strings{texts::kBackupNotFound, texts::kCopyBackupToDiskFirst}));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(set("bmn.cnt"))));
    EXPECT_EQ(databaseBytes(), before);
    EXPECT_TRUE(form().isVisible());
    expectIdle();
}

TEST_F(BackupTest, FailedRestoreCopyLeavesTheDatabaseByteIdentical) {
    backUpInto(media());
    goTo(form().ui.TabSheet3);
    addGroup("After");
    goTo(form().ui.TabSheet5);
    shown().messages.clear();
    const std::string before = databaseBytes();
    {
        // The probe fits; the database copy does not.
        const FileSizeLimit full(1024);
        restoreFrom(set(""));
    }
    ASSERT_EQ(1u, shown().messages.size());
    EXPECT_EQ(0u, shown().messages[0].rfind(texts::kRestoreFailed, 0));
    EXPECT_EQ(databaseBytes(), before);
    EXPECT_EQ(QDir(dir()).entryList({"Rvx.dll*"}, QDir::Files), QStringList{"Rvx.dll"});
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
