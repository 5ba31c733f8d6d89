/*
 * Holds one read-only descriptor, opened without waiting, accepted only for a regular file and
 * then switched back to blocking reads. Reads are positional and capped at the size recorded at
 * open, and duplicate() hands out extra descriptors for libraries that read by descriptor.
 */
#include "app/import/input_file.h"

#include "app/texts/import_texts.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rvx::import {

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

QString InputFile::open(const QString& path) {
    // O_NONBLOCK: opening a FIFO without a writer returns at once; the kind is then known.
    const QByteArray name = QFile::encodeName(path);
    // An empty encoded name never reaches open() and is reported like a missing file.
    fd_ = name.isEmpty() ? -1 : ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return QString::fromUtf8(app::texts::kFileMissing);
    struct stat st = {};
    if (::fstat(fd_, &st) != 0) return QString::fromUtf8(app::texts::kFileMissing);
    if (!S_ISREG(st.st_mode)) return QString::fromUtf8(app::texts::kNotARegularFile);
    const int flags = ::fcntl(fd_, F_GETFL);
    // Clearing O_NONBLOCK makes the later pread calls ordinary blocking reads.
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return QString::fromUtf8(app::texts::kFileMissing);
    size_ = qint64(st.st_size);
    return {};
}

qint64 InputFile::read(qint64 offset, char* data, qint64 n) const {
    // The read is capped at the size recorded at open: with size 100, offset 90 and n 50 it reads
    // 10 bytes, and an offset at or past the size returns 0.
    n = std::min(n, size_ - offset);
    if (n <= 0) return 0;
    for (;;) {
        const ssize_t got = ::pread(fd_, data, std::size_t(n), off_t(offset));
        if (got >= 0) return qint64(got);
        // A read interrupted by a signal is retried; any other failure gives -1.
        if (errno != EINTR) return -1;
    }
}

int InputFile::duplicate() const { return fd_ < 0 ? -1 : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0); }

}  // namespace rvx::import
