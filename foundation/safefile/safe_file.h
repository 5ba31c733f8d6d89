// Replacing a file without ever destroying it half-way.
//
// The new content is written to a temporary file beside the target, named
// ".<name>.~rvx-<tag>-XXXXXX" (hidden, and in a form no operator gives a file), which is
// synced and renamed over the target only when it is complete. Until then the target keeps
// its previous content, and a failure leaves no temporary file behind.
//
// - Links::Follow (files the operator named in a chooser): a symbolic link is followed to
//   its final target: the target is replaced, the link stays a link. A target with more
//   than one hard link is written in place once the new content is complete and synced
//   in the temporary file, so every name keeps seeing the same file; should that write
//   fail half-way, the complete temporary file is renamed over the target instead.
// - Links::Replace (files the program names itself in a folder that comes from outside or
//   that others may write): the name itself is replaced; a link there is never followed.
// - An existing target keeps its permission bits (and, where allowed, its owner); a new
//   one gets the usual 0666 less the umask.
// - A target that is read-only (its owner's write bit is off: also for the superuser,
//   whom the system lets write anything), that this user may not write, or that is a
//   folder, is refused.
// - While a replacement is open it holds a lock on its temporary file. A second
//   replacement of the same target is refused with EBUSY while the first is open.
// - Temporary files of the same tag that are provably ours (their name in the form above,
//   a plain file of this user with one name, and no writer holding it) are removed by the
//   next replacement in that folder; nothing else is ever removed.
#pragma once

#include <string>
#include <string_view>

namespace rvx::safefile {

enum class Links { Follow, Replace };

class Replacement {
public:
    // `tag` names the temporary files ("rec", "log"): letters and digits only.
    explicit Replacement(std::string tag, Links links = Links::Follow);
    // Discards an uncommitted file.
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Start a replacement of `path`. 0, or an errno value: EISDIR for a folder, EACCES
    // for a read-only file or one this user may not write, EBUSY while another writer replaces it, or
    // what creating the temporary file gave.
    int open(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    // The temporary file, open for reading and writing.
    int fd() const { return fd_; }
    // The file that commit() replaces (with Links::Follow, links followed).
    const std::string& target() const { return target_; }

    // The temporary file's own path (to check what was written before it is put in place).
    const std::string& temporary() const { return tempPath_; }

    // Syncs and closes the temporary file ahead of commit(), so that several files can all
    // be complete before the first of them is put in place: commit() then only renames.
    // 0, or the errno value of the failed sync or close (commit() then reports it too).
    int sync();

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
    // Writes the synced temporary file over the target's own content (hard links kept).
    int writeInPlace();

    std::string tag_;
    Links links_;
    bool inPlace_ = false;
    std::string target_;
    std::string tempPath_;
    int fd_ = -1;
    // After sync(): a second descriptor holding the lock until the file has its final name,
    // and what the sync gave.
    int lock_ = -1;
    bool synced_ = false;
    int syncError_ = 0;
    bool replaced_ = false;
};

// Replaces the file at `path` with `bytes` through a Replacement tagged `tag`. 0, or the
// errno value of the step that failed (the previous file is then left as it was).
int replaceFileWith(const std::string& path, std::string_view bytes, std::string tag,
                    Links links = Links::Follow);

// Removes every temporary file in `folder`, of any tag, that is provably a leftover of a
// replacement that never ended (a program killed half-way): its name in the form above, a
// plain file of this user with one name, and no writer holding it. For the start of a
// program, so that a killed restore's database-sized copy does not wait for the next one.
void removeLeftovers(const std::string& folder);

// The name a temporary file of `tag` for the file `name` starts with (before XXXXXX).
std::string temporaryPrefix(const std::string& name, const std::string& tag);

// Writes all of `bytes` to `fd`, carrying on after interruptions and short writes. 0, or the
// errno value of the write that failed.
int writeAll(int fd, std::string_view bytes);

// The final target of `path` when it is a symbolic link (the link may point to a file that
// does not exist yet); `path` itself otherwise. Empty when the links loop or a link cannot
// be read (errno set).
std::string resolveLinks(const std::string& path);

}  // namespace rvx::safefile
