#include "app/records/backup_files.h"

#include "app/contacts/database.h"
#include "foundation/safefile/safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// Whether a file to be copied may be reached through a link: the program's own database
// may; a file of a backup set never is.
enum class Source { Own, Outside };

CopyOutcome failed(const QString& file, int error) {
    return {.result = CopyOutcome::Result::Failed, .file = file, .error = error, .check = {}};
}

// Opens `out` over `target` and fills it with a synced copy of `from`; the outcome of the
// first failed step, naming the file it failed on.
CopyOutcome copyToTemporary(const QString& from, Source source, const QString& target, safefile::Replacement& out) {
    if (const int e = out.open(local(target)); e != 0) return failed(target, e);
    const int in = ::open(local(from).c_str(), O_RDONLY | O_CLOEXEC | (source == Source::Outside ? O_NOFOLLOW : 0));
    if (in < 0) return failed(from, errno);
    struct stat st {};
    CopyOutcome result;
    if (::fstat(in, &st) != 0) result = failed(from, errno);
    else if (!S_ISREG(st.st_mode)) result = failed(from, EINVAL);
    std::vector<char> buffer(std::size_t(1) << 16);
    while (result.result == CopyOutcome::Result::Done) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = failed(from, errno);
        if (n <= 0) break;
        if (const int e = safefile::writeAll(out.fd(), std::string_view(buffer.data(), std::size_t(n))); e != 0) result = failed(target, e);
    }
    ::close(in);
    if (result.result != CopyOutcome::Result::Done) return result;
    if (const int e = out.sync(); e != 0) return failed(target, e);
    return {};
}

// The copy in `out` as the engine sees it; Refused when it is no whole contacts database.
CopyOutcome checkTemporary(const safefile::Replacement& out) {
    contacts::DatabaseCheck check = contacts::checkDatabaseFile(QFile::decodeName(out.temporary().c_str()));
    if (check.ok()) return {};
    return {.result = CopyOutcome::Result::Refused, .file = {}, .error = 0, .check = check};
}

}  // namespace

CopyOutcome backUp(const QString& database, const QString& folder, const QString& dateLine) {
    const QString copyPath = folder + QString::fromLatin1(kBackupDatabaseName);
    const QString datePath = folder + QString::fromLatin1(kBackupDateName);
    safefile::Replacement copy("bak", safefile::Links::Replace);
    if (CopyOutcome o = copyToTemporary(database, Source::Own, copyPath, copy); o.result != CopyOutcome::Result::Done) return o;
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

CopyOutcome restore(const QString& source, const QString& database) {
    safefile::Replacement copy("rst", safefile::Links::Replace);
    if (CopyOutcome o = copyToTemporary(source, Source::Outside, database, copy); o.result != CopyOutcome::Result::Done) return o;
    if (CopyOutcome o = checkTemporary(copy); o.result != CopyOutcome::Result::Done) return o;

    // (A database that is gone, the reason to restore it, leaves nothing to keep.)
    struct stat st {};
    if (::lstat(local(database).c_str(), &st) == 0) {
        const QString keptPath = database + QString::fromLatin1(kBeforeRestoreSuffix);
        safefile::Replacement kept("rst", safefile::Links::Replace);
        if (CopyOutcome o = copyToTemporary(database, Source::Own, keptPath, kept); o.result != CopyOutcome::Result::Done) return o;
        if (const int e = kept.commit(); e != 0) return failed(keptPath, e);
    }

    // The journal files of the database being replaced would be read as the new file's.
    try {
        contacts::removeStaleCompanionFiles(database);
    } catch (const contacts::DatabaseError&) {
        return failed(database, EACCES);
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
