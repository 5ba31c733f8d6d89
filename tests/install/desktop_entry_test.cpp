// Shortcuts: the desktop entry's text, its places, and what desktop-file-validate thinks of it.
#include "desktop_entry.h"
#include "setup_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace rvx::install {
namespace {

using test::entryValue;
using test::execArguments;
using test::modeOf;
using test::readFile;
using test::RecordingRunner;
using test::ScopedEnv;

// desktop-file-validate's verdict: empty when the file is valid.
QString validate(const QString& file) {
    QProcess process;
    process.start("desktop-file-validate", {file});
    // The validator's warnings go to standard output, so any warning makes the result non-empty
    // just as a failure or a 30-second timeout does; callers expect exactly the empty string.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        return "failed: " + QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

TEST(DesktopEntryTest, StartsTheInstalledProgramInItsFolderWhateverThePath) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // Each target ends in a slash and carries characters that desktop-entry quoting or escaping
    // must survive: spaces, dollar, quotes, backtick, percent, backslash, Persian letters,
    // semicolon and equals.
    const QStringList targets = {
        "/home/operator/Rovanix/",
        "/home/operator/My Programs/Rovanix/",
        "/tmp/odd $HOME \"quoted\" `cmd` 100% back\\slash/Rovanix/",
        "/home/اپراتور/برنامه ها/Rovanix/",
        "/tmp/semi;colon=equals/Rovanix/",
    };
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        // Every pass writes into the same folder, so each pass checks a Rovanix.desktop written
        // over the previous one.
        ASSERT_TRUE(writeShortcut(temp.path(), target, false));
        const QString file = temp.path() + "/Rovanix.desktop";
        EXPECT_EQ("", validate(file).toStdString());
        const QString text = QString::fromUtf8(readFile(file));
        // A single argument back from the Exec value shows the whole program path, target plus
        // "Rovanix", stayed one word after unquoting.
        EXPECT_EQ(QStringList{target + "Rovanix"}, execArguments(entryValue(text, "Exec")));
        EXPECT_EQ(target, entryValue(text, "Path"));
        EXPECT_EQ(target + "Rovanix.svg", entryValue(text, "Icon"));
        EXPECT_EQ("Application", entryValue(text, "Type"));
    }
}

// A link standing at the entry's name (on the desktop or in the applications folder) is
// replaced by the entry; what it pointed to is left as it was.
TEST(DesktopEntryTest, LinkAtTheEntrysNameIsReplacedNotWrittenThrough) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString victim = temp.path() + "/victim.txt";
    test::writeFile(victim, "keep me", 0600);
    // An executable entry goes on the desktop with mode 0755; a plain one goes in the applications
    // folder with mode 0644.
    for (const bool executable : {true, false}) {
        SCOPED_TRACE(executable);
        const QString folder = temp.path() + (executable ? "/Desktop" : "/applications");
        QDir().mkpath(folder);
        const QString entry = folder + "/Rovanix.desktop";
        // The link points at a private file whose text and 0600 mode must come through unchanged.
        ASSERT_TRUE(QFile::link(victim, entry));
        ASSERT_TRUE(writeShortcut(folder, "/opt/Rovanix/", executable));
        EXPECT_EQ("keep me", readFile(victim));
        EXPECT_EQ(0600, modeOf(victim));
        EXPECT_FALSE(test::isLink(entry));
        EXPECT_EQ(executable ? 0755 : 0644, modeOf(entry));
        EXPECT_EQ(desktopEntryText("/opt/Rovanix/").toUtf8(), readFile(entry));
        // Hidden and system files are listed too, so any temporary or leftover file beside the
        // entry would fail this check.
        EXPECT_EQ(QStringList{"Rovanix.desktop"}, QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System));
    }
}

TEST(DesktopEntryTest, NewlineInThePathCannotAddKeys) {
    // The path embeds a line that looks like a second Exec key; finding exactly one Exec line
    // shows the newlines were escaped within the value.
    const QString text = desktopEntryText("/tmp/a\nExec=evil\n/Rovanix/");
    EXPECT_EQ(1, text.count("\nExec="));
    EXPECT_EQ(QStringList{"/tmp/a\nExec=evil\n/Rovanix/Rovanix"}, execArguments(entryValue(text, "Exec")));
}

class ShortcutPlacesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        home_ = temp_.path() + "/home";
        QDir().mkpath(home_);
    }
    // Only HOME is set, so XDG_DATA_HOME is absent and the applications folder falls back to
    // HOME/.local/share.
    QProcessEnvironment environment() const {
        QProcessEnvironment env;
        env.insert("HOME", home_);
        return env;
    }

    QTemporaryDir temp_;
    QString home_;
    RecordingRunner runner_;
};

TEST_F(ShortcutPlacesTest, DesktopFromXdgUserDirAndApplicationsUnderTheDataFolder) {
    // The real xdg-user-dir, reading this home's user-dirs.dirs.
    ScopedEnv home("HOME", home_.toUtf8());
    ScopedEnv config("XDG_CONFIG_HOME", (home_ + "/.config").toUtf8());
    // The desktop folder is created because a named folder that does not exist gives no desktop
    // place, as the next test shows.
    test::writeFile(home_ + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Miz\"\n");
    QDir().mkpath(home_ + "/Miz");

    const ShortcutPlaces places = findShortcutPlaces(runner_, environment());
    EXPECT_EQ(std::optional<QString>(home_ + "/Miz"), places.desktop);
    EXPECT_EQ(std::nullopt, places.quickLaunch);
    EXPECT_EQ(std::optional<QString>(home_ + "/.local/share/applications"), places.startMenu);
    // The test never creates the applications folder, so finding it a directory shows
    // findShortcutPlaces made it.
    EXPECT_TRUE(QFileInfo(home_ + "/.local/share/applications").isDir());

    createShortcuts(places, "/opt/x/Rovanix/");
    EXPECT_EQ(0755, modeOf(home_ + "/Miz/Rovanix.desktop"));
    EXPECT_EQ(0644, modeOf(home_ + "/.local/share/applications/Rovanix.desktop"));
    // Both entries hold the same text; only their modes differ.
    EXPECT_EQ(readFile(home_ + "/Miz/Rovanix.desktop"),
              readFile(home_ + "/.local/share/applications/Rovanix.desktop"));
}

TEST_F(ShortcutPlacesTest, UnknownPlacesGetNoShortcut) {
    struct Case {
        const char* what;
        std::optional<QString> answer;
    };
    const QString missing = home_ + "/Desktop";  // named, but not there
    // Each answer is refused as a desktop place: no answer at all, the home folder itself, a blank
    // line, or a folder that is not there.
    for (const Case& c : {Case{"no xdg-user-dir", std::nullopt}, Case{"home itself", home_ + "/"},
                          Case{"empty answer", QString("\n")}, Case{"missing folder", missing + "\n"}}) {
        SCOPED_TRACE(c.what);
        runner_.outputs["xdg-user-dir"] = c.answer;
        EXPECT_EQ(std::nullopt, findShortcutPlaces(runner_, environment()).desktop);
    }
    QProcessEnvironment noHome;
    // Without HOME there is no base for the data folder, so no start menu place is found.
    EXPECT_EQ(std::nullopt, findShortcutPlaces(runner_, noHome).startMenu);

    QProcessEnvironment data = environment();
    // A set XDG_DATA_HOME takes the place of HOME/.local/share, giving its applications subfolder.
    data.insert("XDG_DATA_HOME", temp_.path() + "/data");
    EXPECT_EQ(std::optional<QString>(temp_.path() + "/data/applications"), findShortcutPlaces(runner_, data).startMenu);
}

}  // namespace
}  // namespace rvx::install
