// A copy of the delivered database file in a folder of its own, open on `db`: where every
// test on a real contacts database starts. The test target defines RVX_DELIVERED_DATABASE.
#pragma once

#include "app/contacts/database.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace rvx::test {

// A copy of the delivered database file as Rvx.dll in `dir`, writable; its path.
inline QString copyDeliveredDatabase(const QTemporaryDir& dir) {
    EXPECT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Rvx.dll"));
    EXPECT_TRUE(QFile::copy(QStringLiteral(RVX_DELIVERED_DATABASE), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

class DeliveredDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        path = copyDeliveredDatabase(dir);
        ASSERT_FALSE(HasFailure());
        db.ADOConnection1.setDatabasePath(path);
        db.ADOConnection1.Open();
    }

    QTemporaryDir dir;
    QString path;
    contacts::ContactsData db;
};

// Puts a copy of the closed database file `from` in place of `to`, as a restore does: the
// journal files of the file it replaces go with it.
inline void copyClosedDatabase(const QString& from, const QString& to) {
    if (QFile::exists(to)) {
        ASSERT_TRUE(QFile::remove(to));
    }
    ASSERT_TRUE(QFile::copy(from, to));
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
    // (Nothing else has the test's copy open.)
    for (const char* suffix : {"-wal", "-shm", "-journal"}) QFile::remove(to + QLatin1String(suffix));
}

}  // namespace rvx::test
