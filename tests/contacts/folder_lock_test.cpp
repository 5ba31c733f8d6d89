// The locking model of the programs on one program folder, and the database taken alone
// for a backup or a restore. The locks are per open file, so two FolderLock objects in one
// test process meet exactly as two programs do.
#include "app/contacts/database.h"
#include "app/contacts/database_copy.h"
#include "app/folderlock/folder_lock.h"
#include "tests/support/delivered_database.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rvx::folderlock {
namespace {

using P = Program;

// What the second program of a pair gets while the first holds its place.
struct Pair {
    P first, second;
    std::optional<P> refusedBy;  // empty: both work
};

// The table of docs/platform.md, pair by pair (a connection's share is `std::nullopt` as
// the first program of shareCases below).
const Pair kPairs[] = {
    {P::Window, P::Window, P::Window},       {P::Window, P::Run, {}},
    {P::Window, P::Import, {}},              {P::Window, P::WindowRun, {}},
    {P::WindowRun, P::Run, P::WindowRun},    {P::Run, P::WindowRun, P::Run},
    {P::Run, P::Run, P::Run},                {P::Run, P::Import, {}},
    {P::Import, P::Import, {}},              {P::Import, P::Run, {}},
    {P::Import, P::Backup, {}},              {P::Backup, P::Restore, P::Backup},
    {P::Run, P::Backup, {}},                 {P::Window, P::Restore, {}},
};

TEST(FolderLock, EveryPairWorksOrIsRefusedNamingTheHolder) {
    QTemporaryDir dir;
    for (const Pair& p : kPairs) {
        SCOPED_TRACE(testing::Message() << int(p.first) << " then " << int(p.second));
        FolderLock first, second;
        ASSERT_TRUE(first.claim(dir.path(), p.first).ok());
        const Claim c = second.claim(dir.path(), p.second);
        if (!p.refusedBy) {
            EXPECT_TRUE(c.ok()) << c.error;
        } else {
            EXPECT_EQ(EWOULDBLOCK, c.error);
            EXPECT_EQ(p.refusedBy, c.heldBy);
            EXPECT_FALSE(second.held());
        }
    }
}

// A connection's share against backup and restore, both ways; the refused one learns who.
TEST(FolderLock, ConnectionsAndTheDatabaseTakenAloneExcludeEachOther) {
    QTemporaryDir dir;
    const QString database = dir.filePath("Rvx.dll");
    for (P alone : {P::Backup, P::Restore}) {
        SCOPED_TRACE(int(alone));
        {
            FolderLock copy, connection;
            ASSERT_TRUE(copy.claim(dir.path(), alone).ok());
            const Claim c = connection.shareDatabase(database);
            EXPECT_EQ(EWOULDBLOCK, c.error);
            EXPECT_EQ(alone, c.heldBy);
        }
        for (P holder : {P::Run, P::Import, P::WindowRun}) {
            FolderLock place, connection, copy;
            ASSERT_TRUE(place.claim(dir.path(), holder).ok());
            ASSERT_TRUE(connection.shareDatabase(database).ok());
            const Claim c = copy.claim(dir.path(), alone);
            EXPECT_EQ(EWOULDBLOCK, c.error);
            EXPECT_EQ(holder, c.heldBy);
            // Its marker went with the refusal: a connection is not told of a backup.
            FolderLock later;
            connection.release();
            EXPECT_TRUE(later.shareDatabase(database).ok());
        }
    }
    // Any number of connections at once.
    FolderLock a, b;
    EXPECT_TRUE(a.shareDatabase(database).ok());
    EXPECT_TRUE(b.shareDatabase(database).ok());
}

// Closing some other descriptor of the lock file (as a copy, a check or a size by hand
// would) takes nothing from a holder: the locks belong to the open file, not the process.
TEST(FolderLock, APlainOpenAndCloseOfTheLockFileDropsNoLock) {
    QTemporaryDir dir;
    FolderLock window;
    ASSERT_TRUE(window.claim(dir.path(), P::Window).ok());
    const int fd = ::open(QFile::encodeName(lockFile(dir.path())).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    FolderLock second;
    EXPECT_EQ(EWOULDBLOCK, second.claim(dir.path(), P::Window).error);
    window.release();
    EXPECT_TRUE(second.claim(dir.path(), P::Window).ok());
}

// The lock file is never followed through a link nor waited on as a FIFO.
TEST(FolderLock, ALockFileThatIsNoPlainFileIsRefused) {
    QTemporaryDir dir;
    const std::string path = QFile::encodeName(lockFile(dir.path())).toStdString();
    const std::string target = QFile::encodeName(dir.filePath("elsewhere")).toStdString();
    std::filesystem::create_symlink(target, path);
    FolderLock l;
    EXPECT_NE(0, l.claim(dir.path(), P::Window).error);
    EXPECT_FALSE(std::filesystem::exists(target));
    std::filesystem::remove(path);
    ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
    EXPECT_EQ(EINVAL, l.claim(dir.path(), P::Window).error);
    EXPECT_FALSE(l.held());
}

TEST(FolderLock, RefusalTextNamesTheHolder) {
    EXPECT_TRUE(heldByText(P::Import).contains(QStringLiteral("rovanix-import")));
    EXPECT_TRUE(heldByText(P::Run).contains(QStringLiteral("rovanix-run")));
    EXPECT_NE(heldByText(P::Backup), heldByText(P::Restore));
    EXPECT_NE(heldByText(std::nullopt), heldByText(P::Window));
}

}  // namespace
}  // namespace rvx::folderlock

namespace rvx::contacts {
namespace {

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SoleDatabaseTest : public test::DeliveredDatabase {
protected:
    void addRows() {
        QSqlQuery q(db.ADOConnection1.database());
        ASSERT_TRUE(q.exec("insert into groups(code, gname, gcode) values(1, 'g', '1')"));
    }
};

// Any connection that has read the database, of our programs or any other, keeps it from
// being taken alone; once free, the copy is the whole database with its log moved in.
TEST_F(SoleDatabaseTest, TakenOnlyWhenNoOtherConnectionHoldsIt) {
    addRows();
    ASSERT_GT(QFileInfo(path + "-wal").size(), 0);
    EXPECT_THROW(SoleDatabase{path}, DatabaseInUse);
    db.ADOConnection1.Close();
    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "another-program");
        other.setDatabaseName(path);
        ASSERT_TRUE(other.open());
        QSqlQuery reading(other);
        ASSERT_TRUE(reading.exec("select count(*) from groups"));
        reading.finish();
        EXPECT_THROW(SoleDatabase{path}, DatabaseInUse);
        other.close();
    }
    QSqlDatabase::removeDatabase("another-program");

    SoleDatabase sole(path);
    QTemporaryDir out;
    const QString copyPath = out.filePath("copy");
    const int fd = ::open(QFile::encodeName(copyPath).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    qint64 lastDone = 0;
    EXPECT_EQ(0, sole.copyTo(fd, [&](qint64 done, qint64 total) {
                  EXPECT_EQ(total, sole.size());
                  lastDone = done;
                  return true;
              }));
    ::close(fd);
    EXPECT_EQ(lastDone, sole.size());
    EXPECT_EQ(bytesOf(copyPath), bytesOf(path));
    sole.closeWithoutLog();
    EXPECT_FALSE(QFile::exists(path + "-wal"));
    EXPECT_FALSE(QFile::exists(path + "-journal"));
    db.ADOConnection1.Open();
    db.ADOTable2.Open();
    EXPECT_EQ(db.ADOTable2.RecordCount(), 2);
}

// A link at the database's name is never followed, by the connection or the copy.
TEST_F(SoleDatabaseTest, ALinkAtTheDatabaseNameIsRefused) {
    db.ADOConnection1.Close();
    const QString other = dir.filePath("other.dll");
    ASSERT_TRUE(QFile::rename(path, other));
    std::filesystem::create_symlink(QFile::encodeName(other).toStdString(), QFile::encodeName(path).toStdString());
    const QByteArray before = bytesOf(other);
    EXPECT_THROW(db.ADOConnection1.Open(), DatabaseError);
    EXPECT_THROW(SoleDatabase{path}, DatabaseError);
    EXPECT_EQ(bytesOf(other), before);
}

// While a backup or restore holds the database, a program's open is refused in Persian,
// naming it.
TEST_F(SoleDatabaseTest, OpenIsRefusedWhileARestoreHoldsTheDatabase) {
    db.ADOConnection1.Close();
    folderlock::FolderLock restoring;
    ASSERT_TRUE(restoring.claim(dir.path(), folderlock::Program::Restore).ok());
    try {
        db.ADOConnection1.Open();
        FAIL() << "opened";
    } catch (const DatabaseInUse& e) {
        EXPECT_EQ(folderlock::Program::Restore, e.heldBy());
        EXPECT_EQ(QString::fromUtf8(e.what()), folderlock::heldByText(folderlock::Program::Restore));
    }
    EXPECT_FALSE(db.ADOConnection1.Connected());
    restoring.release();
    db.ADOConnection1.Open();
    EXPECT_TRUE(db.ADOConnection1.Connected());
}

}  // namespace
}  // namespace rvx::contacts
