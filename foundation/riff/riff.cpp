/*
 * Reads and writes PCM RIFF/WAVE. WaveReader reads the 12-byte RIFF head, walks the chunks to fill
 * its format and find the data chunk, then seeks and reads sample bytes from a file descriptor or
 * a borrowed memory block. WaveWriter puts a header with zero sizes into a safefile::Replacement,
 * appends samples while counting them, and on finish patches both size fields before committing
 * the temporary file over the target. Writing needs a successful create first; finish or abandon
 * ends a recording.
 */
#include "riff.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rvx::riff {

namespace {

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }

void put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

bool isId(const unsigned char* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The largest data size whose RIFF size still fits the 32-bit field (header 38 + pad).
constexpr std::uint32_t kMaxData = 0xFFFFFFFFu - 40;

// Loops because write may store fewer bytes than asked; a zero or failed write stops it. Even on
// failure, *written receives the bytes actually stored, which WaveWriter::write needs to know what
// stays in the file.
bool writeAll(int fd, const void* data, std::size_t len, std::size_t* written) {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < len) {
        ssize_t n = ::write(fd, p + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (written) *written = done;
    return done == len;
}

// Overwrite bytes in place, leaving the file position alone.
bool writeAt(int fd, off_t offset, const void* data, std::size_t len) {
    return ::pwrite(fd, data, len, offset) == static_cast<ssize_t>(len);
}

}  // namespace

// ---------------------------------------------------------------- reader

WaveReader::~WaveReader() { close(); }

// Resets every position and source field, so a failed header read leaves isOpen() false; format_,
// dataSize_ and dataOffset_ keep their last values.
void WaveReader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    mem_ = nullptr;
    memSize_ = 0;
    kind_ = Kind::None;
    pos_ = end_ = 0;
}

int WaveReader::openFile(const std::string& path) {
    close();
    openErrno_ = 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        openErrno_ = errno;
        return kOpenFailed;
    }
    struct stat st {};
    // A folder can be opened read-only, so it is refused here with EISDIR instead of failing later
    // as not a wave.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        openErrno_ = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return kOpenFailed;
    }
    fd_ = fd;
    kind_ = Kind::File;
    end_ = static_cast<std::uint64_t>(st.st_size);
    return readHeader();
}

int WaveReader::openMemory(const void* data, std::size_t size) {
    close();
    openErrno_ = 0;
    mem_ = static_cast<const unsigned char*>(data);
    // A null block counts as empty, so readHeader fails with kNotPcmWave without reading through
    // the null pointer.
    memSize_ = data ? size : 0;
    kind_ = Kind::Memory;
    end_ = memSize_;
    return readHeader();
}

bool WaveReader::seekAbs(std::uint64_t pos) {
    if (kind_ == Kind::File) {
        if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) return false;
    } else if (kind_ != Kind::Memory) {
        return false;
    }
    pos_ = pos;
    return true;
}

bool WaveReader::seekData(std::uint64_t offset) { return seekAbs(dataOffset_ + offset); }

long WaveReader::read(char* buffer, std::size_t len) {
    if (kind_ == Kind::Memory) {
        if (pos_ >= memSize_) return 0;
        std::size_t n = std::min<std::uint64_t>(len, memSize_ - pos_);
        std::memcpy(buffer, mem_ + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }
    if (kind_ != Kind::File) return -1;
    std::size_t done = 0;
    while (done < len) {
        ssize_t n = ::read(fd_, buffer + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done ? static_cast<long>(done) : -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    pos_ += done;
    return static_cast<long>(done);
}

bool WaveReader::readExact(void* buffer, std::size_t len, std::size_t* got) {
    long n = read(static_cast<char*>(buffer), len);
    *got = n > 0 ? static_cast<std::size_t>(n) : 0;
    return *got == len;
}

int WaveReader::readHeader() {
    auto fail = [this](int number) {
        close();
        return number;
    };
    unsigned char head[12];
    std::size_t got = 0;
    if (!readExact(head, sizeof head, &got) || !isId(head, "RIFF") || !isId(head + 8, "WAVE"))
        return fail(kNotPcmWave);
    // The subchunk search stays inside the RIFF chunk and inside the file.
    const std::uint64_t riffEnd = std::min<std::uint64_t>(end_, 8 + std::uint64_t(le32(head + 4)));

    // Search forward from `from` for chunk `id`; on success the reader stands at its
    // first content byte and *size holds its size.
    auto find = [&](std::uint64_t from, const char* id, std::uint32_t* size) {
        std::uint64_t at = from;
        while (at + 8 <= riffEnd) {
            unsigned char ck[8];
            std::size_t n = 0;
            if (!seekAbs(at) || !readExact(ck, sizeof ck, &n)) return false;
            std::uint32_t len = le32(ck + 4);
            if (isId(ck, id)) {
                *size = len;
                return true;
            }
            // Skips the 8-byte header, the content and the pad of an odd chunk: a size-5 chunk at
            // 36 moves to 36 + 8 + 5 + 1 = 50. Each step adds at least 8 in 64 bits, so the walk
            // always ends.
            at += 8 + std::uint64_t(len) + (len & 1);
        }
        return false;
    };

    std::uint32_t fmtSize = 0;
    if (!find(12, "fmt ", &fmtSize) || fmtSize < 16) return fail(kNotPcmWave);
    // find left the reader at the first content byte of "fmt ", so the later data search starts
    // after the whole chunk body, not just the 16 bytes read.
    const std::uint64_t fmtStart = pos_;
    unsigned char f[16];
    if (!readExact(f, sizeof f, &got)) return fail(kReadFailed);
    format_.formatTag = le16(f);
    format_.channels = le16(f + 2);
    format_.samplesPerSec = le32(f + 4);
    format_.avgBytesPerSec = le32(f + 8);
    format_.blockAlign = le16(f + 12);
    format_.bitsPerSample = le16(f + 14);
    if (format_.formatTag != 1) return fail(kNotPcmWave);

    std::uint32_t size = 0;
    if (!find(fmtStart + fmtSize + (fmtSize & 1), "data", &size)) return fail(kNotPcmWave);
    if (size == 0) return fail(kNoData);
    // The declared size, not clipped to the bytes actually present in the file or block.
    dataSize_ = size;
    dataOffset_ = pos_;
    return kOk;
}

// ---------------------------------------------------------------- writer

std::vector<unsigned char> waveHeader(const PcmFormat& format, std::uint32_t riffSize, std::uint32_t dataSize) {
    // RIFF size at 4, "fmt " size 18 at 16, format fields from 20 to 35, a zero extension size at
    // 36, then "data" and its size at 42, 46 bytes in all.
    std::vector<unsigned char> h(kWaveHeaderSize, 0);
    std::memcpy(&h[0], "RIFF", 4);
    put32(&h[4], riffSize);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put32(&h[16], 18);
    put16(&h[20], format.formatTag);
    put16(&h[22], format.channels);
    put32(&h[24], format.samplesPerSec);
    put32(&h[28], format.avgBytesPerSec);
    put16(&h[32], format.blockAlign);
    put16(&h[34], format.bitsPerSample);
    put16(&h[36], 0);
    std::memcpy(&h[38], "data", 4);
    put32(&h[42], dataSize);
    return h;
}

WaveWriter::~WaveWriter() { abandon(); }

void WaveWriter::abandon() { file_.discard(); }

// Drops any unfinished previous recording first and restarts the sample count at zero.
int WaveWriter::create(const std::string& path, const PcmFormat& format) {
    abandon();
    openErrno_ = 0;
    dataBytes_ = 0;
    if (const int error = file_.open(path); error != 0) {
        openErrno_ = error;
        return kOpenFailed;
    }
    if (!writeAll(file_.fd(), waveHeader(format, 0, 0).data(), kWaveHeaderSize, nullptr)) {
        abandon();
        return kWriteFailed;
    }
    return kOk;
}

std::size_t WaveWriter::write(const char* data, std::size_t len) {
    if (!file_.isOpen()) return 0;
    // Written as a subtraction so it cannot overflow: dataBytes_ never exceeds kMaxData, even
    // after the failure path below adds a partial count.
    if (len > kMaxData - dataBytes_) return 0;
    const int fd = file_.fd();
    std::size_t written = 0;
    if (!writeAll(fd, data, len, &written)) {
        // All or nothing: a piece of a block is taken back, so the file keeps whole blocks.
        const off_t keep = static_cast<off_t>(kWaveHeaderSize + dataBytes_);
        // If the truncation or the seek back fails, the partial bytes stay and are counted as
        // data, so the sizes finish writes cover them.
        if (::ftruncate(fd, keep) != 0 || ::lseek(fd, keep, SEEK_SET) != keep) {
            dataBytes_ += static_cast<std::uint32_t>(written);  // what stays in the file
        }
        return 0;
    }
    dataBytes_ += static_cast<std::uint32_t>(len);
    return len;
}

int WaveWriter::finish() {
    if (!file_.isOpen()) return kWriteFailed;
    const int fd = file_.fd();
    const std::uint32_t n = dataBytes_;
    // RIFF chunks are padded to even length. Where there is no room left for the pad
    // byte, the file ends after the data: the sizes then describe exactly what is there.
    const unsigned char zero = 0;
    // Example: 3 data bytes with the pad written give a data size of 3 and a RIFF size of 46 - 8 +
    // 3 + 1 = 42.
    const bool padded = n % 2 == 0 || writeAll(fd, &zero, 1, nullptr);
    const std::uint32_t pad = (n % 2 != 0 && padded) ? 1 : 0;
    unsigned char field[4];
    put32(field, n);
    // pwrite leaves the file position after the data and pad; a failure is only noted in ok so
    // that commit still runs.
    bool ok = writeAt(fd, 42, field, 4);
    put32(field, static_cast<std::uint32_t>(kWaveHeaderSize - 8 + n + pad));
    ok = writeAt(fd, 4, field, 4) && ok;
    // The samples exist nowhere else: the file goes into place even when a step failed.
    ok = file_.commit(safefile::Replacement::Sync::BestEffort) == 0 && ok;
    return ok ? kOk : kWriteFailed;
}

}  // namespace rvx::riff
