// The wizard driven as an operator would, offscreen: pages, folder choice, refusals, the
// problem screen, the copy, the shortcuts and the restart choice.
#include "form1.h"
#include "form2.h"
#include "form3.h"
#include "setup_fixture.h"
#include "setup_program.h"
#include "setup_texts.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>

namespace rvx::install {
namespace {

using test::makeDistribution;
using test::modeOf;
using test::readFile;

// Each test gets a fresh temporary tree holding the distribution folder and a home with a Desktop,
// plus recording UI and runner objects whose answers the tests set and whose records they read;
// ends_ counts how often the program signalled its end.
class WizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        // The trailing slash lets tests append names directly, as in setupDir_ + "Sfiles/...".
        setupDir_ = temp_.path() + "/dist/";
        home_ = temp_.path() + "/home";
        QDir().mkpath(home_ + "/Desktop");
        // Any run of xdg-user-dir through the runner answers with the temporary Desktop, followed
        // by a newline as the tool prints it, so desktop shortcuts land inside the temporary home.
        runner_.outputs["xdg-user-dir"] = home_ + "/Desktop\n";
        // Some tests move the current folder, and the program moves it too after a folder is
        // chosen; TearDown puts it back so later tests start from the same place.
        savedCurrent_ = QDir::currentPath();
    }
    void TearDown() override { QDir::setCurrent(savedCurrent_); }

    // Starts the program from `setupDir_` for a user whose home is `home`.
    void start(const QString& home) {
        // Only HOME is set, so nothing from the test runner's own environment reaches the program.
        QProcessEnvironment env;
        env.insert("HOME", home);
        // Assigning destroys the program a previous start() in the same test made, after the new
        // one is built; several tests start more than once.
        program_ = std::make_unique<SetupProgram>(setupDir_, ui_, runner_, env);
        // Connected before start() so that an end signalled while starting is counted too.
        connect();
        program_->start();
    }
    void start() { start(home_); }
    void connect() {
        // Tests that loop reset ends_ themselves, since this only ever adds one per end.
        QObject::connect(program_.get(), &SetupProgram::ended, [this] { ++ends_; });
    }

    TForm2& wizard() { return program_->form2(); }
    template <typename T>
    T* control(const char* name) {
        // Controls are found by object name; a renamed control shows up as "no control" with its
        // name in the report.
        T* found = wizard().findChild<T*>(name);
        if (!found) ADD_FAILURE() << "no control " << name;
        return found;
    }
    void click(const char* button) { control<QPushButton>(button)->click(); }
    QString edit1() { return control<QLineEdit>("Edit1")->text(); }

    // Welcome -> terms (accepted) -> folder.
    void toFolderPage() {
        // BitBtn3 leaves the welcome page, ticking CheckBox1 accepts the terms and enables
        // BitBtn1, which moves on to the folder page.
        click("BitBtn3");
        control<QCheckBox>("CheckBox1")->setChecked(true);
        click("BitBtn1");
    }

    QTemporaryDir temp_;
    QString setupDir_;
    QString home_;
    QString savedCurrent_;
    test::RecordingUi ui_;
    test::RecordingRunner runner_;
    // Reset explicitly in the full-disk test so no file on the mounted folder stays open.
    std::unique_ptr<SetupProgram> program_;
    int ends_ = 0;
};

TEST_F(WizardTest, StartsWithBackdropAndWelcomePageInTheirPlaces) {
    makeDistribution(setupDir_);
    start();
    EXPECT_EQ(setupDir_, program_->setupDir());
    EXPECT_TRUE(program_->form1().isVisible());
    EXPECT_TRUE(program_->form1().windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(program_->form1().windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(wizard().isVisible());
    EXPECT_EQ("Radavi Veror", wizard().windowTitle());
    EXPECT_TRUE(wizard().windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(wizard().windowFlags() & Qt::WindowCloseButtonHint);
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(wizard().minimumSize(), wizard().maximumSize());  // fixed border
    EXPECT_EQ(Qt::RightToLeft, wizard().layoutDirection());
    EXPECT_EQ(TForm2::WelcomePage, wizard().currentPage());
    EXPECT_EQ("tahoma", wizard().font().family().toLower());
    EXPECT_EQ("tahoma", program_->form1().font().family().toLower());
    EXPECT_FALSE(program_->form3().isVisible());
}

TEST_F(WizardTest, MarksMoveEveryHalfSecondAndStopWithTheBackdrop) {
    makeDistribution(setupDir_);
    start();
    // The test calls Timer3Timer() itself instead of waiting, so each call is one tick.
    QTimer& timer3 = wizard().Timer3();
    EXPECT_TRUE(timer3.isActive());
    EXPECT_EQ(500, timer3.interval());
    const char* marks[] = {"Image12", "Image13", "Image14", "Image15"};
    // Five ticks, 0 to 4, so the wrap is checked: at tick 4, 4 % 4 is 0 and Image12 is shown
    // again.
    for (int tick = 0; tick <= 4; ++tick) {
        SCOPED_TRACE(tick);
        // Exactly one of the four marks is visible at a time, the one matching the tick.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(i == tick % 4, !control<QLabel>(marks[i])->isHidden());
        wizard().Timer3Timer();
    }
    // The welcome page's cancel button also stops the timer.
    click("BitBtn4");
    EXPECT_FALSE(timer3.isActive());
}

TEST_F(WizardTest, AcceptanceEnablesNextAndItsPictureTogglesIt) {
    makeDistribution(setupDir_);
    start();
    click("BitBtn3");
    EXPECT_EQ(TForm2::TermsPage, wizard().currentPage());
    auto* next = control<QPushButton>("BitBtn1");
    auto* box = control<QCheckBox>("CheckBox1");
    EXPECT_FALSE(next->isEnabled());
    // A click on a disabled button does nothing, so the page stays.
    next->click();
    EXPECT_EQ(TForm2::TermsPage, wizard().currentPage());

    // Press and release go straight to the label at local point (5,5) and its global equivalent;
    // the release reports no button still held.
    auto clickPicture = [this](const char* name) {
        QLabel* picture = control<QLabel>(name);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), picture->mapToGlobal(QPointF(5, 5)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), picture->mapToGlobal(QPointF(5, 5)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(picture, &press);
        QCoreApplication::sendEvent(picture, &release);
    };
    // Each click on Image6 toggles CheckBox1, and Next follows the box whichever way it was
    // changed.
    clickPicture("Image6");
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(next->isEnabled());
    clickPicture("Image6");
    EXPECT_FALSE(next->isEnabled());
    box->click();
    EXPECT_TRUE(next->isEnabled());
    // Image16 ticks CheckBox2, the restart box on the finish page, even while that page is not
    // current.
    clickPicture("Image16");
    EXPECT_TRUE(control<QCheckBox>("CheckBox2")->isChecked());
}

TEST_F(WizardTest, FolderProposalInsideAnExistingHomeOnly) {
    makeDistribution(setupDir_);
    start();
    toFolderPage();
    EXPECT_EQ(TForm2::FolderPage, wizard().currentPage());
    // The proposal is HOME plus the program folder, with a trailing slash.
    EXPECT_EQ(home_ + "/Rovanix/", edit1());
    // Read-only, so only the Browse button changes the folder.
    EXPECT_TRUE(control<QLineEdit>("Edit1")->isReadOnly());

    // A second program for a home that does not exist: the text set beforehand survives the move
    // to the folder page, so no proposal is made.
    start(temp_.path() + "/nobody");
    control<QLineEdit>("Edit1")->setText("unchanged");
    toFolderPage();
    EXPECT_EQ("unchanged", edit1());
}

TEST_F(WizardTest, BrowseAppendsTheProgramFolderAndRefusesAnExistingOne) {
    makeDistribution(setupDir_);
    const QString free = temp_.path() + "/disk";
    const QString taken = temp_.path() + "/taken";
    QDir().mkpath(free);
    QDir().mkpath(taken + "/Rovanix");
    start();
    toFolderPage();
    const QString proposed = edit1();

    // The chooser's answers in order: cancelled, two folders that already hold the program folder
    // (with and without a trailing slash), a free folder, and the root.
    ui_.folderAnswers = {std::nullopt, taken, taken + "/", free, QString("/")};
    click("BitBtn5");  // cancelled
    EXPECT_EQ(proposed, edit1());
    click("BitBtn5");  // holds a Rovanix folder
    click("BitBtn5");
    EXPECT_EQ(proposed, edit1());
    // Both taken folders are refused with the same message and leave the field unchanged.
    EXPECT_EQ((QStringList{text::kChooseAnotherFolder, text::kChooseAnotherFolder}), ui_.messages);
    // The current folder is moved away first, so the check below shows the program itself sets it
    // to the distribution folder after an accepted choice.
    QDir::setCurrent(temp_.path());
    click("BitBtn5");
    EXPECT_EQ(free + "/Rovanix/", edit1());
    EXPECT_EQ(QDir(setupDir_).canonicalPath(), QDir::current().canonicalPath());
    click("BitBtn5");  // the root folder gets no second "/"
    EXPECT_EQ("/Rovanix/", edit1());
    // The chooser opened on every click, the cancelled one included.
    EXPECT_EQ(5, ui_.chooserTitles.size());
    EXPECT_EQ(text::kBrowseTitle, ui_.chooserTitles.front());
}

TEST_F(WizardTest, InstallRefusedWhenTheFolderExistsOrItsParentIsMissing) {
    makeDistribution(setupDir_);
    QDir().mkpath(home_ + "/Rovanix");
    start();
    toFolderPage();
    // BitBtn6 is the install button; a folder that already exists is refused and the folder page
    // stays.
    click("BitBtn6");
    EXPECT_EQ(QStringList{text::kCannotInstallHere}, ui_.messages);
    EXPECT_EQ(TForm2::FolderPage, wizard().currentPage());

    // The parent of this folder does not exist; install refuses again and creates no part of the
    // path.
    control<QLineEdit>("Edit1")->setText(temp_.path() + "/no/such/Rovanix/");
    click("BitBtn6");
    EXPECT_EQ(2, ui_.messages.size());
    EXPECT_EQ(TForm2::FolderPage, wizard().currentPage());
    EXPECT_FALSE(QDir(temp_.path() + "/no").exists());
    EXPECT_EQ(0, ends_);
}

TEST_F(WizardTest, MissingMarkerShowsTheProblemScreenWhoseOkEnds) {
    // The distribution is made without its marker.
    makeDistribution(setupDir_, false);
    start();
    toFolderPage();
    click("BitBtn6");
    EXPECT_FALSE(wizard().isVisible());
    TForm3& problem = program_->form3();
    EXPECT_TRUE(problem.isVisible());
    EXPECT_EQ("Problem", problem.windowTitle());
    EXPECT_TRUE(problem.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(problem.windowFlags() & Qt::WindowCloseButtonHint);
    // The target folder is already created by the time the problem screen shows, and it is left in
    // place.
    EXPECT_TRUE(QDir(home_ + "/Rovanix").exists());  // nothing is undone
    EXPECT_EQ(0, ends_);
    problem.close();  // only "OK" leaves
    EXPECT_TRUE(problem.isVisible());
    auto* ok = problem.findChild<QPushButton*>("Button1");
    ASSERT_NE(nullptr, ok);
    EXPECT_EQ("OK", ok->text());
    ok->click();
    EXPECT_EQ(1, ends_);
    // OK ends the program once and hides the backdrop, with no message box.
    EXPECT_FALSE(program_->form1().isVisible());
    EXPECT_TRUE(ui_.messages.isEmpty());
}

// Where the first character of each of `words` stands when `text` is laid out right to left,
// as the setup's message boxes lay it out.
std::vector<qreal> placesInRightToLeftBox(const QString& text, const QStringList& words) {
    QTextLayout layout(text, QFont("Tahoma"));
    QTextOption option;
    option.setTextDirection(Qt::RightToLeft);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(2000);
    layout.endLayout();
    std::vector<qreal> places;
    for (const QString& word : words) {
        const qsizetype at = text.indexOf(word);
        EXPECT_GE(at, 0) << word.toStdString();
        // The middle of the word's first character.
        places.push_back((line.cursorToX(static_cast<int>(at)) + line.cursorToX(static_cast<int>(at + 1))) / 2);
    }
    // In right-to-left layout, a word read earlier lies further right, so the places fall from
    // first word to last.
    return places;
}

TEST_F(WizardTest, MissingSourceFolderIsReportedAndEnds) {
    // The distribution is made without its Sfiles source folder.
    makeDistribution(setupDir_, true, false);
    start();
    toFolderPage();
    click("BitBtn6");
    ASSERT_EQ(1, ui_.messages.size());
    // The exact text, read from the right as "پوشه Sfiles موجود نمی باشد".
    QString shown = ui_.messages[0];
    // U+202A and U+202C are the Unicode left-to-right embedding marks around the Latin folder
    // name; once they are removed, the text equals kNoSfiles.
    shown.remove(QChar(0x202A)).remove(QChar(0x202C));
    EXPECT_EQ(text::kNoSfiles, shown);
    // The raw message, with the marks in place, is laid out, so the checks below show that the
    // marks keep the words in reading order.
    const auto places = placesInRightToLeftBox(ui_.messages[0], {"پوشه", "Sfiles", "موجود", "باشد"});
    EXPECT_GT(places[0], places[1]);
    EXPECT_GT(places[1], places[2]);
    EXPECT_GT(places[2], places[3]);
    EXPECT_EQ(1, ends_);
    EXPECT_FALSE(wizard().isVisible());
    EXPECT_FALSE(program_->form1().isVisible());
}

TEST_F(WizardTest, InstallsCopiesMakesShortcutsAndRestartsOnlyWhenTicked) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart);
        // Each pass starts from the same state: no target folder, no desktop shortcut, no recorded
        // process runs and no ends counted.
        QDir(home_ + "/Rovanix").removeRecursively();
        QFile::remove(home_ + "/Desktop/Rovanix.desktop");
        runner_.started.clear();
        ends_ = 0;
        makeDistribution(setupDir_);
        start();
        toFolderPage();
        click("BitBtn6");
        const QString target = home_ + "/Rovanix/";
        EXPECT_EQ(target, wizard().targetDir());
        EXPECT_EQ(TForm2::CopyingPage, wizard().currentPage());
        EXPECT_EQ("#!/bin/sh\necho main program\n", readFile(target + "Rovanix"));
        // The main program keeps its executable mode after the copy.
        EXPECT_EQ(0755, modeOf(target + "Rovanix"));
        EXPECT_EQ("database", readFile(target + "Rvx.dll"));
        EXPECT_EQ("# guide\n", readFile(target + "docs/install.md"));
        EXPECT_EQ(text::kScanningLabel1, control<QLabel>("Label1")->text());
        EXPECT_EQ(text::kScanningLabel2, control<QLabel>("Label2")->text());
        // The copying page is left at 100 with its scanning labels; the page changes only when
        // Timer1 fires.
        EXPECT_EQ(100, control<QProgressBar>("progressbar1")->value());
        QTimer& timer1 = wizard().Timer1();
        EXPECT_TRUE(timer1.isActive());
        EXPECT_TRUE(timer1.isSingleShot());
        // A single 2-second shot; the test fires it by calling Timer1Timer() directly.
        EXPECT_EQ(2000, timer1.interval());
        EXPECT_FALSE(QFileInfo::exists(home_ + "/Desktop/Rovanix.desktop"));  // only when Timer1 fires

        wizard().Timer1Timer();
        EXPECT_FALSE(timer1.isActive());
        EXPECT_EQ(TForm2::FinishPage, wizard().currentPage());
        // The desktop and applications-menu entries both start the program by its absolute path,
        // run from the target folder.
        for (const QString& entry : {home_ + "/Desktop/Rovanix.desktop",
                                     home_ + "/.local/share/applications/Rovanix.desktop"}) {
            const QString text = QString::fromUtf8(readFile(entry));
            EXPECT_EQ(QStringList{target + "Rovanix"}, test::execArguments(test::entryValue(text, "Exec")));
            EXPECT_EQ(target, test::entryValue(text, "Path"));
        }
        control<QCheckBox>("CheckBox2")->setChecked(restart);
        // BitBtn8 finishes; the runner records a reboot only when the restart box is ticked.
        click("BitBtn8");
        EXPECT_EQ(1, ends_);
        if (restart) {
            EXPECT_EQ((QList<QStringList>{{"systemctl", "reboot"}}), runner_.started);
        } else {
            EXPECT_TRUE(runner_.started.isEmpty());
        }
        EXPECT_TRUE(ui_.messages.isEmpty());
    }
}

// The installation folder on a file system that fills up: every file that could not be
// installed is named; without the main program there is no finish page and no shortcut.
TEST_F(WizardTest, FilesThatDoNotFitAreNamedAndAMissingProgramEndsTheSetup) {
    struct Case {
        const char* what;
        const char* bigFile;  // bigger than the file system
        bool programThere;
    };
    // In the first case the main program is the file reported as not installed; in the second it
    // is the large guide.
    for (const Case c : {Case{"program", "ZADOZ32.DLL", false}, Case{"guide", "docs/big.md", true}}) {
        SCOPED_TRACE(c.what);
        QDir(setupDir_).removeRecursively();
        QDir(home_ + "/.local").removeRecursively();
        QFile::remove(home_ + "/Desktop/Rovanix.desktop");
        ui_.messages.clear();
        ends_ = 0;
        makeDistribution(setupDir_);
        // A 256 KiB file of 'x' bytes, larger than the tiny file system can hold.
        test::writeFile(setupDir_ + "Sfiles/" + c.bigFile, QByteArray(256 * 1024, 'x'));
        const QString disk = temp_.path() + "/disk-" + c.what;
        // The test stops here with the mount's own error when the folder cannot be mounted.
        test::MountedFolder mount(test::MountedFolder::Kind::Tiny, disk, temp_.path());
        ASSERT_TRUE(mount.mounted()) << mount.error().toStdString();
        start();
        toFolderPage();
        // Browse picks the mounted folder, so install targets disk/Rovanix/.
        ui_.folderAnswers = {disk};
        click("BitBtn5");
        click("BitBtn6");
        const QString target = disk + "/Rovanix/";
        const QString failed = target + (c.programThere ? "docs/big.md" : "Rovanix");
        ASSERT_FALSE(ui_.messages.isEmpty());
        // The first message names the file and the system's text for ENOSPC, in the local 8-bit
        // encoding.
        EXPECT_EQ(text::kFilesNotInstalled.arg(failed + ": " + QString::fromLocal8Bit(std::strerror(ENOSPC))),
                  ui_.messages[0]);
        EXPECT_FALSE(QFileInfo::exists(failed));  // nothing half-written is left
        // Copying goes on past a file that failed.
        EXPECT_EQ("database", readFile(target + "Rvx.dll"));
        if (c.programThere) {
            // With the program copied, the only message is the one about the guide, and the finish
            // page and shortcuts follow as usual.
            EXPECT_EQ(1, ui_.messages.size());
            ASSERT_TRUE(wizard().Timer1().isActive());
            wizard().Timer1Timer();
            EXPECT_EQ(TForm2::FinishPage, wizard().currentPage());
            EXPECT_TRUE(QFileInfo::exists(home_ + "/Desktop/Rovanix.desktop"));
            click("BitBtn8");
        } else {
            // Without the program, a second message follows and the setup ends without Timer1, the
            // finish page or any shortcut.
            EXPECT_EQ((QStringList{ui_.messages[0], text::kProgramNotInstalled}), ui_.messages);
            EXPECT_FALSE(wizard().Timer1().isActive());
            EXPECT_NE(TForm2::FinishPage, wizard().currentPage());
            EXPECT_FALSE(QFileInfo::exists(home_ + "/Desktop/Rovanix.desktop"));
            EXPECT_FALSE(QFileInfo::exists(home_ + "/.local/share/applications/Rovanix.desktop"));
        }
        EXPECT_EQ(1, ends_);
        program_.reset();  // nothing holds a file on the disk when it is unmounted
    }
}

// HOME given relative to the folder the setup was started in: the folder proposed, the
// files and the shortcuts all use the absolute folder, wherever the setup's working folder
// is later.
TEST_F(WizardTest, RelativeHomeIsMadeAbsolute) {
    makeDistribution(setupDir_);
    // HOME given as "home" is resolved against this current folder, which gives home_.
    QDir::setCurrent(temp_.path());
    start("home");
    toFolderPage();
    const QString target = home_ + "/Rovanix/";
    EXPECT_EQ(target, edit1());
    click("BitBtn6");
    EXPECT_EQ("database", readFile(target + "Rvx.dll"));
    // The shortcuts are written when Timer1 fires, by which time the program has moved the current
    // folder to the distribution folder.
    wizard().Timer1Timer();
    EXPECT_EQ(TForm2::FinishPage, wizard().currentPage());
    const QString entry = home_ + "/.local/share/applications/Rovanix.desktop";
    const QString text = QString::fromUtf8(readFile(entry));
    EXPECT_EQ(QStringList{target + "Rovanix"}, test::execArguments(test::entryValue(text, "Exec")));
    EXPECT_EQ(target, test::entryValue(text, "Path"));
    EXPECT_TRUE(ui_.messages.isEmpty());
}

TEST_F(WizardTest, UnsafeLinksAreReportedAndTheInstallationGoesOn) {
    makeDistribution(setupDir_);
    // A symbolic link in Sfiles that points to a file outside the distribution.
    ASSERT_EQ(0, ::symlink("/etc/passwd", QFile::encodeName(setupDir_ + "Sfiles/passwd.txt").constData()));
    start();
    toFolderPage();
    click("BitBtn6");
    ASSERT_EQ(1, ui_.messages.size());
    // The one message names the link by its distribution path; the link is not copied, and
    // installation continues to Timer1.
    EXPECT_TRUE(ui_.messages[0].contains(setupDir_ + "Sfiles/passwd.txt"));
    EXPECT_FALSE(QFileInfo::exists(home_ + "/Rovanix/passwd.txt"));
    EXPECT_TRUE(wizard().Timer1().isActive());
}

TEST_F(WizardTest, SubFolderThatCannotBeMadeIsNamedAndEnds) {
    // The installation folder's path is longer than the distribution's by more than one
    // level, so the deepest level fits the system's path limit in the source only.
    const QString longHome = temp_.path() + "/" + QString(230, u'h');
    // The long home gets a Desktop too, so only the deep folder fails.
    QDir().mkpath(longHome + "/Desktop");
    makeDistribution(setupDir_);
    // Each level adds 201 characters: 200 'd's and a slash.
    const QString level = QString(200, u'd') + "/";
    QString source = setupDir_ + "Sfiles/";
    QString target = longHome + "/Rovanix/";
    QString firstTooLong;
    // Levels are added while the source stays at least 20 under PATH_MAX; the target starts
    // longer, so it crosses PATH_MAX first, and firstTooLong keeps the first target path that
    // reaches PATH_MAX characters without its trailing slash.
    while ((source + level).size() <= PATH_MAX - 20) {
        source += level;
        target += level;
        if (firstTooLong.isEmpty() && target.size() - 1 >= PATH_MAX) firstTooLong = target.chopped(1);
    }
    // Empty here means no level was too long for the target, and the test would prove nothing.
    ASSERT_FALSE(firstTooLong.isEmpty());
    test::writeFile(source + "deep.txt");
    start(longHome);
    toFolderPage();
    click("BitBtn6");
    ASSERT_EQ(1, ui_.messages.size());
    // Only the start of the message is compared: the folder with an empty second argument; the
    // reason that follows is left out.
    EXPECT_TRUE(ui_.messages[0].startsWith(text::kCannotCreateFolder.arg(firstTooLong, ""))) << ui_.messages[0].toStdString();
    EXPECT_EQ(1, ends_);
    // The setup ends without starting Timer1, so no shortcuts are made.
    EXPECT_FALSE(wizard().Timer1().isActive());
}

TEST_F(WizardTest, EveryCancelAndClosingTheWizardEnd) {
    makeDistribution(setupDir_);
    struct Case {
        const char* what;
        std::function<void()> reach;
        const char* cancel;
    };
    // Each cancel button is clicked on the page it belongs to; the last case closes the wizard
    // from the welcome page instead.
    const Case cases[] = {
        {"welcome", [] {}, "BitBtn4"},
        {"terms", [this] { click("BitBtn3"); }, "BitBtn2"},
        {"folder", [this] { toFolderPage(); }, "BitBtn7"},
        {"close", [] {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ends_ = 0;
        start();
        c.reach();
        if (c.cancel) {
            click(c.cancel);
        } else {
            wizard().close();
        }
        EXPECT_EQ(1, ends_);
        EXPECT_FALSE(program_->form1().isVisible());
        EXPECT_FALSE(wizard().isVisible());
    }
    // No path through the wizard without install creates the installation folder.
    EXPECT_FALSE(QFileInfo::exists(home_ + "/Rovanix"));
}

}  // namespace
}  // namespace rvx::install
