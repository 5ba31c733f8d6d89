// Feeds arbitrary bytes to the wave reader, as a memory image and as a file, and reads
// the data of whatever it accepts.
#include "foundation/riff/riff.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void readAll(rvx::riff::WaveReader& r) {
    char buf[4096];
    std::uint64_t left = r.dataSize();
    while (left > 0) {
        long n = r.read(buf, sizeof buf);
        if (n <= 0) break;
        left -= std::min<std::uint64_t>(left, static_cast<std::uint64_t>(n));
    }
    r.seekData(r.dataSize() / 2);
    r.read(buf, sizeof buf);
}

std::string scratchFile() {
    static std::string path = [] {
        char templ[] = "/tmp/rvx-wave-fuzz-XXXXXX";
        int fd = ::mkstemp(templ);
        if (fd >= 0) ::close(fd);
        return std::string(templ);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rvx::riff::WaveReader mem;
    const int memResult = mem.openMemory(data, size);
    if (memResult == rvx::riff::kOk) readAll(mem);

    const std::string path = scratchFile();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        rvx::riff::WaveReader file;
        const int fileResult = file.openFile(path);
        // A file and its memory image must be judged alike.
        if (fileResult != memResult) std::abort();
        if (fileResult == rvx::riff::kOk) readAll(file);
    }
    return 0;
}
