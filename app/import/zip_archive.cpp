#include "app/import/zip_archive.h"

#include <QFile>

#include <zip.h>

namespace rvx::import {

namespace {

// One entry, decompressed as it is read. libzip checks the entry's checksum when its end
// is reached; a damaged entry then fails the read, which the XML reader sees as an error.
class ZipEntryDevice final : public QIODevice {
public:
    ZipEntryDevice(zip_file_t* file, qint64 size) : file_(file), size_(size) { open(QIODevice::ReadOnly); }
    ~ZipEntryDevice() override {
        close();
        zip_fclose(file_);
    }
    bool isSequential() const override { return true; }
    qint64 entrySize() const { return size_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const zip_int64_t n = zip_fread(file_, data, zip_uint64_t(maxSize));
        if (n < 0) {
            failed_ = true;
            setErrorString(QString::fromUtf8(zip_error_strerror(zip_file_get_error(file_))));
            return -1;
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    zip_file_t* file_;
    qint64 size_;
    bool failed_ = false;

public:
    bool failed() const { return failed_; }
};

}  // namespace

ZipArchive::~ZipArchive() {
    if (archive_) zip_discard(archive_);
}

bool ZipArchive::open(const QString& path) {
    int err = 0;
    archive_ = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    return archive_ != nullptr;
}

bool ZipArchive::contains(const QString& name) const {
    return zip_name_locate(archive_, name.toUtf8().constData(), 0) >= 0;
}

qint64 ZipArchive::entrySize(const QString& name) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive_, name.toUtf8().constData(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
    return qint64(st.size);
}

std::unique_ptr<QIODevice> ZipArchive::stream(const QString& name) const {
    zip_file_t* f = zip_fopen(archive_, name.toUtf8().constData(), 0);
    if (!f) return nullptr;
    return std::make_unique<ZipEntryDevice>(f, entrySize(name));
}

QByteArray ZipArchive::readAll(const QString& name, bool& ok) const {
    ok = false;
    auto dev = stream(name);
    if (!dev) return {};
    QByteArray all;
    char buf[1 << 14];
    for (;;) {
        const qint64 n = dev->read(buf, sizeof buf);
        if (n < 0) return {};
        if (n == 0) break;
        all.append(buf, n);
    }
    ok = true;
    return all;
}

bool entryFailed(const QIODevice& device) {
    const auto* entry = dynamic_cast<const ZipEntryDevice*>(&device);
    return entry && entry->failed();
}

bool looksLikeZip(const QByteArray& head) { return head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06"); }

}  // namespace rvx::import
