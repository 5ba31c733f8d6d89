// Copying the Sfiles tree: the dot rule, the main program's name, no overwrite, modes, the
// gauge, and links that must not lead out of the tree.
#include "setup_fixture.h"
#include "tree_copy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace rvx::install {
namespace {

using test::isFolder;
using test::isLink;
using test::modeOf;
using test::readFile;
using test::writeFile;

// Counts every pump and keeps each gauge value and shown path in order, for the tests to compare
// against the number of entries.
class RecordingProgress : public CopyProgress {
public:
    void pump() override { ++pumps; }
    void setGauge(int value) override { gauges.push_back(value); }
    void showPath(const QString& path) override { paths << path; }

    int pumps = 0;
    std::vector<int> gauges;
    QStringList paths;
};

class TreeCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        source_ = temp_.path() + "/dist/Sfiles/";
        target_ = temp_.path() + "/Rovanix/";
        QDir().mkpath(source_);
        QDir().mkpath(target_);
    }
    // Each call uses a fresh TreeCopier starting at `startGauge`; the gauge it ends on is kept in
    // `finalGauge_`.
    CopyResult copy(int startGauge = 0) {
        TreeCopier copier(progress_, startGauge);
        CopyResult result = copier.run(source_, target_);
        finalGauge_ = copier.gauge();
        return result;
    }

    QTemporaryDir temp_;
    QString source_;
    QString target_;
    RecordingProgress progress_;
    int finalGauge_ = -1;
};

// FAT keeps no permissions: every change is refused. The copies stay, as the file system
// shows them.
TEST_F(TreeCopyTest, FilesStayOnAFileSystemThatRefusesPermissions) {
    const QString fat = temp_.path() + "/fat";
    test::MountedFolder mount(test::MountedFolder::Kind::Fat, fat, temp_.path());
    ASSERT_TRUE(mount.mounted()) << mount.error().toStdString();
    // Guards the premise: a mount that accepts chmod would make this test prove nothing.
    ASSERT_NE(0, ::chmod(QFile::encodeName(fat).constData(), 0700)) << "this FAT accepts permissions";
    writeFile(source_ + "ZADOZ32.DLL", "program", 0644);
    writeFile(source_ + "Rvx.dll", "database", 0444);
    writeFile(source_ + "docs/install.md", "# guide\n");
    target_ = fat + "/Rovanix/";
    ASSERT_TRUE(QDir().mkpath(target_));
    const CopyResult result = copy();
    EXPECT_TRUE(result.complete);
    EXPECT_TRUE(result.failedFiles.isEmpty()) << result.failedFiles.join(u'\n').toStdString();
    EXPECT_EQ("program", readFile(target_ + "Rovanix"));
    EXPECT_EQ("database", readFile(target_ + "Rvx.dll"));
    EXPECT_EQ("# guide\n", readFile(target_ + "docs/install.md"));
}

TEST_F(TreeCopyTest, GaugeRisesBySixPerFileAndStopsAtAHundred) {
    struct Case {
        int files;
        int gauge;
    };
    // Six per file, capped: 16 files give 96, while 17 would give 102 and so stop at 100.
    for (const Case c : {Case{1, 6}, Case{16, 96}, Case{17, 100}, Case{30, 100}}) {
        SCOPED_TRACE(c.files);
        QDir(source_).removeRecursively();
        QDir(target_).removeRecursively();
        QDir().mkpath(source_);
        QDir().mkpath(target_);
        // The fixture is shared across cases, so the recorder is emptied before each one.
        progress_ = RecordingProgress{};
        for (int i = 0; i < c.files; ++i) writeFile(source_ + QString("f%1.dat").arg(i));
        const CopyResult result = copy();
        EXPECT_TRUE(result.complete);
        EXPECT_EQ(c.gauge, finalGauge_);
        EXPECT_EQ(c.files, progress_.pumps);  // the interface had its turn before every entry
        EXPECT_EQ(c.files, progress_.paths.size());
        for (int value : progress_.gauges) EXPECT_LE(value, 100);
        EXPECT_EQ(c.files, QDir(target_).entryList(QDir::Files).size());
    }
}

TEST_F(TreeCopyTest, GaugeAlreadyFullIsLeftAlone) {
    writeFile(source_ + "a.txt");
    // Starting at 100 means no gauge update is sent, yet the path label still changes.
    copy(100);
    EXPECT_TRUE(progress_.gauges.empty());
    EXPECT_EQ(QStringList{target_ + "a.txt"}, progress_.paths);
}

// A name without a dot becomes a folder, so README is made as an empty folder; a name with a dot
// is treated as a file, so notes.d is neither made nor entered.
TEST_F(TreeCopyTest, DotInTheNameDecidesBetweenFileAndFolder) {
    writeFile(source_ + "README", "a file without a dot");
    writeFile(source_ + "notes.d/inside.txt", "in a folder with a dot");
    writeFile(source_ + "sub/deeper/data.bin", "nested");
    const CopyResult result = copy();
    ASSERT_TRUE(result.complete);
    EXPECT_TRUE(isFolder(target_ + "README"));
    EXPECT_TRUE(QDir(target_ + "README").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    EXPECT_EQ(-1, modeOf(target_ + "notes.d"));
    EXPECT_EQ("nested", readFile(target_ + "sub/deeper/data.bin"));
    // The folder with a dot still counted as a file on the gauge and in the label.
    EXPECT_TRUE(progress_.paths.contains(target_ + "notes.d"));
}

TEST_F(TreeCopyTest, UnattendedRunnerIsRenamedAndMadeExecutable) {
    // Starts as 0644 so the 0755 below must come from the copy.
    writeFile(source_ + "ROVRUN.DLL", "runner", 0644);
    ASSERT_TRUE(copy().complete);
    EXPECT_EQ("runner", readFile(target_ + "rovanix-run"));
    EXPECT_EQ(0755, modeOf(target_ + "rovanix-run"));
    EXPECT_EQ(-1, modeOf(target_ + "ROVRUN.DLL"));
}

// Only the exact upper-case name is renamed; execute bits follow the read bits, so 0644 gives 0755
// and 0640 gives 0750.
TEST_F(TreeCopyTest, MainProgramIsRenamedAndMadeExecutableInAnyFolder) {
    writeFile(source_ + "ZADOZ32.DLL", "top", 0644);
    writeFile(source_ + "bin/ZADOZ32.DLL", "nested", 0640);
    writeFile(source_ + "bin/zadoz32.dll", "other case is an ordinary file", 0644);
    ASSERT_TRUE(copy().complete);
    EXPECT_EQ("top", readFile(target_ + "Rovanix"));
    EXPECT_EQ(0755, modeOf(target_ + "Rovanix"));
    EXPECT_EQ("nested", readFile(target_ + "bin/Rovanix"));
    EXPECT_EQ(0750, modeOf(target_ + "bin/Rovanix"));
    EXPECT_EQ(-1, modeOf(target_ + "ZADOZ32.DLL"));
    EXPECT_EQ(-1, modeOf(target_ + "bin/ZADOZ32.DLL"));
    EXPECT_EQ(0644, modeOf(target_ + "bin/zadoz32.dll"));
}

TEST_F(TreeCopyTest, ReadOnlySourceIsInstalledWritableKeepingItsOtherBits) {
    struct Case {
        const char* name;
        mode_t source;
        int installed;
    };
    // Owner write is added and setuid is dropped: 0444 gives 0644, 0555 gives 0755, 0400 gives
    // 0600 and 04755 gives 0755.
    const Case cases[] = {{"ro.txt", 0444, 0644}, {"script.sh", 0555, 0755}, {"private.key", 0400, 0600},
                          {"setid.bin", 04755, 0755}};
    for (const Case& c : cases) writeFile(source_ + c.name, "x", c.source);
    ASSERT_TRUE(copy().complete);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.installed, modeOf(target_ + c.name));
    }
}

TEST_F(TreeCopyTest, ExistingTargetFileIsNotOverwritten) {
    writeFile(source_ + "Rvx.dll", "delivered");
    writeFile(source_ + "ZADOZ32.DLL", "new program");
    // Checked under the installed name as well, and with a mode the copy would otherwise change.
    writeFile(target_ + "Rvx.dll", "the operator's own", 0444);
    writeFile(target_ + "Rovanix", "old program", 0700);
    ASSERT_TRUE(copy().complete);
    EXPECT_EQ("the operator's own", readFile(target_ + "Rvx.dll"));
    EXPECT_EQ(0444, modeOf(target_ + "Rvx.dll"));
    EXPECT_EQ("old program", readFile(target_ + "Rovanix"));
}

TEST_F(TreeCopyTest, FilesThatCannotBeCopiedAreSkipped) {
    writeFile(source_ + "good.txt", "ok");
    writeFile(source_ + "unreadable.txt", "secret", 0000);
    ASSERT_EQ(0, ::mkfifo(QFile::encodeName(source_ + "pipe.fifo").constData(), 0644));
    // Checked before copying because root can read a mode-0000 file, so that file's absence is
    // only expected for other users.
    const bool root = ::geteuid() == 0;  // root reads any file
    const CopyResult result = copy();
    ASSERT_TRUE(result.complete);
    EXPECT_EQ("ok", readFile(target_ + "good.txt"));
    EXPECT_EQ(-1, modeOf(target_ + "pipe.fifo"));  // not a regular file: skipped, and no hang
    if (!root) {
        EXPECT_EQ(-1, modeOf(target_ + "unreadable.txt"));
    }
    // Three entries at six each: skipped files still move the gauge.
    EXPECT_EQ(18, finalGauge_);
}

TEST_F(TreeCopyTest, SubFolderThatCannotBeMadeStopsTheCopyNamingIt) {
    writeFile(source_ + "a.txt");
    writeFile(source_ + "sub/b.txt");
    // The failure stops the copy at the folder, so nothing inside it is copied.
    QDir().mkpath(target_ + "sub");  // already there: mkdir fails
    const CopyResult result = copy();
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(target_ + "sub", result.failedFolder);
    EXPECT_FALSE(result.reason.isEmpty());
    EXPECT_EQ(-1, modeOf(target_ + "sub/b.txt"));
}

TEST_F(TreeCopyTest, LinksInsideTheTreeStayLinksAndLinksOutsideAreSkippedAndReported) {
    const QString outside = temp_.path() + "/outside/";
    writeFile(outside + "secret.txt", "secret");
    writeFile(source_ + "real.txt", "real");
    writeFile(source_ + "lib/data.bin", "data");
    // Relative link to a file in the same folder; expected to stay a link that resolves under the
    // target.
    ASSERT_EQ(0, ::symlink("real.txt", QFile::encodeName(source_ + "alias.txt").constData()));
    // Created through lib/../lib; its target climbs out of lib and back, yet stays inside the
    // tree.
    ASSERT_EQ(0, ::symlink("../lib/data.bin", QFile::encodeName(source_ + "lib/../lib/self.bin").constData()));
    ASSERT_EQ(0, ::symlink("lib", QFile::encodeName(source_ + "libs").constData()));
    // Absolute link out of the tree, a relative link climbing out, and a dangling link: the three
    // expected in skippedLinks.
    ASSERT_EQ(0, ::symlink(QFile::encodeName(outside + "secret.txt").constData(),
                           QFile::encodeName(source_ + "secret.txt").constData()));
    ASSERT_EQ(0, ::symlink("../../outside", QFile::encodeName(source_ + "escape").constData()));
    ASSERT_EQ(0, ::symlink("missing.txt", QFile::encodeName(source_ + "broken.txt").constData()));

    const CopyResult result = copy();
    ASSERT_TRUE(result.complete);
    EXPECT_EQ("real", readFile(target_ + "alias.txt"));
    EXPECT_TRUE(isLink(target_ + "alias.txt"));
    EXPECT_TRUE(QFile::symLinkTarget(target_ + "alias.txt").startsWith(QDir(target_).canonicalPath()));
    EXPECT_EQ("data", readFile(target_ + "lib/self.bin"));
    EXPECT_TRUE(isLink(target_ + "libs"));
    EXPECT_EQ("data", readFile(target_ + "libs/data.bin"));

    for (const char* name : {"secret.txt", "escape", "broken.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(-1, modeOf(target_ + name));
        EXPECT_TRUE(result.skippedLinks.contains(source_ + name));
    }
    // Exactly these three are reported, and the outside folder is left with only its one file.
    EXPECT_EQ(3, result.skippedLinks.size());
    EXPECT_EQ("secret", readFile(outside + "secret.txt"));
    EXPECT_EQ(QStringList{"secret.txt"}, QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot));
}

TEST_F(TreeCopyTest, LinkStandingAtATargetNameIsNeverWrittenThrough) {
    const QString outside = temp_.path() + "/outside.txt";
    writeFile(source_ + "victim.txt", "payload");
    // The copy must treat this link as an existing target and not follow it, so the outside file
    // never appears.
    ASSERT_EQ(0, ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(target_ + "victim.txt").constData()));
    ASSERT_TRUE(copy().complete);
    EXPECT_EQ(-1, modeOf(outside));
}

}  // namespace
}  // namespace rvx::install
