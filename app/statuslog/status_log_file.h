// The status log's text file: one log line per text line, every line (the last included)
// ended by CR LF, characters as single bytes of the Windows-1256 code page, no byte-order
// mark and no header. Inside the program the lines are UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rvx::statuslog {

using Lines = std::vector<std::string>;

struct Encoded {
    std::string bytes;
    // Characters that Windows-1256 cannot hold, written as "?" (malformed UTF-8 counts one
    // per byte). Typed Persian forms are first mapped to what the code page holds
    // (contacts::toCodePageText: the Persian yeh as the Arabic yeh, Persian digits as Latin
    // ones), so a saved log reloads with the lines in that form.
    std::size_t replaced = 0;
};

struct Decoded {
    Lines lines;
    // Bytes that did not decode, shown as U+FFFD.
    std::size_t replaced = 0;
};

// The file image of a log.
Encoded encodeLog(const Lines& lines);

// The lines of a file image: a line ends at CR, LF or CR LF; a final line break adds no
// empty line; an empty image has no lines.
Decoded decodeLog(std::string_view bytes);

struct SaveResult {
    bool ok = false;
    std::string error;  // UTF-8, when !ok
    std::size_t replaced = 0;
};

// Writes the log to `path`, replacing the file. The data goes to a temporary file beside it
// that is renamed over `path` only once it is complete, so a failed save leaves the old file
// as it was. A link is followed to its target, which keeps its permission bits; a file this
// user may not write, or one another save is writing, is refused.
SaveResult saveLog(const std::string& path, const Lines& lines);

struct LoadResult {
    bool ok = false;
    std::string error;  // UTF-8, when !ok
    Lines lines;
    std::size_t replaced = 0;  // undecodable bytes, replaced by U+FFFD
};

LoadResult loadLog(const std::string& path);

}  // namespace rvx::statuslog
