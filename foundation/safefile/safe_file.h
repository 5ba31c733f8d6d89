// Replacing a file without ever destroying it half-way.
//
// The new content is written to a temporary file beside the target, named
// "<target>.<tag>-XXXXXX", which is synced and renamed over the target only when it is
// complete. Until then the target keeps its previous content, and a failure leaves no
// temporary file behind.
//
// - A symbolic link is followed to its final target: the target is replaced, the link
//   stays a link.
// - An existing target keeps its permission bits (and, where allowed, its owner); a new
//   one gets the usual 0666 less the umask.
// - A target that this user may not write, whose owner write bit is off (for root too),
//   or that is a folder, is refused.
// - While a replacement is open it holds a lock on its temporary file. A second
//   replacement of the same target is refused with EBUSY while the first is open.
// - Temporary files of the same tag that no writer holds (left by a crash) are removed by
//   the next replacement in that folder.
#pragma once

#include <string>
#include <string_view>

namespace rvx::safefile {

class Replacement {
public:
    // `tag` names the temporary files ("rec", "log"): letters and digits only.
    explicit Replacement(std::string tag);
    // Discards an uncommitted file.
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Start a replacement of `path`. 0, or an errno value: EISDIR for a folder, EACCES
    // for a file this user may not write, EBUSY while another writer replaces it, or
    // what creating the temporary file gave.
    int open(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    // The temporary file, open for reading and writing.
    int fd() const { return fd_; }
    // The file that commit() replaces (links followed).
    const std::string& target() const { return target_; }

    // How commit() treats a failed sync or close.
    enum class Sync {
        // Keep the previous file; the new content is dropped.
        Required,
        // Put the new file in place anyway (its content is what the system holds) and
        // report the failure: for content that exists nowhere else, such as a recording.
        BestEffort,
    };
    // Sync, close and rename over the target. 0, or the errno value of the first step
    // that failed. Whatever the result, nothing temporary is left behind; with
    // Sync::BestEffort a non-zero result may still mean the target was replaced
    // (replaced() says).
    int commit(Sync sync = Sync::Required);
    bool replaced() const { return replaced_; }

    // Drop the temporary file; the target stays as it was.
    void discard();

private:
    int removeStaleAndCheckBusy(const std::string& folder, const std::string& name) const;

    std::string tag_;
    std::string target_;
    std::string tempPath_;
    int fd_ = -1;
    bool replaced_ = false;
};

// Replaces the file at `path` with `bytes` through a Replacement tagged `tag`. 0, or the
// errno value of the step that failed (the previous file is then left as it was).
int replaceFileWith(const std::string& path, std::string_view bytes, std::string tag);

// Writes all of `bytes` to `fd`, carrying on after interruptions and short writes. 0, or the
// errno value of the write that failed.
int writeAll(int fd, std::string_view bytes);

// The final target of `path` when it is a symbolic link (the link may point to a file that
// does not exist yet); `path` itself otherwise. Empty when the links loop or a link cannot
// be read (errno set).
std::string resolveLinks(const std::string& path);

}  // namespace rvx::safefile
