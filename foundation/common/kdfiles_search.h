// The directory search behind the file lists (internal to foundation/common).
//
// A pattern is a folder (everything up to the last "/", taken literally) and a name in
// which "*" matches any run of characters and "?" any one character; nothing else is
// special. Matching is case-sensitive, like the file system. A name pattern ending in
// ".*" also matches names without a dot ("*.*" matches every name). Entries come sorted
// by name so that a search always answers in the same order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rvx::files {

struct FoundEntry {
    std::string name;         // the entry's own name, without folder
    std::uint64_t size = 0;   // bytes
    bool isFile = false;      // a regular file (or a link to one); directories and others are not
};

// Whether `name` matches the wildcard `pattern` ("*" and "?" only).
bool wildcardMatch(std::string_view pattern, std::string_view name);

// Every entry of the pattern's folder whose name matches; "." and ".." never match.
std::vector<FoundEntry> search(const std::string& pattern);

// Whether the search finds anything at all (a file or a folder).
bool searchFinds(const std::string& pattern);

}  // namespace rvx::files
