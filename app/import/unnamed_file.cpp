/*
 * Opens a nameless scratch file in the temporary folder. It tries O_TMPFILE first; where that
 * fails, it creates a file with mkostemp and unlinks it at once while the descriptor stays open.
 */
#include "app/import/unnamed_file.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace rvx::import {

int openUnnamedFile() {
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
    if (folder.isEmpty()) {  // TMPDIR names no folder
        errno = ENOENT;
        return -1;
    }
    int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    QByteArray name = folder + "/rvx-scratch-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.constData());
    return fd;
}

}  // namespace rvx::import
