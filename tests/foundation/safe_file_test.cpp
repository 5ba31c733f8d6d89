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
using rvx::safefile::Replacement;
using Strings = std::vector<std::string>;

namespace {

class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "rvx-safefile-XXXXXX").string();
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
        std::sort(names.begin(), names.end());
        return names;
    }
    // Replace `path` with `content`: the open result, then the commit result.
    static std::pair<int, int> replace(const std::string& path, const std::string& content) {
        Replacement r("log");
        const int opened = r.open(path);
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
        EXPECT_EQ(read(p), "old");
    }  // not committed: dropped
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
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(entries(), (Strings{"a.txt", "b.txt"}));
}

TEST_F(SafeFileTest, FollowsLinksToTheirTarget) {
    const std::string target = write("target.txt", "old");
    fs::create_directory(dir / "sub");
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

    fs::create_symlink("loop2", dir / "loop1");
    fs::create_symlink("loop1", dir / "loop2");
    EXPECT_EQ(replace(file("loop1"), "x").first, ELOOP);
    EXPECT_EQ(entries(), (Strings{"chain.txt", "dangling.txt", "later.txt", "loop1", "loop2", "sub", "target.txt"}));
}

TEST_F(SafeFileTest, OneWriterAtATimeAndLeftoversGo) {
    write("a.txt.log-Qw12Er", "crash leftover");
    write("other.txt.log-000000", "another file's leftover");
    write("a.txt.rec-Qw12Er", "another tag: not ours to remove");
    const std::string p = write("a.txt", "old");
    Replacement first("log");
    ASSERT_EQ(first.open(p), 0);
    const Strings during = entries();
    ASSERT_EQ(during.size(), 3u);
    EXPECT_EQ(during[0], "a.txt");
    EXPECT_EQ(during[1].rfind("a.txt.log-", 0), 0u);
    EXPECT_EQ(during[2], "a.txt.rec-Qw12Er");

    EXPECT_EQ(replace(p, "second").first, EBUSY);
    EXPECT_EQ(replace(file("b.txt"), "b"), std::make_pair(0, 0));  // another file is free
    ASSERT_EQ(::write(first.fd(), "first", 5), 5);
    EXPECT_EQ(first.commit(), 0);
    EXPECT_EQ(read(p), "first");
    EXPECT_EQ(replace(p, "again"), std::make_pair(0, 0));
    EXPECT_EQ(entries(), (Strings{"a.txt", "a.txt.rec-Qw12Er", "b.txt"}));
}

TEST_F(SafeFileTest, RefusesFoldersAndFilesThisUserMayNotWrite) {
    fs::create_directory(dir / "folder");
    EXPECT_EQ(replace(file("folder"), "x").first, EISDIR);
    EXPECT_EQ(replace(file("missing/x.txt"), "x").first, ENOENT);

    // The folder lets anyone make files, but the file is its owner's alone: another user
    // may not replace it.
    const std::string p = write("owned.txt", "owner's");
    ::chmod(p.c_str(), 0644);
    ::chmod(dir.c_str(), 0777);
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
            Replacement r("log");
            ::_exit(r.open(p));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), EACCES);
    }
    // A read-only file (its owner's write bit off) is refused to everyone, root included.
    ::chmod(p.c_str(), 0444);
    EXPECT_EQ(replace(p, "x").first, EACCES);
    EXPECT_EQ(read(p), "owner's");
    EXPECT_EQ(entries(), (Strings{"folder", "owned.txt"}));
}

}  // namespace
