// Any bytes load as lines without breaks inside them, and a log that decoded cleanly
// saves and loads back to the same lines.
#include "app/statuslog/status_log_file.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace rvx::statuslog;
    const Decoded d = decodeLog(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const std::string& line : d.lines)
        if (line.find_first_of("\r\n") != std::string::npos) std::abort();
    if (d.replaced == 0) {
        const Encoded e = encodeLog(d.lines);
        if (e.replaced != 0 || decodeLog(e.bytes).lines != d.lines) std::abort();
    }
    return 0;
}
