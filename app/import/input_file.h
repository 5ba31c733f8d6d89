// The file an import reads, opened once (internal to the import layer): only a regular
// file (a link is followed to it) is taken, and open() never waits, so a FIFO, a device or
// a folder is refused at once. Every reader reads this one descriptor, at most the bytes
// the file had when it was opened, so a file that grows meanwhile cannot make it go on.
#pragma once

#include <QString>

namespace rvx::import {

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Empty, or the reason the file cannot be read (Persian, without the file name).
    QString open(const QString& path);
    // Up to `n` bytes from `offset` (not past size()); -1 on a read error.
    qint64 read(qint64 offset, char* data, qint64 n) const;
    qint64 size() const { return size_; }
    // A second descriptor of the same open file, for a library that reads by descriptor
    // (the caller closes it); -1 when none could be made.
    int duplicate() const;

private:
    int fd_ = -1;
    qint64 size_ = 0;
};

}  // namespace rvx::import
