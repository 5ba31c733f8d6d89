// The start-up password: the check after the splash window and the security page.
#include "records_fixture.h"

#include "app/forms/member_dates_dialog.h"
#include "app/forms/operations_page.h"
#include "app/forms/password_dialog.h"
#include "app/texts/texts.h"
#include "app/records/password_file.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rvx::app::test {
namespace {

class PasswordTest : public RecordsTest {
protected:
    QString configDir() const { return dir() + "config/Rovanix/"; }
    std::string configFile() const { return (configDir() + "kms32.dll").toStdString(); }
    std::string programFile() const { return file("kms32.dll"); }

    // Truncates and writes raw bytes. A failed ASSERT here returns only from this helper, not from
    // the calling test.
    static void write(const std::string& path, const std::string& bytes) {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes.data(), qint64(bytes.size()));
    }
    // Sets the password through the security page.
    void setPassword(const char* text, const char* repeat = nullptr) {
        // Edit20 gets the same text unless `repeat` is given, which is how the mismatch and blank
        // cases are built.
        form().security->ui.Edit19->setText(text);
        form().security->ui.Edit20->setText(repeat ? repeat : text);
        form().BitBtn15Click();
    }
    // Starts the program answering the password window with `answers` (then OK each).
    void startAnswering(Strings answers, bool cancelAtEnd = false) {
        // Answers only TForm4 and rejects any other dialog at once. Each answer is typed and
        // confirmed with Enter, and the loop stops once the window closes, so answers left over
        // after acceptance or shutdown are never typed.
        shown().onDialog = [this, answers, cancelAtEnd](QDialog& d) {
            if (d.objectName() != "TForm4") return int(QDialog::Rejected);  // the splash
            TForm4& f = static_cast<TForm4&>(d);
            d.show();
            for (const auto& a : answers) {
                if (!d.isVisible()) break;
                QTest::keyClicks(f.ui.Edit1, QString::fromStdString(a));
                QTest::keyClick(f.ui.Edit1, Qt::Key_Return);
            }
            if (cancelAtEnd && d.isVisible()) f.BitBtn2Click();
            // Returns the dialog's own result, so the program sees what its buttons set.
            return d.result();
        };
        start();
    }
    // The main form's visibility stands for start-up having got past the password check.
    bool programRuns() { return form().isVisible(); }
};

// Types `text` key by key as a keyboard layout does, whatever its script (QTest::keyClicks
// only sends Latin-1).
void typeKeys(QWidget* box, const QString& text) {
    // Sends each QChar as one key click, with its code as both key and text, so digits of any
    // script reach the box's key handling.
    for (QChar c : text) QTest::sendKeyEvent(QTest::Click, box, Qt::Key(c.unicode()), QString(c), Qt::NoModifier);
}

// A missing file and a file of only blanks and CR LF both give the splash alone, without TForm4.
TEST_F(PasswordTest, NoFileOrBlanksOnlyMeansNoPassword) {
    start();
    EXPECT_EQ(shown().dialogs, Strings{"TForm8"});
    closeProgram();
    write(programFile(), "  \r\n \r\n");
    // Clearing before the restart leaves only the second start's dialogs to compare.
    shown().clear();
    start();
    EXPECT_EQ(shown().dialogs, Strings{"TForm8"});
    EXPECT_TRUE(programRuns());
}

TEST_F(PasswordTest, SetOnTheSecurityPageAskedAtTheNextStartAfterTheSplash) {
    start();
    setPassword("4711");
    EXPECT_EQ(shown().messages, Strings{texts::kOperationSucceeded});
    EXPECT_TRUE(form().security->ui.Edit19->text().isEmpty());
    EXPECT_TRUE(form().security->ui.Edit20->text().isEmpty());
    // No settings folder exists: the file goes beside the program, readable by its owner
    // only, and holds a salted hash, never the digits.
    const std::string stored = readFile(programFile());
    // rfind with position 0 returns 0 only when the text begins with "$y$", so this is a
    // starts-with check.
    EXPECT_EQ(0u, stored.rfind("$y$", 0)) << stored;
    EXPECT_EQ(stored.find("4711"), std::string::npos);
    EXPECT_EQ(stored.substr(stored.size() - 2), "\r\n");
    struct stat st {};
    ASSERT_EQ(0, ::stat(programFile().c_str(), &st));
    // The permission bits, masked with 0777, must be exactly 0600.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // The same password again gets a fresh salt.
    setPassword("4711");
    // Storing the same digits twice gives different file contents.
    EXPECT_NE(readFile(programFile()), stored);
    closeProgram();

    shown().clear();
    // TForm4 follows TForm8, and one right answer shows no message.
    startAnswering({"4711"});
    EXPECT_EQ(shown().dialogs, (Strings{"TForm8", "TForm4"}));
    EXPECT_TRUE(shown().messages.empty());
    EXPECT_TRUE(programRuns());
}

TEST_F(PasswordTest, CorrectTextThenCancelStarts) {
    ASSERT_EQ(0, records::writePasswordFile(dir(), "123"));
    // Sets the right text without pressing Enter, then cancels with BitBtn2. Start-up still
    // continues, so cancel checks the typed text instead of refusing outright.
    shown().onDialog = [](QDialog& d) {
        if (d.objectName() == "TForm4") {
            static_cast<TForm4&>(d).ui.Edit1->setText("123");
            static_cast<TForm4&>(d).BitBtn2Click();
        }
        return d.result();
    };
    start();
    EXPECT_TRUE(programRuns());
}

TEST_F(PasswordTest, ThreeWrongThenRightStarts) {
    ASSERT_EQ(0, records::writePasswordFile(dir(), "123"));
    // Each of the three wrong answers shows kWrongPassword and is counted by wrongAnswers. The
    // fourth, right answer starts the program.
    startAnswering({"1", "12", "1234", "123"});
    EXPECT_EQ(shown().messages, Strings(3, texts::kWrongPassword));
    EXPECT_EQ(3, windows->Form4->wrongAnswers());
    EXPECT_TRUE(programRuns());
}

TEST_F(PasswordTest, FourthWrongAnswerEndsTheProgram) {
    ASSERT_EQ(0, records::writePasswordFile(dir(), "123"));
    // The fourth wrong answer adds kPasswordClosing and closes the window, so the trailing "123"
    // is never typed. The box is cleared, and the shutdown still writes "Last Report.txt".
    startAnswering({"9", "9", "9", "9", "123"});
    EXPECT_EQ(shown().messages, (Strings{texts::kWrongPassword, texts::kWrongPassword, texts::kWrongPassword,
                                         texts::kWrongPassword, texts::kPasswordClosing}));
    EXPECT_TRUE(windows->Form4->ui.Edit1->text().isEmpty());
    EXPECT_FALSE(programRuns());
    EXPECT_TRUE(QFile::exists(dir() + "Last Report.txt"));
}

TEST_F(PasswordTest, CancelWithAWrongTextEndsTheProgram) {
    ASSERT_EQ(0, records::writePasswordFile(dir(), "123"));
    // Nothing is typed, then cancel is pressed with the empty box, which ends the program.
    startAnswering({}, true);
    EXPECT_FALSE(programRuns());
}

// With files in both places, the settings folder's "111" is asked for and is the one removed. The
// file beside the program then becomes the password at the next start.
TEST_F(PasswordTest, TwoFilesRemovalDeletesTheFirstOnly) {
    ASSERT_TRUE(QDir().mkpath(configDir()));
    ASSERT_EQ(0, records::writePasswordFile(configDir(), "111"));
    ASSERT_EQ(0, records::writePasswordFile(dir(), "222"));
    startAnswering({"111"});
    ASSERT_TRUE(programRuns());
    form().BitBtn16Click();
    EXPECT_EQ(shown().messages, Strings{texts::kPasswordRemoved});
    EXPECT_FALSE(QFile::exists(QString::fromStdString(configFile())));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(programFile())));
    closeProgram();

    shown().clear();
    startAnswering({"222"});
    EXPECT_TRUE(programRuns());
    form().BitBtn16Click();
    // Removing when no file is left still reports kPasswordRemoved.
    form().BitBtn16Click();  // also when there is no file
    EXPECT_EQ(shown().messages, Strings(2, texts::kPasswordRemoved));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(programFile())));
}

TEST_F(PasswordTest, EarlierDigitsFormIsAcceptedThenReplacedByAHash) {
    ASSERT_TRUE(QDir().mkpath(configDir()));
    // Plain digits with leading blanks are accepted as the earlier form. Setting rewrites them as
    // a hash in that same settings folder.
    write(configFile(), "  0912\r\n");
    startAnswering({"0912"});
    ASSERT_TRUE(programRuns());
    setPassword("0912");
    const std::string stored = readFile(configFile());
    EXPECT_EQ(0u, stored.rfind("$y$", 0));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(programFile())));  // written where it was read
    closeProgram();
    shown().clear();
    startAnswering({"0912"});
    EXPECT_TRUE(programRuns());
}

TEST_F(PasswordTest, SettingAPasswordLeavesNoEarlierClearTextFileElsewhere) {
    // The clear digits file sits beside the program; the new hash goes to the settings folder.
    write(programFile(), "0912\r\n");
    ASSERT_TRUE(QDir().mkpath(configDir()));
    startAnswering({"0912"});
    ASSERT_TRUE(programRuns());
    // The hash goes to the existing settings folder, and the clear file beside the program is
    // deleted. Removing the hash then leaves nothing, so the next start shows TForm8 alone.
    setPassword("4455");
    EXPECT_EQ(shown().messages, Strings{texts::kOperationSucceeded});
    EXPECT_EQ(0u, readFile(configFile()).rfind("$y$", 0));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(programFile())));
    // Removing the new password now leaves no password at all, not the old one.
    form().BitBtn16Click();
    closeProgram();
    shown().clear();
    startAnswering({});
    EXPECT_TRUE(programRuns());
    EXPECT_TRUE(shown().dialogs == Strings{"TForm8"});
}

TEST_F(PasswordTest, AFileThatCannotBeWrittenKeepsTheOldOne) {
    ASSERT_EQ(0, records::writePasswordFile(dir(), "123"));
    const std::string old = readFile(programFile());
    startAnswering({"123"});
    {
        // The file size limit of 8 bytes lasts only for this scope and makes the write fail.
        const FileSizeLimit full(8);
        setPassword("456");
    }
    EXPECT_EQ(shown().messages, Strings{texts::kPasswordWriteFailed});
    EXPECT_EQ(readFile(programFile()), old);
    // The old file stays byte for byte, no other name starting with kms32.dll is left behind, and
    // the boxes are cleared anyway.
    EXPECT_EQ(QDir(dir()).entryList({"kms32.dll*"}, QDir::Files), QStringList{"kms32.dll"});
    EXPECT_TRUE(form().security->ui.Edit19->text().isEmpty());
}

TEST_F(PasswordTest, SecurityPageKeyRulesAndRefusals) {
    start();
    auto& page = *form().security;
    // The letter is dropped with kDigitsOnly, leaving "123" against the "124" confirmed by Enter,
    // which gives kPasswordMismatch.
    QTest::keyClicks(page.ui.Edit19, "12a3");
    EXPECT_EQ(page.ui.Edit19->text(), "123");
    EXPECT_EQ(shown().messages, Strings{texts::kDigitsOnly});
    page.ui.Edit20->setText("124");
    QTest::keyClick(page.ui.Edit20, Qt::Key_Return);  // Enter sets
    // A blank against "1" gets kEnterNewPassword rather than a mismatch, so the blank check comes
    // first. Two empty boxes get the same answer, and no file is written.
    setPassword(" ", "1");
    setPassword("", "");
    EXPECT_EQ(shown().messages, (Strings{texts::kDigitsOnly, texts::kPasswordMismatch, texts::kEnterNewPassword,
                                         texts::kEnterNewPassword}));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(programFile())));
    EXPECT_TRUE(page.ui.Edit19->text().isEmpty());
}

// The Persian keyboard layout types Persian digits (some layouts Arabic-Indic ones): every
// box that asks for digits takes them, as the Latin digits the program stores.
TEST_F(PasswordTest, PersianAndArabicIndicDigitsAreTakenAsLatinDigits) {
    ASSERT_EQ(0, records::writePasswordFile(dir(), "4711"));
    shown().onDialog = [](QDialog& d) {
        if (d.objectName() != "TForm4") return int(QDialog::Rejected);
        TForm4& f = static_cast<TForm4&>(d);
        d.show();
        // The typed digits mix two scripts and must come out as the stored 4711, with no message
        // shown.
        typeKeys(f.ui.Edit1, QString::fromUtf8("۴۷١۱"));
        QTest::keyClick(f.ui.Edit1, Qt::Key_Return);
        return d.result();
    };
    start();
    EXPECT_TRUE(programRuns());
    EXPECT_TRUE(shown().messages.empty());

    auto& page = *form().security;
    typeKeys(page.ui.Edit19, QString::fromUtf8("۰۹۱۲٣"));
    // insert() skips key events, yet the box must still end up holding Latin digits.
    page.ui.Edit20->insert(QString::fromUtf8("٠٩۱٢۳"));  // pasted
    EXPECT_EQ(page.ui.Edit19->text(), "09123");
    EXPECT_EQ(page.ui.Edit20->text(), "09123");
    form().BitBtn15Click();
    EXPECT_EQ(shown().messages, Strings{texts::kOperationSucceeded});
    // matches() also accepts non-Latin digits, and the prefix "0912" of the stored "09123" does
    // not match.
    const auto stored = records::StoredPassword::load(records::findPasswordFile(dir()));
    EXPECT_TRUE(stored.matches("09123"));
    EXPECT_TRUE(stored.matches(QString::fromUtf8("۰۹۱۲۳")));  // a pasted answer too
    EXPECT_FALSE(stored.matches("0912"));

    // The same conversion holds in the contact box, in Form3's e1, in the number box (which also
    // updates campaign.num) and in the filter date box.
    typeKeys(entry().ui.Edit7, QString::fromUtf8("+۹۸۹۱۲"));
    EXPECT_EQ(entry().ui.Edit7->text(), "+98912");
    typeKeys(windows->Form3->ui.e1, QString::fromUtf8("۱٥"));
    EXPECT_EQ(windows->Form3->ui.e1->text(), "15");
    // The number to dial and the filter date on the operations page.
    typeKeys(ops().ui.shomare, QString::fromUtf8("۰۹۱۲٥"));
    EXPECT_EQ(ops().ui.shomare->text(), "09125");
    EXPECT_EQ(form().campaign.num, "09125");
    typeKeys(ops().ui.Edit10, QString::fromUtf8("۰۲"));
    EXPECT_EQ(ops().ui.Edit10->text(), "02");
    EXPECT_EQ(shown().messages, Strings{texts::kOperationSucceeded});
}

// Only a missing or blank file is no password; one that cannot be read asks for one that no
// answer matches.
TEST_F(PasswordTest, OnlyAMissingOrBlankFileIsNoPassword) {
    namespace fs = std::filesystem;
    // `path` is the name beside the program, and loading it while it is missing reports no
    // password.
    const std::string folder = dir().toStdString();
    const QString path = dir() + "kms32.dll";
    EXPECT_FALSE(records::StoredPassword::load(path).isSet());
    ASSERT_EQ(0, records::writePasswordFile(dir(), "123"));
    const std::string hashFile = folder + "hash";
    // Moves the real hash aside, so each case can put something else at the name and the link case
    // can point at it.
    fs::rename(path.toStdString(), hashFile);

    struct Case {
        const char* what;
        std::function<void()> make;
        int error;  // 0: a readable file
    };
    // Blanks only read as no password. A folder fails with EISDIR and a link with ELOOP, so links
    // are not followed when reading. Each unreadable case counts as set, yet "123" never matches.
    const Case cases[] = {
        {"blanks only", [&] { std::ofstream(path.toStdString()) << " \r\n"; }, 0},
        {"a folder", [&] { fs::create_directory(path.toStdString()); }, EISDIR},
        {"a link to a password file", [&] { fs::create_symlink(hashFile, path.toStdString()); }, ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        // findPasswordFile still chooses the name, whatever now sits there.
        ASSERT_EQ(records::findPasswordFile(dir()), path);
        const records::StoredPassword p = records::StoredPassword::load(path);
        EXPECT_EQ(p.unreadable(), c.error);
        EXPECT_EQ(p.isSet(), c.error != 0);
        EXPECT_EQ(p.matches("123"), c.error == 0);
        // Removes what the case made before the next case runs.
        fs::remove(path.toStdString());
    }

    // Another user's file of mode 0600 in a shared folder (the superuser could read it).
    fs::copy_file(hashFile, path.toStdString());
    ::chmod(path.toLocal8Bit().constData(), 0600);
    ::chmod(dir().toLocal8Bit().constData(), 0755);
    // As superuser, the load runs in a child switched to uid and gid 65534 that cannot read the
    // 0600 file. The child exits with unreadable() only if the file is set and refuses "123",
    // otherwise 0, and the parent expects EACCES.
    if (::geteuid() == 0) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child exits with 255 if dropping privileges fails, which cannot equal EACCES.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
            const records::StoredPassword p = records::StoredPassword::load(path);
            ::_exit(p.isSet() && !p.matches("123") ? p.unreadable() : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), EACCES);
    } else {
        ::chmod(path.toLocal8Bit().constData(), 0);
        EXPECT_EQ(records::StoredPassword::load(path).unreadable(), EACCES);
    }
}

TEST_F(PasswordTest, AnUnreadableFileSaysSoAndEndsTheProgramUnasked) {
    // A folder at the password name cannot be read. The box starts with kPasswordUnreadable, the
    // path and a newline each, and the program ends before TForm4 despite the queued answer.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(programFile())));
    startAnswering({"123"});
    ASSERT_EQ(1u, shown().messages.size());
    EXPECT_EQ(0u, shown().messages[0].rfind(std::string(texts::kPasswordUnreadable) + "\n" + programFile() + "\n", 0));
    EXPECT_EQ(shown().dialogs, Strings{"TForm8"});
    EXPECT_FALSE(programRuns());
}

TEST_F(PasswordTest, ALinkAtTheNameIsReplacedNotWrittenThrough) {
    namespace fs = std::filesystem;
    start();
    const std::string target = file("outside.txt");
    write(target, "the operator's file");
    ::chmod(target.c_str(), 0644);
    // The link is placed in whatever folder passwordWriteFolder chooses for writing, pointing at a
    // file outside.
    const std::string at = (records::passwordWriteFolder(dir()) + "kms32.dll").toStdString();
    fs::create_symlink(target, at);
    setPassword("4711");
    EXPECT_EQ(shown().messages, Strings{texts::kOperationSucceeded});
    // The target keeps its content and its 0644 mode, while lstat shows that a regular 0600 file
    // has replaced the link.
    EXPECT_EQ(readFile(target), "the operator's file");
    struct stat st {};
    ASSERT_EQ(0, ::stat(target.c_str(), &st));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(0, ::lstat(at.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(records::StoredPassword::load(QString::fromStdString(at)).matches("4711"));
}

TEST_F(PasswordTest, AFailedRemovalIsReportedAndThePasswordStays) {
    start();
    // A name that cannot be unlinked, whoever runs this.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(programFile()) + "/inside"));
    // Removal fails on a non-empty folder: the box names kPasswordRemoveFailed and the path, and
    // the folder remains.
    form().BitBtn16Click();
    ASSERT_EQ(1u, shown().messages.size());
    EXPECT_EQ(0u, shown().messages[0].rfind(std::string(texts::kPasswordRemoveFailed) + "\n" + programFile() + "\n", 0));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(programFile())).isDir());
}

}  // namespace
}  // namespace rvx::app::test
