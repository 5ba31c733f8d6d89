/*
 * Checks that WaveReader opens a set of valid and malformed RIFF/WAVE images the same way from a
 * file and from memory, and that WaveWriter lays out header, data, pad byte and sizes exactly. The
 * reader must give 0 on success, 37 for a layout or format it refuses, -88 for an empty data
 * chunk, -93 for a cut-off file and kOpenFailed with openErrno() when the path cannot be opened.
 * The writer is checked to leave the previous file untouched until finish(), and to leave no
 * temporary file behind whether it finishes or is abandoned.
 */
#include "foundation/riff/riff.h"
#include "wave_images.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

using namespace rvx::test;
using rvx::riff::PcmFormat;
using rvx::riff::WaveReader;
using rvx::riff::WaveWriter;

namespace {

// One image and the code that both openFile and openMemory must return for it; 0 means the reader
// is open.
struct ReaderCase {
    const char* name;
    Bytes image;
    int expected;
};

// Every accepted image holds the same 100 counting bytes at 8 kHz, 16 bits, mono, so the success
// checks in the test apply to all of them.
std::vector<ReaderCase> readerCases() {
    const Bytes data = counting(100);
    const Bytes fmt16 = chunk("fmt ", fmtPayload(8000, 16, 1, 16));
    Bytes truncatedFmt = riffWave({chunk("fmt ", fmtPayload(8000, 16, 1, 16))});
    // The 12-byte RIFF header plus the 8-byte fmt chunk header plus 10 payload bytes: the image
    // ends partway through the format.
    truncatedFmt.resize(12 + 8 + 10);  // cut inside the format
    return {
        {"Fmt16", pcmWave(8000, 16, 1, data), 0},
        {"Fmt18", riffWave({chunk("fmt ", fmtPayload(8000, 16, 1, 18)), chunk("data", data)}), 0},
        {"OtherChunksAndOddPaddingSkipped",
         riffWave({chunk("LIST", Bytes(5, 'x')), fmt16, chunk("fact", Bytes(3, 1)), chunk("data", data)}), 0},
        {"Fmt14", riffWave({chunk("fmt ", fmtPayload(8000, 16, 1, 14)), chunk("data", data)}), 37},
        {"DataBeforeFmt", riffWave({chunk("data", data), fmt16}), 37},
        {"NoData", riffWave({fmt16}), 37},
        {"NoFmt", riffWave({chunk("data", data)}), 37},
        {"FloatTag", riffWave({chunk("fmt ", fmtPayload(8000, 32, 1, 16, 3)), chunk("data", data)}), 37},
        {"CompressedTag", riffWave({chunk("fmt ", fmtPayload(8000, 8, 1, 18, 6)), chunk("data", data)}), 37},
        {"NotRiff", Bytes{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, 37},
        {"NotWave", chunk("RIFF", Bytes{'A', 'V', 'I', ' '}), 37},
        {"Empty", Bytes{}, 37},
        {"EmptyData", riffWave({fmt16, chunk("data", {})}), -88},
        {"TruncatedFmt", truncatedFmt, -93},
    };
}

}  // namespace

TEST(WaveReader, AcceptsAndRejectsFilesAndMemoryAlike) {
    ScratchDir dir;
    for (const auto& c : readerCases()) {
        SCOPED_TRACE(c.name);
        WaveReader file;
        EXPECT_EQ(file.openFile(dir.write(std::string(c.name) + ".wav", c.image)), c.expected);
        EXPECT_EQ(file.isOpen(), c.expected == 0);
        WaveReader mem;
        EXPECT_EQ(mem.openMemory(c.image.data(), c.image.size()), c.expected);
        EXPECT_EQ(mem.isOpen(), c.expected == 0);
        if (c.expected == 0) {
            EXPECT_EQ(file.dataSize(), 100u);
            EXPECT_EQ(file.format().samplesPerSec, 8000u);
            EXPECT_EQ(file.format().bitsPerSample, 16);
            EXPECT_EQ(file.format().channels, 1);
            // Equal offsets show that the file and memory paths parse the chunks the same way.
            EXPECT_EQ(file.dataOffset(), mem.dataOffset());
            // Both stand at the first data byte.
            char a[4], b[4];
            ASSERT_EQ(file.read(a, 4), 4);
            ASSERT_EQ(mem.read(b, 4), 4);
            // counting(100) starts 0, 1, 2, 3, so these are the first four data bytes.
            EXPECT_EQ(std::string(a, 4), std::string("\0\1\2\3", 4));
            EXPECT_EQ(std::string(b, 4), std::string(a, 4));
        }
    }
}

TEST(WaveReader, MissingFileAndFolderReportTheCause) {
    ScratchDir dir;
    WaveReader r;
    EXPECT_EQ(r.openFile(dir.file("missing.wav")), rvx::riff::kOpenFailed);
    EXPECT_EQ(r.openErrno(), ENOENT);
    EXPECT_EQ(r.openFile(dir.path()), rvx::riff::kOpenFailed);
    EXPECT_EQ(r.openErrno(), EISDIR);
    // A null pointer with a nonzero size counts as a refused image (37), not as an open failure.
    EXPECT_EQ(r.openMemory(nullptr, 100), 37);
}

TEST(WaveReader, SeeksInsideTheDataAndStopsAtTheEnd) {
    const Bytes image = pcmWave(8000, 8, 1, counting(10));
    WaveReader r;
    ASSERT_EQ(r.openMemory(image.data(), image.size()), 0);
    // Seeking to 7 of 10 data bytes leaves 3: the first read gets bytes 7 to 9, the next gets 0 at
    // the end of the data.
    ASSERT_TRUE(r.seekData(7));
    char buf[16];
    ASSERT_EQ(r.read(buf, sizeof buf), 3);
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(r.read(buf, sizeof buf), 0);
}

TEST(WaveWriter, LaysOutHeaderPadAndSizes) {
    ScratchDir dir;
    PcmFormat f;
    f.channels = 2;
    f.samplesPerSec = 11025;
    f.bitsPerSample = 8;
    f.blockAlign = 2;
    f.avgBytesPerSec = 22050;
    long files = 0;
    // Sizes 0, 5 and 6 cover no data, an odd count that needs a pad byte, and an even one.
    for (std::size_t n : {0u, 5u, 6u}) {
        SCOPED_TRACE(n);
        ++files;
        const std::string path = dir.file("out" + std::to_string(n) + ".wav");
        WaveWriter w;
        ASSERT_EQ(w.create(path, f), 0);
        const Bytes data = counting(n);
        ASSERT_EQ(w.write(reinterpret_cast<const char*>(data.data()), n), n);
        ASSERT_EQ(w.finish(), 0);

        Bytes expected = {'R', 'I', 'F', 'F'};
        // 38 is "WAVE" (4) plus the fmt chunk (8 + 18) plus the data chunk header (8); for n = 5
        // this gives 38 + 5 + 1 = 44.
        appendLe(expected, static_cast<std::uint32_t>(38 + n + n % 2), 4);
        for (char c : std::string("WAVEfmt ")) expected.push_back(static_cast<unsigned char>(c));
        appendLe(expected, 18, 4);
        const Bytes fmt = fmtPayload(11025, 8, 2, 18);
        expected.insert(expected.end(), fmt.begin(), fmt.end());
        for (char c : std::string("data")) expected.push_back(static_cast<unsigned char>(c));
        appendLe(expected, static_cast<std::uint32_t>(n), 4);
        expected.insert(expected.end(), data.begin(), data.end());
        if (n % 2) expected.push_back(0);
        EXPECT_EQ(readFileBytes(path), expected);
        // The whole file is the 8-byte RIFF header plus the RIFF size: for n = 5, 8 + 44 = 52 = 47
        // + 5.
        EXPECT_EQ(expected.size(), n % 2 ? 47 + n : 46 + n);
        // Nothing but the finished file is left in the folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), files);
    }
}

TEST(WaveWriter, KeepsThePreviousFileUntilFinishedAndRefusesWhatItCannotReplace) {
    ScratchDir dir;
    const std::string path = dir.write("old.wav", Bytes{1, 2, 3});
    {
        WaveWriter w;
        ASSERT_EQ(w.create(path, PcmFormat{}), 0);
        w.write("ab", 2);
        EXPECT_EQ(readFileBytes(path), (Bytes{1, 2, 3}));
    }  // abandoned: the old file stays, the temporary one goes
    EXPECT_EQ(readFileBytes(path), (Bytes{1, 2, 3}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    WaveWriter w;
    EXPECT_EQ(w.create(dir.file("no/such/folder.wav"), PcmFormat{}), rvx::riff::kOpenFailed);
    EXPECT_EQ(w.openErrno(), ENOENT);
    EXPECT_EQ(w.create(dir.path(), PcmFormat{}), rvx::riff::kOpenFailed);
    EXPECT_EQ(w.openErrno(), EISDIR);
    // A root process bypasses the read-only mode, so the EACCES case runs only without root.
    if (::geteuid() != 0) {
        ::chmod(path.c_str(), 0444);
        EXPECT_EQ(w.create(path, PcmFormat{}), rvx::riff::kOpenFailed);
        EXPECT_EQ(w.openErrno(), EACCES);
    }
    EXPECT_FALSE(w.isOpen());
}
