/*
 * Lets libzip read an archive from an InputFile that the import opened, and hands out entries as
 * sequential QIODevices that a streaming XML reader can pull from. ZipArchive::open wraps the file
 * in a FileSource, whose callback answers libzip's source commands, and checks the central
 * directory. stream() refuses an entry whose stated size already exceeds the limit. Each ZipEntry
 * then counts the bytes it really inflates, so an entry that understates its size is still
 * stopped. Any failure ends the entry's data as a plain end of stream, and entryFailureText turns
 * the recorded Failure into the operator's message.
 */
#include "app/import/zip_archive.h"

#include "app/import/readers.h"
#include "app/texts/import_texts.h"

#include <zip.h>

namespace rvx::import {

namespace {

// libzip reads the archive through this source: the descriptor the import opened, up to
// the size the file had then.
struct FileSource {
    // Shared with ZipArchive::file_, so the descriptor stays open for as long as libzip may still
    // call back into this source.
    std::shared_ptr<InputFile> file;
    qint64 at = 0;
    zip_error_t error;
};

zip_int64_t fileSourceCommand(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* s = static_cast<FileSource*>(userdata);
    switch (command) {
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
    case ZIP_SOURCE_OPEN: s->at = 0; return 0;
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_READ: {
        // Each read is capped at 1 GiB, so a huge libzip request fits the qint64 length that
        // InputFile::read takes.
        const qint64 n = s->file->read(s->at, static_cast<char*>(data), qint64(std::min<zip_uint64_t>(length, 1u << 30)));
        if (n < 0) {
            zip_error_set(&s->error, ZIP_ER_READ, errno);
            return -1;
        }
        s->at += n;
        return n;
    }
    case ZIP_SOURCE_SEEK: {
        // The new offset is checked against the file's size as it was at open, so libzip can never
        // seek past that size.
        const zip_int64_t to = zip_source_seek_compute_offset(zip_uint64_t(s->at), zip_uint64_t(s->file->size()), data,
                                                              length, &s->error);
        if (to < 0) return -1;
        s->at = to;
        return 0;
    }
    case ZIP_SOURCE_TELL: return s->at;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        // Only the size is reported, and the valid flag is set so libzip knows the size is
        // meaningful.
        st->size = zip_uint64_t(s->file->size());
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->error, data, length);
    // libzip sends this once it is done with the source; it is the only place the FileSource
    // allocated in open() is deleted.
    case ZIP_SOURCE_FREE:
        zip_error_fini(&s->error);
        delete s;
        return 0;
    default: zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

}  // namespace

ZipEntry::ZipEntry(zip_file* file, qint64 limit, ReadGuard& guard) : file_(file), limit_(limit), guard_(guard) {
    open(QIODevice::ReadOnly);
}

ZipEntry::~ZipEntry() {
    close();
    zip_fclose(file_);
}

qint64 ZipEntry::readData(char* data, qint64 maxSize) {
    // An end for the XML reader: what went wrong is kept in failure_.
    if (failure_ != Failure::None) return 0;
    // The guard is consulted before inflating, so a stop takes effect without decompressing
    // another block.
    if (!guard_.read(maxSize)) {
        failure_ = Failure::Stopped;
        return 0;
    }
    const zip_int64_t n = zip_fread(file_, data, zip_uint64_t(maxSize));
    if (n < 0) {
        failure_ = Failure::Damaged;
        return 0;
    }
    inflated_ += n;
    sinceAllow_ += n;
    // Worked case: with a limit of 100 and 90 bytes already inflated, a read of 20 brings
    // inflated_ to 110, so TooLarge is set and 0 is returned. Those 20 bytes never reach the
    // caller. An allowance_ of -1 turns the item check off.
    if (inflated_ > limit_) failure_ = Failure::TooLarge;
    else if (allowance_ >= 0 && sinceAllow_ > allowance_) failure_ = Failure::ItemTooLarge;
    return failure_ == Failure::None ? n : 0;
}

ZipArchive::~ZipArchive() {
    // zip_discard closes the archive without writing anything back to the file.
    if (archive_) zip_discard(archive_);
}

bool ZipArchive::open(std::shared_ptr<InputFile> file) {
    file_ = std::move(file);
    auto* s = new FileSource{.file = file_, .at = 0, .error = {}};
    zip_error_init(&s->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(fileSourceCommand, s, &error);
    if (!source) {
        zip_error_fini(&s->error);
        delete s;
        zip_error_fini(&error);
        return false;
    }
    archive_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    // When zip_open_from_source fails, the source is still owned here. Freeing it sends
    // ZIP_SOURCE_FREE, and that deletes the FileSource.
    if (!archive_) zip_source_free(source);
    zip_error_fini(&error);
    return archive_ != nullptr;
}

bool ZipArchive::contains(const QString& name) const {
    return zip_name_locate(archive_, name.toUtf8().constData(), 0) >= 0;
}

qint64 ZipArchive::entrySize(const QString& name) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive_, name.toUtf8().constData(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
    // Clamped to 2^62 so that a forged 64-bit size stays a positive qint64. An unknown size gives
    // 0, which lets stream() go ahead and leaves readData to enforce the limit.
    return qint64(std::min<zip_uint64_t>(st.size, zip_uint64_t(1) << 62));
}

std::unique_ptr<ZipEntry> ZipArchive::stream(const QString& name, qint64 limit, ReadGuard& guard, bool* tooLarge) const {
    if (tooLarge) *tooLarge = false;
    // An archive that states the size honestly is refused before anything is inflated.
    if (entrySize(name) > limit) {
        if (tooLarge) *tooLarge = true;
        return nullptr;
    }
    zip_file_t* f = zip_fopen(archive_, name.toUtf8().constData(), 0);
    if (!f) return nullptr;
    return std::make_unique<ZipEntry>(f, limit, guard);
}

QString partTooLargeText(const QString& part, qint64 limit) {
    return QString::fromUtf8(app::texts::kLimitPart).arg(part).arg(limit);
}

QString entryFailureText(const ZipEntry& entry, const QString& part) {
    switch (entry.failure()) {
    case ZipEntry::Failure::TooLarge: return partTooLargeText(part, entry.limit());
    case ZipEntry::Failure::ItemTooLarge:
        return QString::fromUtf8(app::texts::kLimitItem).arg(part).arg(kMaxItemBytes);
    case ZipEntry::Failure::Stopped: return QString::fromUtf8(app::texts::kImportCancelled);
    // Damaged, and a None that should not reach here, both fall through to the generic
    // damaged-content text.
    case ZipEntry::Failure::Damaged:
    case ZipEntry::Failure::None: break;
    }
    return QString::fromUtf8(app::texts::kDamagedContent);
}

// These are the zip signatures of a local file header and of an end-of-central-directory record;
// the second starts an archive that has no entries.
bool looksLikeZip(const QByteArray& head) { return head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06"); }

}  // namespace rvx::import
