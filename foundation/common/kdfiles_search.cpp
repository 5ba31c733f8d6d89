/*
 * Splits a pattern into a literal folder and a name pattern, then either stats the single named
 * path or reads the folder and keeps the entries that wildcardMatch accepts. matchStar does the
 * "*" and "?" matching, and wildcardMatch adds the ".*" rule on top of it. entryFor fills in size
 * and file kind from stat. Results are sorted by name, and searchFinds only checks that search
 * returned something.
 */
#include "kdfiles_search.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace rvx::files {

namespace {

bool hasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// Iterative match with one backtrack point per "*": linear memory, no recursion.
bool matchStar(std::string_view p, std::string_view n) {
    // starP is the position of the last "*" seen, or npos before any, and starN is the name
    // position that star currently absorbs up to; with no star, a mismatch fails at once.
    std::size_t pi = 0, ni = 0, starP = std::string_view::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starN = ni;
        } else if (starP != std::string_view::npos) {
            // Backtrack: the last "*" swallows one more name character and matching resumes just
            // after it. For "a*c" against "abbc", the mismatch of 'c' with 'b' advances starN
            // until the 'c's line up.
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

FoundEntry entryFor(const std::string& path, std::string name) {
    FoundEntry e;
    e.name = std::move(name);
    struct stat st {};
    // When stat fails, the entry is still reported, with isFile false and size 0; stat follows
    // links.
    if (::stat(path.c_str(), &st) == 0) {
        e.isFile = S_ISREG(st.st_mode);
        e.size = e.isFile ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    return e;
}

}  // namespace

bool wildcardMatch(std::string_view pattern, std::string_view name) {
    if (matchStar(pattern, name)) return true;
    // "abc.*" applied literally needs a dot, so a dotless "abc" is retried against "abc"; likewise
    // "*.*" against "README" becomes "*".
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos)
        return matchStar(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

std::vector<FoundEntry> search(const std::string& pattern) {
    std::vector<FoundEntry> found;
    const auto slash = pattern.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
    const std::string namePattern = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    // A pattern ending in "/" leaves an empty name pattern and finds nothing.
    if (namePattern.empty() || namePattern == "." || namePattern == "..") return found;

    // Without wildcards the whole pattern is one path, reported whenever stat succeeds, even for a
    // folder.
    if (!hasWildcard(namePattern)) {
        struct stat st {};
        if (::stat(pattern.c_str(), &st) == 0) found.push_back(entryFor(pattern, namePattern));
        return found;
    }

    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return found;
    while (const dirent* de = ::readdir(dir)) {
        const std::string name = de->d_name;
        if (name == "." || name == ".." || !wildcardMatch(namePattern, name)) continue;
        found.push_back(entryFor(folder + name, name));
    }
    ::closedir(dir);
    // readdir order is unspecified; sorting makes repeated searches agree.
    std::sort(found.begin(), found.end(), [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
    return found;
}

bool searchFinds(const std::string& pattern) { return !search(pattern).empty(); }

}  // namespace rvx::files
