// The start-up password: the check after the splash window and the security page.
#include "records_fixture.h"

#include "app/forms/password_dialog.h"
#include "app/texts/texts.h"
#include "app/records/password_file.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

namespace rvx::app::test {
namespace {

class PasswordTest : public RecordsTest {
protected:
    QString configDir() const { return dir() + "config/Rovanix/"; }
    std::string configFile() const { return (configDir() + "kms32.dll").toStdString(); }
    std::string programFile() const { return file("kms32.dll"); }

    static void write(const std::string& path, const std::string& bytes) {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes.data(), qint64(bytes.size()));
    }
    // Sets the password through the security page.
    void setPassword(const char* text, const char* repeat = nullptr) {
        form().security->ui.Edit19->setText(text);
        form().security->ui.Edit20->setText(repeat ? repeat : text);
        form().BitBtn15Click();
    }
    // Starts the program answering the password window with `answers` (then OK each).
    void startAnswering(Strings answers, bool cancelAtEnd = false) {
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
            return d.result();
        };
        start();
    }
    bool programRuns() { return form().isVisible(); }
};

TEST_F(PasswordTest, NoFileOrBlanksOnlyMeansNoPassword) {
    start();
    EXPECT_EQ(shown().dialogs, Strings{"TForm8"});
    closeProgram();
    write(programFile(), "  \r\n \r\n");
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
    EXPECT_EQ(0u, stored.rfind("$y$", 0)) << stored;
    EXPECT_EQ(stored.find("4711"), std::string::npos);
    EXPECT_EQ(stored.substr(stored.size() - 2), "\r\n");
    struct stat st {};
    ASSERT_EQ(0, ::stat(programFile().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // The same password again gets a fresh salt.
    setPassword("4711");
    EXPECT_NE(readFile(programFile()), stored);
    closeProgram();

    shown().clear();
    startAnswering({"4711"});
    EXPECT_EQ(shown().dialogs, (Strings{"TForm8", "TForm4"}));
    EXPECT_TRUE(shown().messages.empty());
    EXPECT_TRUE(programRuns());
}

TEST_F(PasswordTest, CorrectTextThenCancelStarts) {
    ASSERT_EQ(0, records::writePasswordFile(dir(), "123"));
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
    startAnswering({"1", "12", "1234", "123"});
    EXPECT_EQ(shown().messages, Strings(3, texts::kWrongPassword));
    EXPECT_EQ(3, windows->Form4->wrongAnswers());
    EXPECT_TRUE(programRuns());
}

TEST_F(PasswordTest, FourthWrongAnswerEndsTheProgram) {
    ASSERT_EQ(0, records::writePasswordFile(dir(), "123"));
    startAnswering({"9", "9", "9", "9", "123"});
    EXPECT_EQ(shown().messages, (Strings{texts::kWrongPassword, texts::kWrongPassword, texts::kWrongPassword,
                                         texts::kWrongPassword, texts::kPasswordClosing}));
    EXPECT_TRUE(windows->Form4->ui.Edit1->text().isEmpty());
    EXPECT_FALSE(programRuns());
    EXPECT_TRUE(QFile::exists(dir() + "Last Report.txt"));
}

TEST_F(PasswordTest, CancelWithAWrongTextEndsTheProgram) {
    ASSERT_EQ(0, records::writePasswordFile(dir(), "123"));
    startAnswering({}, true);
    EXPECT_FALSE(programRuns());
}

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
    form().BitBtn16Click();  // also when there is no file
    EXPECT_EQ(shown().messages, Strings(2, texts::kPasswordRemoved));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(programFile())));
}

TEST_F(PasswordTest, EarlierDigitsFormIsAcceptedThenReplacedByAHash) {
    ASSERT_TRUE(QDir().mkpath(configDir()));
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
        const FileSizeLimit full(8);
        setPassword("456");
    }
    EXPECT_EQ(shown().messages, Strings{texts::kPasswordWriteFailed});
    EXPECT_EQ(readFile(programFile()), old);
    EXPECT_EQ(QDir(dir()).entryList({"kms32.dll*"}, QDir::Files), QStringList{"kms32.dll"});
    EXPECT_TRUE(form().security->ui.Edit19->text().isEmpty());
}

TEST_F(PasswordTest, SecurityPageKeyRulesAndRefusals) {
    start();
    auto& page = *form().security;
    QTest::keyClicks(page.ui.Edit19, "12a3");
    EXPECT_EQ(page.ui.Edit19->text(), "123");
    EXPECT_EQ(shown().messages, Strings{texts::kDigitsOnly});
    page.ui.Edit20->setText("124");
    QTest::keyClick(page.ui.Edit20, Qt::Key_Return);  // Enter sets
    setPassword(" ", "1");
    setPassword("", "");
    EXPECT_EQ(shown().messages, (Strings{texts::kDigitsOnly, texts::kPasswordMismatch, texts::kEnterNewPassword,
                                         texts::kEnterNewPassword}));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(programFile())));
    EXPECT_TRUE(page.ui.Edit19->text().isEmpty());
}

}  // namespace
}  // namespace rvx::app::test
