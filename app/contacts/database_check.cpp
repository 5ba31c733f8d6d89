#include "app/contacts/database_check.h"

#include "app/contacts/database.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rvx::contacts {

namespace {

// The columns of `groups` the program reads and writes.
const QStringList kGroupColumns{QStringLiteral("code"), QStringLiteral("gname"), QStringLiteral("gcode")};

// The first bytes of every database file of the engine.
constexpr char kHeader[] = "SQLite format 3";

DatabaseCheck fault(DatabaseFault f, const QString& detail = {}) { return {f, detail}; }

// A plain file (not a link, a folder or a device) whose header is the engine's.
DatabaseCheck checkFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fault(DatabaseFault::Unreadable, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    char header[sizeof kHeader] = {};
    const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t n = plain ? ::read(fd, header, sizeof header) : -1;
    ::close(fd);
    if (!plain) return fault(DatabaseFault::Unreadable);
    if (n != ssize_t(sizeof header) || std::memcmp(header, kHeader, sizeof header) != 0)
        return fault(DatabaseFault::NotADatabase);
    return {};
}

DatabaseCheck checkTables(const QSqlDatabase& db) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("pragma integrity_check")))
        return fault(DatabaseFault::Damaged, q.lastError().text());
    QStringList problems;
    while (q.next()) problems << q.value(0).toString();
    if (problems != QStringList{QStringLiteral("ok")})
        return fault(DatabaseFault::Damaged, problems.mid(0, 3).join(u'\n'));

    QStringList columns;
    if (!q.exec(QStringLiteral("pragma table_info(groups)"))) return fault(DatabaseFault::Damaged, q.lastError().text());
    while (q.next()) columns << q.value(1).toString().toLower();
    for (const QString& c : kGroupColumns)
        if (!columns.contains(c)) return fault(DatabaseFault::NoGroupsTable, c);

    QStringList tables;
    if (!q.exec(QStringLiteral("select name from sqlite_master where type='table'")))
        return fault(DatabaseFault::Damaged, q.lastError().text());
    while (q.next()) tables << q.value(0).toString();
    if (!q.exec(QStringLiteral("select gcode from groups where code<>0")))
        return fault(DatabaseFault::Damaged, q.lastError().text());
    while (q.next()) {
        const QString table = q.value(0).toString().trimmed();
        if (!isMemberTableName(table) || !tables.contains(table)) return fault(DatabaseFault::MissingMemberTable, table);
    }
    return {};
}

}  // namespace

DatabaseCheck checkDatabaseFile(const QString& path) {
    if (DatabaseCheck file = checkFile(path); !file.ok()) return file;
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("rvx-check-%1").arg(++serial);
    DatabaseCheck result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        QUrl url = QUrl::fromLocalFile(path);
        url.setQuery(QStringLiteral("immutable=1"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
        db.setDatabaseName(url.toString(QUrl::FullyEncoded));
        if (!db.open()) {
            result = fault(DatabaseFault::NotADatabase, db.lastError().text());
        } else {
            result = checkTables(db);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

}  // namespace rvx::contacts
