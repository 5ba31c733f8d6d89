#include "app/records/backup_files.h"

#include "app/contacts/database.h"
#include "app/contacts/database_copy.h"
#include "foundation/safefile/safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rvx::records {

namespace {

constexpr std::string_view kProbeLine = "1101010010010100101000101010\r\n";

std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Writes `bytes` over the name `target` (never through a link) through a temporary file
// beside it.
int replaceWith(const QString& target, std::string_view bytes) {
    safefile::Replacement out("bak", safefile::Links::Replace);
    if (const int e = out.open(local(target)); e != 0) return e;
    if (const int e = safefile::writeAll(out.fd(), bytes); e != 0) return e;
    return out.commit();
}

CopyOutcome failed(const QString& file, int error) {
    return {.result = CopyOutcome::Result::Failed, .file = file, .error = error, .check = {}};
}

CopyOutcome inUse(std::optional<folderlock::Program> heldBy) {
    return {.result = CopyOutcome::Result::InUse, .heldBy = heldBy};
}

CopyOutcome refused(contacts::DatabaseFault fault, const QString& detail) {
    return {.result = CopyOutcome::Result::Refused, .check = {fault, detail}};
}

// Opens `out` over `target` and fills it with a synced copy of the backup copy `from`,
// which comes from outside: a link there is not followed, nothing but a plain file is
// read, never a FIFO that would block, and nothing larger than kMaxRestoreBytes. The
// outcome of the first failed step, naming the file it failed on.
CopyOutcome copyOutsideFile(const QString& from, const QString& target, safefile::Replacement& out,
                            const CopyProgress& progress) {
    const int in = ::open(local(from).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) return failed(from, errno);
    struct stat st {};
    CopyOutcome result;
    if (::fstat(in, &st) != 0) result = failed(from, errno);
    else if (!S_ISREG(st.st_mode)) result = failed(from, EINVAL);
    else if (st.st_size > kMaxRestoreBytes)
        result = refused(contacts::DatabaseFault::TooLarge,
                         QStringLiteral("%1 MiB > %2 MiB").arg(st.st_size >> 20).arg(kMaxRestoreBytes >> 20));
    else if (const int e = out.open(local(target)); e != 0) result = failed(target, e);
    std::vector<char> buffer(std::size_t(1) << 20);
    // (A file that grows while it is read stops at the limit all the same.)
    for (qint64 done = 0; result.result == CopyOutcome::Result::Done;) {
        const ssize_t n = ::read(in, buffer.data(), std::size_t(std::min<qint64>(qint64(buffer.size()), kMaxRestoreBytes + 1 - done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = failed(from, errno);
        if (n <= 0) break;
        done += n;
        if (done > kMaxRestoreBytes)
            result = refused(contacts::DatabaseFault::TooLarge, QStringLiteral("> %1 MiB").arg(kMaxRestoreBytes >> 20));
        else if (const int e = safefile::writeAll(out.fd(), std::string_view(buffer.data(), std::size_t(n))); e != 0)
            result = failed(target, e);
        else if (progress && !progress(done, st.st_size)) result = failed(from, ECANCELED);
    }
    ::close(in);
    if (result.result != CopyOutcome::Result::Done) return result;
    if (const int e = out.sync(); e != 0) return failed(target, e);
    return {};
}

// Copies the database, held alone, into `out` over `target` and syncs it.
CopyOutcome copyDatabase(contacts::SoleDatabase& database, const QString& target, safefile::Replacement& out,
                         const CopyProgress& progress) {
    if (const int e = out.open(local(target)); e != 0) return failed(target, e);
    if (const int e = database.copyTo(out.fd(), progress); e != 0) return failed(target, e);
    if (const int e = out.sync(); e != 0) return failed(target, e);
    return {};
}

// The copy in `out` as the engine sees it; Refused when it is no whole contacts database.
CopyOutcome checkTemporary(const safefile::Replacement& out) {
    contacts::DatabaseCheck check = contacts::checkDatabaseFile(QFile::decodeName(out.temporary().c_str()));
    if (check.ok()) return {};
    return {.result = CopyOutcome::Result::Refused, .file = {}, .error = 0, .check = check};
}

// Takes the database at `database` alone for `program` (the folder's lock, then the
// engine's); the outcome says why not.
CopyOutcome takeAlone(const QString& database, folderlock::Program program, folderlock::FolderLock& lock,
                      std::optional<contacts::SoleDatabase>& sole) {
    const folderlock::Claim claim = lock.claim(QFileInfo(database).path(), program);
    if (claim.error == EWOULDBLOCK) return inUse(claim.heldBy);
    if (!claim.ok()) return failed(folderlock::lockFile(QFileInfo(database).path()), claim.error);
    try {
        sole.emplace(database);
    } catch (const contacts::DatabaseInUse& e) {
        return inUse(e.heldBy());
    } catch (const contacts::DatabaseError& e) {
        CopyOutcome o = failed(database, EIO);
        o.check.detail = QString::fromUtf8(e.what());
        return o;
    }
    return {};
}

}  // namespace

CopyOutcome backUp(const QString& database, const QString& folder, const QString& dateLine,
                   const CopyProgress& progress) {
    const QString copyPath = folder + QString::fromLatin1(kBackupDatabaseName);
    const QString datePath = folder + QString::fromLatin1(kBackupDateName);
    safefile::Replacement copy("bak", safefile::Links::Replace);
    {
        folderlock::FolderLock lock;
        std::optional<contacts::SoleDatabase> sole;
        if (CopyOutcome o = takeAlone(database, folderlock::Program::Backup, lock, sole); o.result != CopyOutcome::Result::Done)
            return o;
        if (CopyOutcome o = copyDatabase(*sole, copyPath, copy, progress); o.result != CopyOutcome::Result::Done) return o;
    }
    if (CopyOutcome o = checkTemporary(copy); o.result != CopyOutcome::Result::Done) return o;

    safefile::Replacement date("bak", safefile::Links::Replace);
    const QByteArray line = dateLine.toLatin1() + "\r\n";
    if (const int e = date.open(local(datePath)); e != 0) return failed(datePath, e);
    if (const int e = safefile::writeAll(date.fd(), std::string_view(line.constData(), std::size_t(line.size()))); e != 0)
        return failed(datePath, e);
    if (const int e = date.sync(); e != 0) return failed(datePath, e);

    // Both are complete: only the two renames are left.
    if (const int e = copy.commit(); e != 0) return failed(copyPath, e);
    if (const int e = date.commit(); e != 0)
        return {.result = CopyOutcome::Result::DateFileNotReplaced, .file = datePath, .error = e, .check = {}};
    return {};
}

CopyOutcome restore(const QString& source, const QString& database, const CopyProgress& progress) {
    safefile::Replacement copy("rst", safefile::Links::Replace);
    if (CopyOutcome o = copyOutsideFile(source, database, copy, progress); o.result != CopyOutcome::Result::Done) return o;
    if (CopyOutcome o = checkTemporary(copy); o.result != CopyOutcome::Result::Done) return o;

    // Whether anything holds the database is asked now, at the moment of the replacement,
    // and the answer holds until the copy has taken the name.
    folderlock::FolderLock lock;
    struct stat st {};
    // (A database that is gone, the reason to restore it, leaves nothing to keep.)
    if (::lstat(local(database).c_str(), &st) != 0) {
        const folderlock::Claim claim = lock.claim(QFileInfo(database).path(), folderlock::Program::Restore);
        if (claim.error == EWOULDBLOCK) return inUse(claim.heldBy);
        if (const int e = copy.commit(); e != 0) return failed(database, e);
        return {};
    }
    std::optional<contacts::SoleDatabase> sole;
    if (CopyOutcome o = takeAlone(database, folderlock::Program::Restore, lock, sole); o.result != CopyOutcome::Result::Done)
        return o;
    const QString keptPath = database + QString::fromLatin1(kBeforeRestoreSuffix);
    safefile::Replacement kept("rst", safefile::Links::Replace);
    if (CopyOutcome o = copyDatabase(*sole, keptPath, kept, {}); o.result != CopyOutcome::Result::Done) return o;
    if (const int e = kept.commit(); e != 0) return failed(keptPath, e);
    // The engine itself removes the log of the file being replaced, as its only user; the
    // copy then takes the name. Our programs stay out until the lock goes.
    try {
        sole->closeWithoutLog();
    } catch (const contacts::DatabaseError& e) {
        CopyOutcome o = failed(database, EIO);
        o.check.detail = QString::fromUtf8(e.what());
        return o;
    }
    if (const int e = copy.commit(); e != 0) return failed(database, e);
    return {};
}

QString withSeparator(const QString& folder) {
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

QString backupFolderIn(const QString& chosen) {
    return withSeparator(chosen) + QString::fromLatin1(kBackupFolderName) + u'/';
}

int makeFolder(const QString& folder) {
    if (QFileInfo(folder).isDir()) return 0;
    if (QDir().mkpath(folder)) return 0;
    // Qt does not say why; ask the system once more for the reason.
    QString path = folder;
    while (path.endsWith(u'/') && path.size() > 1) path.chop(1);
    if (::mkdir(local(path).c_str(), 0777) == 0) return 0;
    return errno == EEXIST ? ENOTDIR : errno;
}

bool writeProbe(const QString& folder) {
    const QString path = withSeparator(folder) + QString::fromLatin1(kProbeName);
    (void)replaceWith(path, kProbeLine);  // a failure shows as a missing probe
    return QFileInfo(path).isFile();
}

void removeProbe(const QString& folder) { QFile::remove(withSeparator(folder) + QString::fromLatin1(kProbeName)); }

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace rvx::records
