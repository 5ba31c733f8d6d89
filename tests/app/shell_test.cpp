// The main window: start-up, navigation, the about page, the status log and the close.
#include "shell_fixture.h"

#include "app/folderlock/folder_lock.h"
#include "app/forms/about_page.h"
#include "app/forms/precall_settings_dialog.h"
#include "app/forms/record_pages.h"
#include "app/forms/splash_window.h"
#include "app/forms/web_page_window.h"
#include "app/ui/qt_ui_services.h"
#include "app/ui/startup.h"
#include "app/texts/texts.h"
#include "app/statuslog/log_lines.h"
#include "app/contacts/database.h"
#include "tests/support/delivered_database.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>

#include <algorithm>
#include <QAbstractFileIconProvider>
#include <QFileInfo>
#include <QTreeWidget>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rvx::app::test {
namespace {

using namespace std::chrono_literals;

// Expected raw bytes of the first line of the saved report, compared byte for byte with the file's
// content rather than as text; the close test expects them ahead of every line logged later.
const std::string kActivationFailedCp1256 =
    "\xc8\xd1\xe6\xd2\x20\xe3\xd4\x98\xe1\x20\xcf\xd1\x20\xdd\xda\xc7\xe1\x20\xd3\xc7\xd2\xed\x20\xcf\xd3\xca\x90\xc7"
    "\xe5\x20\xe3\xe6\xcf\xe3";

// Searches the whole tree, children included, for items whose caption matches exactly. The `top`
// flag then picks a top-level item or a child, and the first match at that level wins. Returns
// null when no item at that level has the caption, and the callers assert on that.
QTreeWidgetItem* node(TForm1& f, const char* caption, bool top) {
    const auto items = f.ui.TreeView1->findItems(QString::fromUtf8(caption), Qt::MatchExactly | Qt::MatchRecursive);
    for (auto* item : items) {
        if ((item->parent() == nullptr) == top) return item;
    }
    return nullptr;
}

// Selects the item as the operator's click would, then runs the tree's click handler directly, so
// the handler acts on that selection.
void click(TForm1& f, QTreeWidgetItem* item) {
    f.ui.TreeView1->setCurrentItem(item);
    f.TreeView1Click();
}

// With an empty telephony file, start-up reports the failed activation once, as one box and one
// log line, and must not block navigation afterwards.
TEST_F(ShellTest, NoUsableLineShowsOneBoxAndTheFirstLogLine) {
    useNoLines();
    start();
    EXPECT_EQ(shown().messages, Strings{texts::kModemActivationFailed});
    EXPECT_EQ(ops().logLines(), Strings{statuslog::lines::kModemActivationFailed});
    // The program stays usable: the pages still change.
    click(form(), node(form(), "پشتيباني اطلاعات", false));
    EXPECT_EQ(form().ui.PageControl1->currentWidget(), form().ui.TabSheet5);
}

TEST_F(ShellTest, StartUpActivatesTheFirstLineAndAppliesTheComponentSettings) {
    tapi::sim::addLine();
    start();
    EXPECT_TRUE(shown().messages.empty());
    EXPECT_TRUE(ops().logLines().empty());
    EXPECT_TRUE(form().KDPhone1.IsActive());
    EXPECT_EQ(0, form().KDPhone1.LineID());
    EXPECT_TRUE(form().KDPhone1.AutoDisconnect());
    EXPECT_EQ(10000, form().KDPhone1.TimeOut());
    EXPECT_EQ(8000, form().DOReroz1.FmtRecSamplesPerSec());
    EXPECT_EQ(50, form().DOReroz1.BackgroundVolume);
    EXPECT_EQ(form().ProgramDir, dir());
    // The panel's start-up position is checked as a fixed value, negative y included.
    EXPECT_EQ(-9, form().ui.Panel1->y());
    EXPECT_EQ(1, form().run.AdvanceToNext);
    EXPECT_EQ(1, form().run.ContactReply);
    EXPECT_EQ(0, form().run.GroupRunActive);
    EXPECT_TRUE(form().Timer4.Enabled());
    EXPECT_EQ(45000u, form().Timer4.Interval());
    // The clock and both dates are filled at creation.
    EXPECT_EQ(5, form().ui.saat->text().size());
    EXPECT_EQ(2, form().ui.e1->text().size());
    EXPECT_EQ(2, form().ui.e2->text().size());
    EXPECT_FALSE(form().ui.labol->text().isEmpty());
}

TEST_F(ShellTest, SplashClosesItselfAfterOneAndAHalfSeconds) {
    tapi::sim::addLine();
    core::TimePoint closedAt{};
    // The handler shows the splash itself and advances the virtual clock until the window hides,
    // giving up after 10 s. It records the clock's reading at that moment, and the expected value
    // is 1500 ms.
    shown().onDialog = [&](QDialog& d) {
        d.show();
        clock().runUntil([&] { return !d.isVisible(); }, core::seconds(10));
        closedAt = clock().now();
        return d.result();
    };
    start();
    EXPECT_EQ(shown().dialogs, Strings{"TForm8"});
    EXPECT_EQ(core::ms(1500), closedAt);
}

TEST_F(ShellTest, RecordedMessagesBesideTheProgramAreProposed) {
    tapi::sim::addLine();
    // Both files are created empty; each QFile closes when it leaves the loop body. Start-up must
    // propose their full paths in the two fields.
    for (const char* f : {"First.wav", "Orginal.wav"}) {
        QFile w(dir() + f);
        ASSERT_TRUE(w.open(QIODevice::WriteOnly));
    }
    start();
    EXPECT_EQ(ops().ui.Edit9->text(), dir() + "First.wav");
    EXPECT_EQ(ops().ui.Edit8->text(), dir() + "Orginal.wav");
}

TEST_F(ShellTest, MissingMessagesLeaveTheFieldsEmpty) {
    tapi::sim::addLine();
    start();
    EXPECT_TRUE(ops().ui.Edit9->text().isEmpty());
    EXPECT_TRUE(ops().ui.Edit8->text().isEmpty());
}

// A visible BitBtn7 stands for an active run. Each of the two refused clicks adds its own box, so
// two boxes are expected, and the page stays TabSheet2. Only the splash from start-up appears
// among the dialogs.
TEST_F(ShellTest, TreeClickDuringARunIsRefusedAndChangesNothing) {
    tapi::sim::addLine();
    start();
    click(form(), node(form(), "انجام عمليات", false));
    ASSERT_EQ(form().ui.PageControl1->currentWidget(), form().ui.TabSheet2);
    ops().ui.BitBtn7->show();  // a run is active
    click(form(), node(form(), "تعريف گروه ها", false));
    click(form(), node(form(), "تنظيمات قبل از تماس", false));
    EXPECT_EQ(shown().messages, (Strings{texts::kRunActive, texts::kRunActive}));
    EXPECT_EQ(form().ui.PageControl1->currentWidget(), form().ui.TabSheet2);
    EXPECT_EQ(shown().dialogs, Strings{"TForm8"});  // no settings dialog
    // The about button is silently ignored.
    form().SpeedButton6Click();
    EXPECT_EQ(form().ui.PageControl1->currentWidget(), form().ui.TabSheet2);
    EXPECT_EQ(2u, shown().messages.size());
}

// The top-level node must re-enable BitBtn11 and reopen the query closed just before, while
// keeping the page that was shown.
TEST_F(ShellTest, TopNodeKeepsThePageButResetsMessagesAndReopensTheGroupList) {
    tapi::sim::addLine();
    start();
    click(form(), node(form(), "ويرايش گروه ها", false));
    ASSERT_EQ(form().ui.PageControl1->currentWidget(), form().ui.TabSheet4);
    ops().ui.BitBtn11->setEnabled(false);
    form().db.ADOQuery1.Close();
    click(form(), node(form(), "اطلاعات گروه ها", true));
    EXPECT_EQ(form().ui.PageControl1->currentWidget(), form().ui.TabSheet4);
    EXPECT_TRUE(ops().ui.BitBtn11->isEnabled());
    EXPECT_TRUE(form().db.ADOQuery1.Active());
    EXPECT_TRUE(shown().messages.empty());
}

TEST_F(ShellTest, EachChildNodeLeadsWhereItSays) {
    tapi::sim::addLine();
    start();
    struct Case {
        const char* caption;
        QWidget* page;       // the page shown, or null
        const char* dialog;  // the window shown modally, or null
    };
    // A case with a page and no dialog switches pages. A case with a dialog must leave TabSheet1
    // in place. The hardware caption ends in a space, and it must keep it, because the lookup
    // matches captions exactly.
    const Case cases[] = {
        {"انجام عمليات", form().ui.TabSheet2, nullptr},
        {"تعريف گروه ها", form().ui.TabSheet3, nullptr},
        {"ويرايش گروه ها", form().ui.TabSheet4, nullptr},
        {"پشتيباني اطلاعات", form().ui.TabSheet5, nullptr},
        {"تنظيمات امنيتي", form().ui.TabSheet6, nullptr},
        {"در باره برنامه", form().ui.TabSheet8, nullptr},
        {"تنظيمات قبل از تماس", nullptr, "TForm6"},
        {"راهنماي تعيين پيام", nullptr, "TForm9"},
        {"تغيير سخت افزار ", nullptr, "TForm2"},
        {"ورود به وب سايت گروه", nullptr, "TForm5"},
    };
    // Each case starts from TabSheet1 with an empty dialog list, so each check sees only the
    // effects of its own click.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        form().showPage(form().ui.TabSheet1);
        shown().dialogs.clear();
        QTreeWidgetItem* item = node(form(), c.caption, false);
        ASSERT_NE(nullptr, item);
        click(form(), item);
        EXPECT_EQ(form().ui.PageControl1->currentWidget(), c.page ? c.page : form().ui.TabSheet1);
        EXPECT_EQ(shown().dialogs, c.dialog ? Strings{c.dialog} : Strings{});
    }
}

TEST_F(ShellTest, GuideNodeEndsTheHelpBranchAndOpensTheGuideOrNamesTheMissingFile) {
    tapi::sim::addLine();
    start();
    QTreeWidgetItem* help = node(form(), "راهنماي برنامه", true);
    ASSERT_NE(nullptr, help);
    // The guide must be the last child of the help branch; its caption is compared with the guide
    // title.
    QTreeWidgetItem* guide = help->child(help->childCount() - 1);
    EXPECT_EQ(QString::fromUtf8(texts::kGuideTitle), guide->text(0));
    // The web window's usual caption is saved here, so the test can check it is restored after the
    // guide has been shown.
    const QString webCaption = windows->Form5->windowTitle();
    shown().dialogs.clear();  // the splash window of the start
    shown().messages.clear();

    // Not installed: the operator is told which file is missing, and no window opens.
    form().GuideFile = dir() + "docs/fa/index.html";
    click(form(), guide);
    EXPECT_EQ(Strings{std::string(texts::kGuideMissing) + "\n" + file("docs/fa/index.html")}, shown().messages);
    EXPECT_TRUE(shown().dialogs.empty());

    // Installed: the web page window opens on the guide, under the guide's title, and is the
    // usual web page window again afterwards.
    ASSERT_TRUE(QDir().mkpath(dir() + "docs/fa"));
    QFile page(form().GuideFile);
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    shown().messages.clear();
    QString title;
    QUrl url;
    // The handler records the title and start page while the dialog is open and returns 0 without
    // showing it, so the modal call returns at once.
    shown().onDialog = [&](QDialog& d) {
        title = d.windowTitle();
        url = static_cast<TForm5&>(d).startPage();
        return 0;
    };
    click(form(), guide);
    EXPECT_EQ(Strings{"TForm5"}, shown().dialogs);
    EXPECT_TRUE(shown().messages.empty());
    EXPECT_EQ(QString::fromUtf8(texts::kGuideTitle), title);
    EXPECT_EQ(QUrl::fromLocalFile(form().GuideFile), url);
    // After the dialog, the caption is back to the saved one and the start page is cleared.
    EXPECT_EQ(webCaption, windows->Form5->windowTitle());
    EXPECT_TRUE(windows->Form5->startPage().isEmpty());
}

TEST_F(ShellTest, AboutPageAnimatesOnlyWhileShownAndRestartsTheTyping) {
    tapi::sim::addLine();
    start();
    AboutPage& about = *form().about;
    form().SpeedButton6Click();
    ASSERT_EQ(form().ui.PageControl1->currentWidget(), form().ui.TabSheet8);
    EXPECT_TRUE(about.Timer10.Enabled());
    EXPECT_TRUE(about.Timer8.Enabled());
    EXPECT_FALSE(about.Timer9.Enabled());
    // At 80 ms per character, 800 ms types exactly 10 characters, and Memo2 holds the first 10
    // characters of Memo3.
    clock().runFor(core::ms(800));  // ten characters at 80 ms each
    EXPECT_EQ(10, about.counter());
    const QString text = about.ui.Memo3->toPlainText();
    EXPECT_EQ(about.ui.Memo2->toPlainText(), text.left(10));
    // The colour climbs by 4 every 30 ms to 210, then falls back to 10 and climbs again.
    clock().runFor(core::ms(30 * 51 - 800));
    EXPECT_EQ(210, about.memoColour());
    EXPECT_TRUE(about.Timer9.Enabled());
    clock().runFor(core::ms(30 * 51));
    EXPECT_EQ(10, about.memoColour());
    EXPECT_TRUE(about.Timer8.Enabled());

    // Changing the tab directly must stop all three timers. The counter is then frozen across 2 s
    // of virtual time.
    form().ui.PageControl1->setCurrentWidget(form().ui.TabSheet2);  // the operator's tab click
    EXPECT_FALSE(about.Timer10.Enabled());
    EXPECT_FALSE(about.Timer8.Enabled());
    EXPECT_FALSE(about.Timer9.Enabled());
    const int typed = about.counter();
    clock().runFor(core::seconds(2));
    EXPECT_EQ(typed, about.counter());

    // Opening the page again restarts the typing from zero with an empty memo.
    form().SpeedButton6Click();
    EXPECT_EQ(0, about.counter());
    EXPECT_TRUE(about.ui.Memo2->toPlainText().isEmpty());
    // The whole text is typed (it is shorter than the 570-character limit), then typing stops.
    clock().runFor(core::ms(80) * (text.size() + 5));
    EXPECT_EQ(about.ui.Memo2->toPlainText(), text);
    EXPECT_FALSE(about.Timer10.Enabled());
}

TEST_F(ShellTest, ActivityIndicatorStepsRoundTheThreePlaces) {
    tapi::sim::addLine();
    start();
    std::vector<int> xs;
    // The timer handler is called directly four times. The x positions cycle through three places:
    // 34, 57, 11, then back to 34.
    for (int i = 0; i < 4; ++i) {
        form().Timer1Timer();
        xs.push_back(form().ui.imo->x());
    }
    EXPECT_EQ(xs, (std::vector<int>{34, 57, 11, 34}));
}

TEST_F(ShellTest, SettingsKeepTheirValuesUntilTheProgramEnds) {
    tapi::sim::addLine();
    start();
    TForm6& settings = *windows->Form6;
    EXPECT_TRUE(settings.retryOnce());
    EXPECT_FALSE(settings.shutDownAfterRun());
    EXPECT_EQ(4, settings.startMessagePlays());
    EXPECT_EQ(1, settings.ui.TrackBar1->minimum());
    EXPECT_EQ(7, settings.ui.TrackBar1->maximum());
    // The first open unticks CheckBox1, ticks CheckBox2, sets the slider to its maximum of 7 and
    // confirms. The second open has no handler, and the values must survive it.
    shown().onDialog = [&](QDialog& d) {
        settings.ui.CheckBox1->setChecked(false);
        settings.ui.CheckBox2->setChecked(true);
        settings.ui.TrackBar1->setValue(7);
        settings.Button1Click();
        return d.result();
    };
    form().SpeedButton31Click();
    shown().onDialog = nullptr;
    form().SpeedButton31Click();
    EXPECT_FALSE(settings.retryOnce());
    EXPECT_TRUE(settings.shutDownAfterRun());
    EXPECT_EQ(7, settings.startMessagePlays());

    // After the close, the telephony reset and added line repeat the set-up for a second start.
    // That start must show the defaults again, so the changes are not kept past the program's end.
    closeProgram();
    tapi::resetService();
    tapi::sim::addLine();
    start();
    EXPECT_TRUE(windows->Form6->retryOnce());
    EXPECT_FALSE(windows->Form6->shutDownAfterRun());
    EXPECT_EQ(4, windows->Form6->startMessagePlays());
}

TEST_F(ShellTest, CloseSavesTheLogAsLastReportInTheCodePage) {
    useNoLines();
    start();
    // An empty log line gives a bare CRLF in the report. Each line, including the last, ends in
    // CRLF.
    form().log("");
    form().log("Rovanix 5");
    closeProgram();
    EXPECT_EQ(readFile(file("Last Report.txt")), kActivationFailedCp1256 + "\r\n\r\nRovanix 5\r\n");

    // The next close replaces the report with the newer log.
    start();
    closeProgram();
    EXPECT_EQ(readFile(file("Last Report.txt")), kActivationFailedCp1256 + "\r\n");
}

// SpeedButton4 saves the log, SpeedButton3 clears it and SpeedButton5 loads a file. Loading
// replaces the memo, so the line logged after the clear is gone and the lines match what was
// saved.
TEST_F(ShellTest, LogSaveAndLoadRoundTrip) {
    tapi::sim::addLine();
    start();
    const Strings lines{statuslog::lines::kSeparator, statuslog::lines::numberLine("0912 000"), " ",
                        statuslog::lines::kPlaybackBegan};
    for (const auto& l : lines) form().log(l);
    shown().fileAnswers.push_back(file("saved.txt"));
    ops().SpeedButton4Click();
    ASSERT_EQ(1u, shown().fileRequests.size());
    EXPECT_EQ("Text Files|*.txt", shown().fileRequests[0].filter);
    ops().SpeedButton3Click();
    EXPECT_TRUE(ops().logLines().empty());
    form().log("after clear");

    shown().fileAnswers.push_back(file("saved.txt"));
    ops().SpeedButton5Click();
    EXPECT_EQ(ops().logLines(), lines);
    form().log("appended");
    EXPECT_EQ(ops().logLines().back(), "appended");

    // A cancelled chooser changes nothing.
    ops().SpeedButton5Click();
    EXPECT_EQ(ops().logLines().size(), lines.size() + 1);
    EXPECT_TRUE(shown().messages.empty());
}

TEST_F(ShellTest, EmptyLogSavesAnEmptyFileAndLfOnlyFilesLoadLineByLine) {
    tapi::sim::addLine();
    start();
    // Saving an empty memo writes a zero-byte file, with no line ending.
    shown().fileAnswers.push_back(file("empty.txt"));
    ops().SpeedButton4Click();
    EXPECT_EQ(readFile(file("empty.txt")), "");

    QFile lf(dir() + "lf.txt");
    ASSERT_TRUE(lf.open(QIODevice::WriteOnly));
    // The file uses LF only, and its last line has no newline. Loading still gives four lines, the
    // empty one included.
    lf.write("one\ntwo\n\nthree");
    lf.close();
    shown().fileAnswers.push_back(file("lf.txt"));
    ops().SpeedButton5Click();
    EXPECT_EQ(ops().logLines(), (Strings{"one", "two", "", "three"}));
}

TEST_F(ShellTest, FailedSaveOrLoadNamesTheFileAndKeepsTheMemo) {
    tapi::sim::addLine();
    start();
    form().log("kept");
    const std::string missingFolder = file("no-such-folder/log.txt");
    // The save points into a folder that does not exist, and the load names a file that does not
    // exist. Each gives one box.
    shown().fileAnswers.push_back(missingFolder);
    ops().SpeedButton4Click();
    shown().fileAnswers.push_back(file("absent.txt"));
    ops().SpeedButton5Click();
    ASSERT_EQ(2u, shown().messages.size());
    // rfind(prefix, 0) returning 0 means the message starts with the prefix. The file's path must
    // also appear somewhere in the message.
    EXPECT_EQ(0u, shown().messages[0].rfind(texts::kLogSaveFailed, 0));
    EXPECT_NE(std::string::npos, shown().messages[0].find(missingFolder));
    EXPECT_EQ(0u, shown().messages[1].rfind(texts::kLogLoadFailed, 0));
    EXPECT_NE(std::string::npos, shown().messages[1].find(file("absent.txt")));
    EXPECT_EQ(ops().logLines(), Strings{"kept"});
}

// One main window per program folder: a second start on the same folder says so and ends;
// another folder is free, and the folder is free again once the first has ended.
TEST_F(ShellTest, OneMainWindowPerProgramFolder) {
    QTemporaryDir other;
    folderlock::FolderLock first, second, elsewhere;
    // The first claim takes the folder without a box. The second claim on the same folder fails
    // with the in-use text, a newline and the folder path. A different folder can be claimed
    // freely.
    ASSERT_TRUE(claimProgramFolder(first, dir()));
    EXPECT_TRUE(shown().messages.empty());
    EXPECT_FALSE(claimProgramFolder(second, dir()));
    ASSERT_EQ(1u, shown().messages.size());
    EXPECT_EQ(shown().messages[0], std::string(texts::kProgramFolderInUse) + "\n" + dir().toStdString());
    EXPECT_TRUE(claimProgramFolder(elsewhere, other.path() + "/"));
    // A run lock is another lock: the window's does not stop a run.
    folderlock::FolderLock run;
    // A run lock on the same folder succeeds while the window lock is held. After release, the
    // second window claim succeeds and adds no box.
    EXPECT_TRUE(run.claim(dir(), folderlock::Program::Run).ok());
    first.release();
    EXPECT_TRUE(claimProgramFolder(second, dir()));
    EXPECT_EQ(1u, shown().messages.size());
}

// Qt's own texts (message box buttons, the choosers' labels) are Persian; paths in the
// choosers and the path boxes read left to right in a right-to-left window.
TEST_F(ShellTest, QtsOwnTextsArePersianAndPathsReadLeftToRight) {
    ASSERT_TRUE(installQtTranslations()) << "Qt's Persian translations (scripts/setup installs them)";
    // Text counts as Persian if any of its characters is in the Arabic script.
    auto persian = [](const QString& text) {
        return std::any_of(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Arabic; });
    };
    QMessageBox box(QMessageBox::NoIcon, "t", "x", QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_TRUE(persian(box.button(QMessageBox::Ok)->text())) << box.button(QMessageBox::Ok)->text().toStdString();
    EXPECT_TRUE(persian(box.button(QMessageBox::Cancel)->text()));

    QFileDialog chooser(nullptr, "t", QDir::homePath());
    chooser.setFileMode(QFileDialog::Directory);
    preparePathChooser(chooser);
    EXPECT_EQ(chooser.layoutDirection(), Qt::RightToLeft);
    // The lookup uses the object names of the chooser's own widgets, so the test fails at once if
    // they are not found. It then checks that the label is translated and that the path combo and
    // every line edit read left to right.
    const auto* lookIn = chooser.findChild<QLabel*>("lookInLabel");
    ASSERT_NE(lookIn, nullptr);
    EXPECT_TRUE(persian(lookIn->text())) << lookIn->text().toStdString();
    const auto* lookInPath = chooser.findChild<QComboBox*>("lookInCombo");
    ASSERT_NE(lookInPath, nullptr);
    EXPECT_EQ(lookInPath->layoutDirection(), Qt::LeftToRight);
    const auto boxes = chooser.findChildren<QLineEdit*>();
    ASSERT_FALSE(boxes.isEmpty());
    for (const QLineEdit* b : boxes) EXPECT_EQ(b->layoutDirection(), Qt::LeftToRight) << b->objectName().toStdString();

    start();
    // The backup page's two path boxes and the two message fields on the operations page must also
    // read left to right inside the right-to-left window.
    for (const QLineEdit* b : {form().backup->ui.Edit100, form().backup->ui.Edit101, ops().ui.Edit8, ops().ui.Edit9})
        EXPECT_EQ(b->layoutDirection(), Qt::LeftToRight) << b->objectName().toStdString();
}

// Whether another process sees the shared lock this process's connection holds on the
// database file (the engine's read lock on its range above the first gigabyte).
bool sharedLockSeen(const QString& database) {
    const QByteArray name = QFile::encodeName(database);
    // The probe must run in a separate process, because POSIX record locks held by a process never
    // conflict with its own requests. The child uses _exit, so it skips the exit handlers it
    // inherited from the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        struct flock fl {};
        // F_GETLK asks whether a write lock on the given range would be blocked. If it would, fl
        // is overwritten with the blocking lock, and F_RDLCK there means another process holds a
        // read lock.
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0x40000002;
        fl.l_len = 510;
        ::_exit(fd >= 0 && ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type == F_RDLCK ? 0 : 1);
    }
    // The result is true only if the fork succeeded, the child was reaped, and it exited normally
    // with 0. The child exits with 0 only when open and fcntl succeeded and the reported lock was
    // a read lock.
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The chooser lists the program's folder while the window's connection is open: telling the
// kind and icon of the database must not open the file, whose close would drop the
// connection's locks (another program ending would then remove the journal it writes).
TEST(PathChooserTest, ListingTheDatabaseKeepsTheConnectionsLocks) {
    ensureApplication();
    QTemporaryDir dir;
    const QString db = rvx::test::copyDeliveredDatabase(dir);
    contacts::TADOConnection connection(db);
    connection.Open();
    // POSIX drops all of a process's locks on a file as soon as any of its descriptors for that
    // file is closed. The lock must therefore still be seen after the icon provider has examined
    // the database.
    ASSERT_TRUE(sharedLockSeen(db));
    QFileDialog chooser(nullptr, QStringLiteral("t"), dir.path());
    preparePathChooser(chooser);
    ASSERT_NE(chooser.iconProvider(), nullptr);
    (void)chooser.iconProvider()->type(QFileInfo(db));
    (void)chooser.iconProvider()->icon(QFileInfo(db));
    EXPECT_TRUE(sharedLockSeen(db));
    connection.Close();
}

// The splash window is centred on the desktop, wherever the main window stands.
TEST_F(ShellTest, SplashIsCentredOnTheDesktop) {
    // The program starts without showing. The main window is moved before it is shown, so the
    // check covers a window away from the centre.
    start(false);
    form().move(5, 7);
    form().show();
    clock().processPending();
    TForm8& splash = *windows->Form8;
    splash.show();
    // The expected top-left centres a 412 by 315 frame on the splash's screen. For example, on a
    // 1024 by 768 desktop at the origin, it is (306, 226), with integer division dropping the half
    // pixel.
    const QRect desktop = splash.screen()->geometry();
    EXPECT_EQ(splash.frameGeometry().topLeft(),
              QPoint(desktop.x() + (desktop.width() - 412) / 2, desktop.y() + (desktop.height() - 315) / 2));
    splash.close();
}

}  // namespace
}  // namespace rvx::app::test
