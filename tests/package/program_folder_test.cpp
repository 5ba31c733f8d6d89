// Where the program keeps its files: its own folder, or a private folder per user filled
// from the package's initial files when it is installed system-wide.
#include "app/programfolder/program_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>

#include <sys/stat.h>
#include <unistd.h>

namespace rvx::app {
namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

class ProgramFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        QDir().mkpath(r("usr/bin"));
        writeFile(r("usr/share/rovanix/initial/Rvx.dll"), "empty database");
        writeFile(r("usr/share/rovanix/initial/First.wav"), "start message");
        writeFile(r("usr/share/rovanix/initial/Orginal.wav"), "main message");
    }
    QString r(const QString& rel) const { return root.path() + u'/' + rel; }
    ProgramLayout installed(const QString& dataHome = {}) const {
        return programLayout(r("usr/bin"), dataHome, r("home/op"));
    }
    // Every name in `dir` (hidden ones too).
    QStringList names(const QString& dir) const {
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir root;
};

TEST_F(ProgramFolderTest, LayoutFollowsWhereTheExecutableLies) {
    QDir().mkpath(r("build/app"));
    QDir().mkpath(r("setup/bin"));  // a folder called bin without the package's data beside it
    struct Case {
        const char* exeDir;
        const char* dataHome;  // "@" stands for the temporary root
        const char* home;
        bool systemWide;
        const char* programDir;
        const char* docDir;
        const char* fontsConf;
    };
    const Case cases[] = {
        {"usr/bin", "@/data", "@/home/op", true, "@/data/Rovanix/", "@/usr/share/doc/rovanix/",
         "@/usr/share/rovanix/fonts/rovanix-fonts.conf"},
        {"usr/bin/", "", "@/home/op", true, "@/home/op/.local/share/Rovanix/", "@/usr/share/doc/rovanix/",
         "@/usr/share/rovanix/fonts/rovanix-fonts.conf"},
        // A relative XDG_DATA_HOME is not taken.
        {"usr/bin", "data", "@/home/op/", true, "@/home/op/.local/share/Rovanix/", "@/usr/share/doc/rovanix/",
         "@/usr/share/rovanix/fonts/rovanix-fonts.conf"},
        {"usr/bin", "", "", true, "", "@/usr/share/doc/rovanix/", "@/usr/share/rovanix/fonts/rovanix-fonts.conf"},
        // Nor a relative HOME: no folder under whatever the current folder is.
        {"usr/bin", "", "home/op", true, "", "@/usr/share/doc/rovanix/", "@/usr/share/rovanix/fonts/rovanix-fonts.conf"},
        {"build/app", "@/data", "@/home/op", false, "@/build/app/", "@/build/app/docs/",
         "@/build/app/fonts/rovanix-fonts.conf"},
        {"setup/bin", "@/data", "@/home/op", false, "@/setup/bin/", "@/setup/bin/docs/",
         "@/setup/bin/fonts/rovanix-fonts.conf"},
    };
    auto at = [&](const char* s) { return QString::fromUtf8(s).replace(u'@', root.path()); };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.exeDir) + " data=" + c.dataHome + " home=" + c.home);
        const ProgramLayout l = programLayout(at("@/") + c.exeDir, at(c.dataHome), at(c.home));
        EXPECT_EQ(c.systemWide, l.systemWide);
        EXPECT_EQ(at(c.programDir), l.programDir);
        EXPECT_EQ(at(c.docDir), l.docDir);
        EXPECT_EQ(at(c.fontsConf), l.fontsConf);
        EXPECT_EQ(c.systemWide ? at("@/usr/share/rovanix/") : QString(), l.sharedDir);
    }
}

TEST_F(ProgramFolderTest, FirstStartMakesAPrivateFolderWithTheInitialFiles) {
    const ProgramLayout l = installed(r("home/op/.local/share"));
    QString failed;
    ASSERT_EQ(0, prepareProgramFolder(l, &failed)) << failed.toStdString();
    EXPECT_EQ(0700, modeOf(r("home/op/.local/share/Rovanix")));
    EXPECT_EQ(0700, modeOf(r("home/op/.local/share")));  // parents made on the way are private too
    EXPECT_EQ((QStringList{"First.wav", "Orginal.wav", "Rvx.dll"}), names(l.programDir));  // no temporary left
    EXPECT_EQ("empty database", readFile(l.programDir + "Rvx.dll"));
    EXPECT_EQ("start message", readFile(l.programDir + "First.wav"));
    EXPECT_EQ("main message", readFile(l.programDir + "Orginal.wav"));
    EXPECT_EQ(0600, modeOf(l.programDir + "Rvx.dll"));
}

TEST_F(ProgramFolderTest, LaterStartsKeepTheUsersFilesAndOnlyFillWhatIsMissing) {
    const ProgramLayout l = installed(r("data"));
    ASSERT_EQ(0, prepareProgramFolder(l));
    writeFile(l.programDir + "Rvx.dll", "the operator's groups");
    writeFile(l.programDir + "Last Report.txt", "report");
    ASSERT_TRUE(QFile::remove(l.programDir + "First.wav"));
    ASSERT_EQ(0, prepareProgramFolder(l));
    EXPECT_EQ("the operator's groups", readFile(l.programDir + "Rvx.dll"));
    EXPECT_EQ("report", readFile(l.programDir + "Last Report.txt"));
    EXPECT_EQ("start message", readFile(l.programDir + "First.wav"));
}

TEST_F(ProgramFolderTest, ALinkAtAFileNameIsNeverWrittenThrough) {
    const ProgramLayout l = installed(r("data"));
    QDir().mkpath(l.programDir);
    ASSERT_EQ(0, ::symlink(QFile::encodeName(r("elsewhere/Rvx.dll")).constData(),
                           QFile::encodeName(l.programDir + "Rvx.dll").constData()));
    ASSERT_EQ(0, prepareProgramFolder(l));
    EXPECT_FALSE(QFileInfo::exists(r("elsewhere/Rvx.dll")));
    EXPECT_TRUE(QFileInfo(l.programDir + "Rvx.dll").isSymLink());
    EXPECT_EQ("start message", readFile(l.programDir + "First.wav"));
}

TEST_F(ProgramFolderTest, FailuresNameThePlace) {
    // A file where the folder should be.
    writeFile(r("data/Rovanix"), "not a folder");
    QString failed;
    EXPECT_EQ(ENOTDIR, prepareProgramFolder(installed(r("data")), &failed));
    EXPECT_EQ(r("data/Rovanix/"), failed);
    // Neither XDG_DATA_HOME nor a home folder.
    const ProgramLayout homeless = programLayout(r("usr/bin"), {}, {});
    EXPECT_EQ(ENOENT, prepareProgramFolder(homeless, &failed));
    EXPECT_EQ("$HOME", failed);
    // An initial file that is not a regular file (a dangling link) is not copied.
    ASSERT_TRUE(QFile::remove(r("usr/share/rovanix/initial/First.wav")));
    ASSERT_EQ(0, ::symlink("missing", QFile::encodeName(r("usr/share/rovanix/initial/First.wav")).constData()));
    EXPECT_EQ(0, prepareProgramFolder(installed(r("other")), &failed));
    EXPECT_FALSE(QFileInfo::exists(r("other/Rovanix/First.wav")));
}

// A folder that is there already is used only when it is the user's own and private: a
// link at its name, another user's folder or one others may write is refused, nothing is
// written into it, and the message says how to mend it.
TEST_F(ProgramFolderTest, AFolderThatIsNotTheUsersOwnAndPrivateIsRefused) {
    struct Case {
        const char* what;
        std::function<void(const QString& folder)> make;
        int error;
    };
    const std::vector<Case> cases = {
        {"a link to a folder elsewhere",
         [&](const QString& folder) {
             QDir().mkpath(r("elsewhere"));
             ::chmod(QFile::encodeName(r("elsewhere")).constData(), 0700);
             ASSERT_EQ(0, ::symlink(QFile::encodeName(r("elsewhere")).constData(), QFile::encodeName(folder).constData()));
         },
         ELOOP},
        {"writable by everyone",
         [](const QString& folder) {
             QDir().mkpath(folder);
             ::chmod(QFile::encodeName(folder).constData(), 0777);
         },
         EPERM},
        {"writable by the group",
         [](const QString& folder) {
             QDir().mkpath(folder);
             ::chmod(QFile::encodeName(folder).constData(), 0770);
         },
         EPERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString data = r(QString::fromUtf8(c.what).replace(u' ', u'-'));
        QDir().mkpath(data);
        c.make(data + "/Rovanix");
        if (HasFailure()) return;
        QString failed;
        EXPECT_EQ(c.error, prepareProgramFolder(installed(data), &failed));
        EXPECT_EQ(data + "/Rovanix/", failed);
        EXPECT_TRUE(names(data + "/Rovanix").isEmpty());
        const QString text = programFolderFailure(c.error, failed);
        EXPECT_TRUE(text.contains(data + "/Rovanix")) << text.toStdString();
        EXPECT_TRUE(text.contains(c.error == ELOOP ? "rm '" : "chmod go-w '")) << text.toStdString();
    }
    // Another user's folder, private or not (made here as the superuser).
    if (::geteuid() == 0) {
        const QString folder = r("nobody/Rovanix");
        QDir().mkpath(folder);
        ASSERT_EQ(0, ::chown(QFile::encodeName(folder).constData(), 65534, 65534));
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        EXPECT_EQ(EPERM, prepareProgramFolder(installed(r("nobody"))));
        EXPECT_TRUE(names(folder).isEmpty());
    }
}

// What a program killed half-way left (a restore's database-sized copy) is removed at the
// next start of any program, when it is provably such a leftover; nothing else is.
TEST_F(ProgramFolderTest, LeftoversOfAKilledProgramAreRemovedAtTheNextStart) {
    const QString dir = r("folder/");
    writeFile(dir + ".Rvx.dll.~rvx-rst-a1B2c3", "half a database");
    writeFile(dir + ".Rvx.dll.before-restore.~rvx-rst-x9Y8z7", "half a kept copy");
    writeFile(dir + ".Last Report.txt.~rvx-log-QwErTy", "half a report");
    // Names an operator might give, and files not provably left over.
    const QStringList kept = {".Rvx.dll.~rvx-rst-june", "Rvx.dll.~rvx-rst-a1B2c3", ".Rvx.dll.~rvx-rst-a1B2c!",
                              ".Rvx.dll.~rvx-rst-held00", ".Rvx.dll.~rvx-rst-link00", "notes.bak-june24"};
    for (const QString& name : kept) writeFile(dir + name, "keep");
    ASSERT_EQ(0, ::link(QFile::encodeName(dir + ".Rvx.dll.~rvx-rst-link00").constData(),
                        QFile::encodeName(dir + "second-name").constData()));
    // One that a running replacement holds.
    const int held = ::open(QFile::encodeName(dir + ".Rvx.dll.~rvx-rst-held00").constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, ::flock(held, LOCK_EX));
    removeLeftovers(dir);
    ::close(held);
    QStringList expected = kept + QStringList{"second-name"}, left = names(dir);
    expected.sort();
    left.sort();
    EXPECT_EQ(expected, left);
}

TEST_F(ProgramFolderTest, OwnFolderLayoutsAreLeftAlone) {
    QDir().mkpath(r("build/app"));
    const ProgramLayout l = programLayout(r("build/app"), r("data"), r("home/op"));
    EXPECT_EQ(0, prepareProgramFolder(l));
    EXPECT_EQ(QStringList{}, names(r("build/app")));
    EXPECT_FALSE(QFileInfo::exists(r("data")));
}

}  // namespace
}  // namespace rvx::app
