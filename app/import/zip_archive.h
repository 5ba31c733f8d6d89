// A zip archive read through libzip from the file an import opened: its entries by name,
// each read as a sequential QIODevice so an XML reader can stream it, within a limit on
// the bytes it inflates to.
#pragma once

#include "app/import/input_file.h"
#include "app/import/read_guard.h"

#include <QIODevice>
#include <QString>

#include <memory>

struct zip;
struct zip_file;

namespace rvx::import {

// One entry, inflated as it is read. Reading ends (and failure() says why) at damaged
// data, at more inflated bytes than the entry's limit, at one run of more than the
// allowance since allow() (an XML item that never ends), or at a stop.
class ZipEntry final : public QIODevice {
public:
    enum class Failure { None, Damaged, TooLarge, ItemTooLarge, Stopped };

    ZipEntry(zip_file* file, qint64 limit, ReadGuard& guard);
    ~ZipEntry() override;
    bool isSequential() const override { return true; }
    // Starts a new allowance of `bytes`.
    void allow(qint64 bytes) {
        allowance_ = bytes;
        sinceAllow_ = 0;
    }
    Failure failure() const { return failure_; }
    qint64 limit() const { return limit_; }
    qint64 inflated() const { return inflated_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    zip_file* file_;
    qint64 limit_;
    ReadGuard& guard_;
    qint64 inflated_ = 0;
    qint64 allowance_ = -1;  // none
    qint64 sinceAllow_ = 0;
    Failure failure_ = Failure::None;
};

class ZipArchive {
public:
    ZipArchive() = default;
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // False when the file is not a whole zip archive (its directory is checked).
    bool open(std::shared_ptr<InputFile> file);
    bool contains(const QString& name) const;
    // The entry, inflated as it is read, within `limit` bytes; null when there is no such
    // entry or it says it is larger than `limit` (tooLarge then true).
    std::unique_ptr<ZipEntry> stream(const QString& name, qint64 limit, ReadGuard& guard, bool* tooLarge = nullptr) const;
    // The uncompressed size the archive states for an entry (0 when unknown).
    qint64 entrySize(const QString& name) const;

private:
    zip* archive_ = nullptr;
    std::shared_ptr<InputFile> file_;
};

// The reason for a failed entry, for the operator (Persian, without the file name):
// damaged data or the limit it went beyond, naming `part`.
QString entryFailureText(const ZipEntry& entry, const QString& part);

// A part that inflates to more than `limit` bytes, for the operator.
QString partTooLargeText(const QString& part, qint64 limit);

// Bytes starting a zip archive.
bool looksLikeZip(const QByteArray& head);

}  // namespace rvx::import
