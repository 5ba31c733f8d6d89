/*
 * Tests Replacement, which takes a file's new content through a descriptor and puts it in place
 * only when committed, each test in a fresh mkdtemp folder. A Replacement is built with a tag and
 * a link policy, opened on a path, written through fd(), then committed; one destroyed uncommitted
 * leaves the file as it was. The tests check what the folder holds after each step: the kept mode,
 * how symbolic and hard links are treated, one open replacement per file, and which leftovers from
 * earlier runs are removed.
 */
#include "foundation/safefile/safe_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using rvx::safefile::Links;
using rvx::safefile::Replacement;
using Strings = std::vector<std::string>;

namespace {

class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "rvx-safefile-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in place, so tmpl names the new folder afterwards;
        // string::data is writable since C++17.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file(const std::string& name) const { return (dir / name).string(); }
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(dir / name, std::ios::binary) << content;
        return file(name);
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    Strings entries() const {
        Strings names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        // Sorted so comparisons do not depend on directory order; dot names sort before letters,
        // which the open-time check relies on.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Replace `path` with `content`: the open result, then the commit result.
    static std::pair<int, int> replace(const std::string& path, const std::string& content,
                                       Links links = Links::Follow) {
        Replacement r("log", links);
        const int opened = r.open(path);
        // A failed open returns its error with -1 as the commit result, so callers can check
        // .first alone.
        if (opened != 0) return {opened, -1};
        EXPECT_EQ(::write(r.fd(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
        return {0, r.commit()};
    }

    fs::path dir;
};

TEST_F(SafeFileTest, ReplacesOnlyOnCommitAndKeepsTheMode) {
    const std::string p = write("a.txt", "old");
    ::chmod(p.c_str(), 0640);
    {
        Replacement r("log");
        ASSERT_EQ(r.open(p), 0);
        ASSERT_EQ(::write(r.fd(), "new", 3), 3);
        // The write goes to a separate file, so the original still reads "old" before the commit.
        EXPECT_EQ(read(p), "old");
    }  // not committed: dropped
    // Dropping the uncommitted replacement also removed its temporary file: only a.txt is left.
    EXPECT_EQ(entries(), Strings{"a.txt"});
    EXPECT_EQ(read(p), "old");

    EXPECT_EQ(replace(p, "new"), std::make_pair(0, 0));
    EXPECT_EQ(read(p), "new");
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A new file gets 0666 less the umask.
    const mode_t mask = ::umask(022);
    EXPECT_EQ(replace(file("b.txt"), "b"), std::make_pair(0, 0));
    ::umask(mask);
    ASSERT_EQ(::stat(file("b.txt").c_str(), &st), 0);
    // 0666 less a umask of 022 is 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(entries(), (Strings{"a.txt", "b.txt"}));
}

TEST_F(SafeFileTest, FollowsLinksToTheirTarget) {
    const std::string target = write("target.txt", "old");
    fs::create_directory(dir / "sub");
    // chain.txt leads to sub/link.txt, whose relative target is read from its own folder, sub, and
    // so reaches target.txt. Both links stay links, and the content lands in target.txt.
    fs::create_symlink("../target.txt", dir / "sub" / "link.txt");
    fs::create_symlink(dir / "sub" / "link.txt", dir / "chain.txt");
    EXPECT_EQ(replace(file("chain.txt"), "through two links"), std::make_pair(0, 0));
    EXPECT_TRUE(fs::is_symlink(dir / "chain.txt"));
    EXPECT_TRUE(fs::is_symlink(dir / "sub" / "link.txt"));
    EXPECT_EQ(read(target), "through two links");

    // A link to a file that does not exist yet creates it.
    fs::create_symlink("later.txt", dir / "dangling.txt");
    EXPECT_EQ(replace(file("dangling.txt"), "made"), std::make_pair(0, 0));
    EXPECT_EQ(read(file("later.txt")), "made");

    // Two links that point at each other make open fail with ELOOP and create nothing, as the
    // listing after shows.
    fs::create_symlink("loop2", dir / "loop1");
    fs::create_symlink("loop1", dir / "loop2");
    EXPECT_EQ(replace(file("loop1"), "x").first, ELOOP);
    EXPECT_EQ(entries(), (Strings{"chain.txt", "dangling.txt", "later.txt", "loop1", "loop2", "sub", "target.txt"}));
}

TEST_F(SafeFileTest, OneWriterAtATimeAndOnlyOurLeftoversGo) {
    // A leftover is named dot, file name, .~rvx-, tag, dash and a suffix. Opening a replacement
    // removes the leftovers carrying its own tag, including the one for other.txt, but keeps the
    // one with the rec tag.
    write(".a.txt.~rvx-log-Qw12Er", "crash leftover");
    write(".other.txt.~rvx-log-000000", "another file's leftover");
    write(".a.txt.~rvx-rec-Qw12Er", "another tag: not ours to remove");
    // Names an operator gives files, some in the form earlier versions used.
    const Strings operators{"a.txt.bak-140105", "a.txt.log-Qw12Er", "notes.bak-june24", "a.txt.~rvx-log-Qw12Er"};
    for (const std::string& name : operators) write(name, "the operator's");
    // Ours in form but not provably ours: a second name of an operator's file.
    fs::create_hard_link(dir / "notes.bak-june24", dir / ".b.txt.~rvx-log-Zz99Zz");
    const std::string p = write("a.txt", "old");
    Replacement first("log");
    ASSERT_EQ(first.open(p), 0);
    const Strings during = entries();
    // The hard-linked name fits the pattern and is still kept, and so is every operator's name
    // without the leading dot.
    const Strings kept{".a.txt.~rvx-rec-Qw12Er", ".b.txt.~rvx-log-Zz99Zz", "a.txt", "a.txt.bak-140105",
                       "a.txt.log-Qw12Er", "a.txt.~rvx-log-Qw12Er", "notes.bak-june24"};
    // While the replacement is open, exactly one extra entry exists: its temporary file, which
    // sorts first because of the leading dot.
    ASSERT_EQ(during.size(), kept.size() + 1);
    EXPECT_EQ(during[0].rfind(".a.txt.~rvx-log-", 0), 0u);
    EXPECT_EQ(Strings(during.begin() + 1, during.end()), kept);

    // While first is open, a second replacement of the same file is refused with EBUSY. A
    // different file is not refused, and once first commits, the same file can be replaced again.
    EXPECT_EQ(replace(p, "second").first, EBUSY);
    EXPECT_EQ(replace(file("b.txt"), "b"), std::make_pair(0, 0));  // another file is free
    ASSERT_EQ(::write(first.fd(), "first", 5), 5);
    EXPECT_EQ(first.commit(), 0);
    EXPECT_EQ(read(p), "first");
    EXPECT_EQ(replace(p, "again"), std::make_pair(0, 0));
    Strings after = kept;
    after.push_back("b.txt");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(entries(), after);
    // The operator's files keep their content.
    for (const std::string& name : operators) EXPECT_EQ(read(file(name)), "the operator's") << name;
}

TEST_F(SafeFileTest, ReplaceModeReplacesTheLinkItself) {
    const std::string outside = write("outside.txt", "not to be touched");
    ::chmod(outside.c_str(), 0644);
    fs::create_symlink("outside.txt", dir / "set.txt");
    fs::create_symlink("nowhere.txt", dir / "dangling.txt");
    const mode_t mask = ::umask(022);
    // Links::Replace puts a regular file with mode 0644 in place of the link, whether it pointed
    // at a file or at nothing; outside.txt keeps its content and its mode.
    EXPECT_EQ(replace(file("set.txt"), "ours", Links::Replace), std::make_pair(0, 0));
    EXPECT_EQ(replace(file("dangling.txt"), "ours too", Links::Replace), std::make_pair(0, 0));
    ::umask(mask);
    EXPECT_FALSE(fs::is_symlink(dir / "set.txt"));
    EXPECT_EQ(read(file("set.txt")), "ours");
    EXPECT_EQ(read(file("dangling.txt")), "ours too");
    EXPECT_EQ(read(outside), "not to be touched");
    struct stat st {};
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(file("set.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(entries(), (Strings{"dangling.txt", "outside.txt", "set.txt"}));
}

TEST_F(SafeFileTest, ReadOnlyMeansTheOwnersWriteBitForEveryone) {
    // As the superuser too, whom the system would let write it.
    for (const mode_t mode : {0444, 0466, 0400}) {
        // Each mode lacks the owner's write bit (0466 gives write only to group and others); each
        // is refused with EACCES in both link modes, and the content stays.
        const std::string p = write("ro.txt", "kept");
        ::chmod(p.c_str(), mode);
        EXPECT_EQ(replace(p, "x").first, EACCES) << std::oct << mode;
        EXPECT_EQ(replace(p, "x", Links::Replace).first, EACCES) << std::oct << mode;
        EXPECT_EQ(read(p), "kept");
        fs::remove(p);
    }
    EXPECT_TRUE(entries().empty());
}

TEST_F(SafeFileTest, AFileWithSeveralNamesKeepsThemAll) {
    const std::string p = write("saved.log", "earlier log, longer than the new one");
    ::chmod(p.c_str(), 0640);
    fs::create_hard_link(dir / "saved.log", dir / "second-name.log");
    struct stat before {}, after {};
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    EXPECT_EQ(replace(p, "new log"), std::make_pair(0, 0));
    ASSERT_EQ(::stat(p.c_str(), &after), 0);
    // The same inode and two links afterwards: in Follow mode, a file with a second name keeps its
    // inode, so both names read the shorter new content.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(read(file("second-name.log")), "new log");
    EXPECT_EQ(entries(), (Strings{"saved.log", "second-name.log"}));

    // The program's own files are never written through a second name.
    EXPECT_EQ(replace(p, "ours", Links::Replace), std::make_pair(0, 0));
    // Links::Replace put a new file at saved.log, so second-name.log keeps the old inode and its
    // content.
    EXPECT_EQ(read(file("second-name.log")), "new log");
    EXPECT_EQ(read(p), "ours");
}

TEST_F(SafeFileTest, RefusesFoldersAndFilesThisUserMayNotWrite) {
    fs::create_directory(dir / "folder");
    // A folder gives EISDIR, and a path through a missing folder gives ENOENT.
    EXPECT_EQ(replace(file("folder"), "x").first, EISDIR);
    EXPECT_EQ(replace(file("missing/x.txt"), "x").first, ENOENT);

    // The folder lets anyone make files, but the file is its owner's alone: another user
    // may not replace it.
    const std::string p = write("owned.txt", "owner's");
    ::chmod(p.c_str(), 0644);
    ::chmod(dir.c_str(), 0777);
    // As root, file ownership would not stop the open, so a forked child switches to another user
    // and reports the open's result as its exit status.
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // setgid comes first because after setuid the child could no longer change its group;
            // 255 marks a failed switch.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
            Replacement r("log");
            ::_exit(r.open(p));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), EACCES);
    } else {
        ::chmod(p.c_str(), 0444);
        EXPECT_EQ(replace(p, "x").first, EACCES);
    }
    EXPECT_EQ(read(p), "owner's");
    // Neither refused open left a temporary file behind.
    EXPECT_EQ(entries(), (Strings{"folder", "owned.txt"}));
}

}  // namespace
