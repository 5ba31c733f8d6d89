// A zip archive read through libzip: its entries by name, each read as a sequential
// QIODevice so an XML reader can stream it.
#pragma once

#include <QIODevice>
#include <QString>

#include <memory>

struct zip;
struct zip_file;

namespace rvx::import {

class ZipArchive {
public:
    ZipArchive() = default;
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // False when the file is not a whole zip archive (its directory is checked).
    bool open(const QString& path);
    bool contains(const QString& name) const;
    // The entry's bytes, whole; for the small entries that name the parts. Empty and
    // `ok` false when it cannot be read.
    QByteArray readAll(const QString& name, bool& ok) const;
    // A device reading the entry as it is decompressed; null when there is no such entry.
    std::unique_ptr<QIODevice> stream(const QString& name) const;
    // The uncompressed size of an entry (0 when unknown).
    qint64 entrySize(const QString& name) const;

private:
    zip* archive_ = nullptr;
};

// True when a device from ZipArchive::stream met damaged data (a read failed).
bool entryFailed(const QIODevice& device);

// Bytes starting a zip archive.
bool looksLikeZip(const QByteArray& head);

}  // namespace rvx::import
