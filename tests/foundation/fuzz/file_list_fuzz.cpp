// Feeds arbitrary file lists to ParseFileList, in a small folder of its own, and checks
// what the result promises: success means a non-empty list of non-empty files, a failure
// other than a malformed count leaves the list empty, and no list grows past its limit.
#include "foundation/common/kdfiles.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// The folder the lists are read in, with a few files; its path starts every list.
const std::string& folder() {
    static const std::string dir = [] {
        const auto d = std::filesystem::temp_directory_path() / ("rvx_fuzz_list_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d / "sub");
        std::ofstream(d / "a.wav") << "aaaa";
        std::ofstream(d / "b.wav") << "bb";
        std::ofstream(d / "empty.wav");
        std::ofstream(d / "sub" / "c.wav") << "c";
        return d.string() + "/";
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 4096) return 0;
    const bool strict = data[0] & 1, repeat = data[0] & 2;
    const std::string text = folder() + std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    rvx::TDynamicFileList list;
    const int err = rvx::ParseFileList(text, list, strict, repeat);
    if (list.size() > rvx::MaxFileListEntries) std::abort();
    if (err == 0) {
        if (list.empty()) std::abort();
        for (const auto& e : list)
            if (e.Size <= 0) std::abort();
    } else if (err != -10 && !list.empty()) {
        std::abort();
    }
    return 0;
}
