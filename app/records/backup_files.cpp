#include "app/records/backup_files.h"

#include "foundation/safefile/safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace rvx::records {

namespace {

constexpr std::string_view kProbeLine = "1101010010010100101000101010\r\n";

std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Writes `bytes` over `target` through a temporary file beside it.
int replaceWith(const QString& target, std::string_view bytes) {
    safefile::Replacement out("bak");
    if (const int e = out.open(local(target)); e != 0) return e;
    if (const int e = safefile::writeAll(out.fd(), bytes); e != 0) return e;
    return out.commit();
}

}  // namespace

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

int writeDateFile(const QString& folder, const QString& year, const QString& month, const QString& day) {
    const QByteArray line = (year + u'/' + month + u'/' + day).toLatin1() + "\r\n";
    return replaceWith(withSeparator(folder) + QString::fromLatin1(kBackupDateName),
                       std::string_view(line.constData(), std::size_t(line.size())));
}

bool writeProbe(const QString& folder) {
    const QString path = withSeparator(folder) + QString::fromLatin1(kProbeName);
    (void)replaceWith(path, kProbeLine);  // a failure shows as a missing probe
    return QFileInfo(path).isFile();
}

void removeProbe(const QString& folder) { QFile::remove(withSeparator(folder) + QString::fromLatin1(kProbeName)); }

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace rvx::records
