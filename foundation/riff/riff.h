// RIFF/WAVE reading and writing for PCM sound, over files and memory blocks.
//
// Reader: a file (or a memory image of one) is accepted when it starts with a RIFF chunk
// of form "WAVE"; inside it a "fmt " chunk of at least 16 bytes is searched forward
// through the subchunks, only its first 16 bytes are read and the format tag must be 1
// (PCM); then a non-empty "data" chunk is searched forward from the end of "fmt " (so a
// "data" chunk before "fmt " is not found). Other chunks are skipped. Chunks are padded
// to even length.
//
// Writer: the 46-byte header (RIFF, WAVE, an 18-byte "fmt " chunk, "data") with both
// size fields 0, then the samples; finishing adds a zero pad byte after odd data and
// fills in the data size (the odd size itself) and the RIFF size. The samples go to a
// temporary file beside the target (safefile::Replacement: links followed, permission
// bits kept, one writer at a time), which replaces the target when it is finished, so a
// recording that cannot be started never destroys the previous file.
#pragma once

#include "foundation/safefile/safe_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rvx::riff {

// Result numbers of the reader and writer; they are the system's error numbers.
constexpr int kOk = 0;
constexpr int kNotPcmWave = 37;  // no RIFF/WAVE, no usable "fmt " or "data", not PCM
constexpr int kNoData = -88;     // "data" chunk of size 0
constexpr int kWriteFailed = -92;
constexpr int kReadFailed = -93;  // fewer than 16 bytes of "fmt " could be read
// The file could not be opened or created: the cause is in openErrno().
constexpr int kOpenFailed = -1;

constexpr std::size_t kWaveHeaderSize = 46;

// The first 16 bytes of a "fmt " chunk.
struct PcmFormat {
    std::uint16_t formatTag = 1;
    std::uint16_t channels = 1;
    std::uint32_t samplesPerSec = 8000;
    std::uint32_t avgBytesPerSec = 16000;
    std::uint16_t blockAlign = 2;
    std::uint16_t bitsPerSample = 16;
};

class WaveReader {
public:
    WaveReader() = default;
    ~WaveReader();
    WaveReader(const WaveReader&) = delete;
    WaveReader& operator=(const WaveReader&) = delete;

    // Open and read the header; on success the reader stands at the first data byte,
    // otherwise it is closed again. Returns one of the result numbers above.
    int openFile(const std::string& path);
    // The memory block must outlive the reader; it is not copied.
    int openMemory(const void* data, std::size_t size);
    void close();
    bool isOpen() const { return kind_ != Kind::None; }

    // errno of the last failed openFile().
    int openErrno() const { return openErrno_; }

    const PcmFormat& format() const { return format_; }
    std::uint32_t dataSize() const { return dataSize_; }
    // Absolute offset of the first data byte in the file or block.
    std::uint64_t dataOffset() const { return dataOffset_; }

    // Position at a byte of the data chunk (absolute offset dataOffset() + offset).
    bool seekData(std::uint64_t offset);
    // Read up to len bytes from the current position: the number read, 0 at the end of
    // the file or block, -1 on a read error.
    long read(char* buffer, std::size_t len);

private:
    enum class Kind { None, File, Memory };
    int readHeader();
    bool seekAbs(std::uint64_t pos);
    bool readExact(void* buffer, std::size_t len, std::size_t* got);

    Kind kind_ = Kind::None;
    int fd_ = -1;
    const unsigned char* mem_ = nullptr;
    std::size_t memSize_ = 0;
    std::uint64_t pos_ = 0;
    std::uint64_t end_ = 0;  // file or block size
    int openErrno_ = 0;
    PcmFormat format_;
    std::uint32_t dataSize_ = 0;
    std::uint64_t dataOffset_ = 0;
};

// The 46-byte header with the given sizes, as the writer lays it out.
std::vector<unsigned char> waveHeader(const PcmFormat& format, std::uint32_t riffSize, std::uint32_t dataSize);

class WaveWriter {
public:
    WaveWriter() = default;
    // Discards an unfinished file (the target stays as it was).
    ~WaveWriter();
    WaveWriter(const WaveWriter&) = delete;
    WaveWriter& operator=(const WaveWriter&) = delete;

    // Start a new wave file that will replace `path` when finished. kOpenFailed (cause in
    // openErrno(): EBUSY while another writer records into the same file) when it cannot
    // be created, kWriteFailed when the header cannot be written (nothing is left behind
    // in both cases).
    int create(const std::string& path, const PcmFormat& format);
    bool isOpen() const { return file_.isOpen(); }
    int openErrno() const { return openErrno_; }

    // Append samples, all or nothing: len, or 0 when they could not all be written (the
    // file then ends after the samples written before).
    std::size_t write(const char* data, std::size_t len);
    std::uint32_t dataBytes() const { return dataBytes_; }

    // Pad, fix both sizes, sync, close and move the file into place. The samples written
    // are kept whatever fails on the way: without room for the pad byte the file ends
    // after the odd data (both sizes still describe what is there), and a failed size
    // fix-up, sync or close still puts the file in place. kWriteFailed when a step failed
    // or the file could not be put in place (then no temporary file stays behind).
    int finish();
    // Drop an unfinished file; the target stays as it was.
    void abandon();

private:
    safefile::Replacement file_{"rec"};
    int openErrno_ = 0;
    std::uint32_t dataBytes_ = 0;
};

}  // namespace rvx::riff
