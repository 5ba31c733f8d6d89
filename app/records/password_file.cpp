/*
 * Finds, reads, checks and writes the start-up password file. load reads the file once, without
 * following a link, into a trimmed line or an errno value. matches either compares typed digits
 * with a plain-digit line or hashes them again using the stored line as the crypt setting.
 * writePasswordFile hashes with a fresh yescrypt salt and writes through a safefile Replacement.
 * setPassword writes first and deletes plain-digit copies elsewhere only after that write
 * succeeded.
 */
#include "app/records/password_file.h"

#include "app/contacts/code_page_text.h"
#include "foundation/core/config_paths.h"
#include "foundation/safefile/safe_file.h"

#include <QFile>
#include <QFileInfo>

#include <crypt.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rvx::records {

namespace {

QString fileIn(const QString& folder) { return folder + QString::fromLatin1(kPasswordFileName); }

bool allDigits(const QByteArray& s) {
    // An empty line never counts as the earlier form, so an empty file is not treated as a digit
    // password.
    if (s.isEmpty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Compares without stopping at the first difference, so the time taken tells nothing.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    // A length mismatch returns at once; only equal-length inputs are compared over every byte.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The hash of `password` with the parameters and salt of `setting`; empty on failure.
QByteArray hashWith(const QByteArray& password, const QByteArray& setting) {
    auto data = std::make_unique<crypt_data>();
    // crypt_rn needs its working area zeroed before its first use.
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* out = ::crypt_rn(password.constData(), setting.constData(), data.get(), sizeof(crypt_data));
    QByteArray result = out ? QByteArray(out) : QByteArray();
    // The working area may hold material derived from the password, so it is wiped before it is
    // freed.
    explicit_bzero(data.get(), sizeof(crypt_data));
    return result;
}

}  // namespace

QStringList passwordFolders(const QString& programDir) {
    QStringList folders;
    const std::string config = core::configFolder();
    // When no settings folder is known, only `programDir` is searched.
    if (!config.empty()) folders << QString::fromStdString(config) + u'/';
    folders << programDir;
    return folders;
}

QString findPasswordFile(const QString& programDir) {
    for (const QString& folder : passwordFolders(programDir)) {
        struct stat st {};
        // lstat reports a link or a folder at the name as present, so the search stops there
        // instead of going on to the next folder.
        if (::lstat(QFile::encodeName(fileIn(folder)).constData(), &st) == 0) return fileIn(folder);
    }
    return {};
}

QString passwordWriteFolder(const QString& programDir) {
    for (const QString& folder : passwordFolders(programDir))
        if (QFileInfo(folder).isDir()) return folder;
    // When neither folder exists, `programDir` is returned anyway, and the write then fails there.
    return programDir;
}

StoredPassword StoredPassword::load(const QString& path) {
    StoredPassword p;
    if (path.isEmpty()) return p;
    // O_NOFOLLOW makes a link at the name fail to open, and O_NONBLOCK keeps a FIFO from blocking
    // the open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // ENOENT leaves the error at 0, which means no password.
        if (errno != ENOENT) p.error_ = errno;
        return p;
    }
    struct stat st {};
    char buffer[4096];
    ssize_t n = -1;
    if (::fstat(fd, &st) != 0) p.error_ = errno;
    else if (!S_ISREG(st.st_mode)) p.error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    else if ((n = ::read(fd, buffer, sizeof buffer)) < 0) p.error_ = errno;
    ::close(fd);
    // n stays -1 when the fstat or type check fails, so the line is left empty. Only one read of
    // up to 4096 bytes is made, and trimming removes the CR LF.
    if (n > 0) p.line_ = QByteArray(buffer, n).trimmed();
    return p;
}

bool StoredPassword::isPlainDigits() const { return allDigits(line_); }

bool StoredPassword::matches(const QString& typed) const {
    if (error_ != 0) return false;
    // The error is checked first because isSet() is true for an unreadable file, so that case
    // never falls through to this check.
    if (!isSet()) return true;
    const QByteArray text = contacts::toLatinDigits(typed).toUtf8();
    // Typed "۱۲۳" becomes "123" before it is compared with a stored "123".
    if (isPlainDigits()) return sameBytes(text, line_);
    // The stored line is used as the setting, so crypt takes its parameters and salt from it and
    // reproduces it when the password is right. A result starting with '*' is crypt's failure
    // marker.
    const QByteArray hash = hashWith(text, line_);
    return !hash.isEmpty() && !hash.startsWith('*') && sameBytes(hash, line_);
}

int setPassword(const QString& programDir, const QString& password) {
    const QString folder = passwordWriteFolder(programDir);
    if (const int e = writePasswordFile(folder, password); e != 0) return e;
    for (const QString& other : passwordFolders(programDir)) {
        if (other == folder) continue;
        const QString path = fileIn(other);
        // Only plain-digit files are removed; a hashed file in another folder stays.
        if (QFile::exists(path) && StoredPassword::load(path).isPlainDigits()) QFile::remove(path);
    }
    return 0;
}

int removePassword(const QString& programDir) {
    const QString path = findPasswordFile(programDir);
    if (path.isEmpty()) return 0;
    // ENOENT is counted as success, for a file that vanished between the search and the unlink.
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT) return 0;
    return errno;
}

int writePasswordFile(const QString& folder, const QString& password) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // A count of 0 and no random bytes let libxcrypt choose its default cost and gather its own
    // salt.
    if (!::crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting)) return errno ? errno : EINVAL;
    QByteArray line = hashWith(contacts::toLatinDigits(password).toUtf8(), QByteArray(setting));
    if (line.isEmpty() || line.startsWith('*')) return EINVAL;
    line += "\r\n";

    // The password folder may be one others write: a link at the name is replaced, never
    // written through.
    safefile::Replacement out("pwd", safefile::Links::Replace);
    if (const int e = out.open(QFile::encodeName(fileIn(folder)).toStdString()); e != 0) return e;
    // Only the owner reads the hash, whatever mode an earlier file had.
    if (::fchmod(out.fd(), S_IRUSR | S_IWUSR) != 0) return errno;
    const char* data = line.constData();
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(out.fd(), data, std::size_t(left));
        if (n < 0) {
            // A write interrupted by a signal is retried, and short writes advance through the
            // rest of the line.
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        left -= n;
    }
    return out.commit();
}

}  // namespace rvx::records
