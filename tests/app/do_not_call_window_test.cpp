// The do-not-call list's window, opened from the operations page: adding by hand in any
// script, searching, removing after the question, importing from a file, and a list that
// cannot be read.
#include "shell_fixture.h"

#include "group_data.h"

#include "app/contacts/do_not_call.h"
#include "app/forms/do_not_call_dialog.h"
#include "app/forms/main_window.h"
#include "app/forms/operations_page.h"
#include "app/texts/texts.h"

#include <QFile>
#include <QTest>

#include <functional>

namespace rvx::app::test {
namespace {

// Fixture helpers that open the do-not-call window through the operations page's button and then
// fill its number box or read its table. Each test calls start() and clears shown() before using
// them.
class DoNotCallWindowTest : public ShellTest {
protected:
    // Opens the window from its button and lets `operate` play the operator.
    void withWindow(const std::function<void(DoNotCallDialog&)>& operate) {
        // The handler captures `operate` by reference, so it must run during the click below,
        // before withWindow returns. It answers Accepted even when the cast fails; a wrong dialog
        // is caught by EXPECT_NE here and by the dialogs check after the click.
        shown().onDialog = [&](QDialog& d) {
            auto* dialog = dynamic_cast<DoNotCallDialog*>(&d);
            EXPECT_NE(dialog, nullptr) << d.objectName().toStdString();
            if (dialog) operate(*dialog);
            return int(QDialog::Accepted);
        };
        ops().ui.DoNotCallButton->click();
        // Exactly one dialog, DoNotCallDialog, may appear. This holds only because the test
        // cleared shown() beforehand.
        EXPECT_EQ(shown().dialogs, Strings{"DoNotCallDialog"});
    }
    // Reads column `c` of every row, in table order. Every row must hold an item in that column.
    static Strings column(const DoNotCallDialog& d, int c) {
        Strings out;
        for (int r = 0; r < d.ui.listTable->rowCount(); ++r) out.push_back(d.ui.listTable->item(r, c)->text().toStdString());
        return out;
    }
    // Types the number and presses Add with the mouse, as the operator would.
    static void add(DoNotCallDialog& d, const QString& number) {
        d.ui.numberBox->setText(number);
        QTest::mouseClick(d.ui.addButton, Qt::LeftButton);
    }
};

TEST_F(DoNotCallWindowTest, AddSearchAndRemoveByHand) {
    start();
    shown().clear();
    withWindow([&](DoNotCallDialog& d) {
        // Persian digits with a dash and a space are stored as "09121234567". The table then lists
        // "02155550000" first, although it was added second.
        add(d, QString::fromUtf8("۰۹۱۲-۱۲۳ ۴۵۶۷"));
        add(d, "02155550000");
        EXPECT_EQ(column(d, 0), (Strings{"02155550000", "09121234567"}));
        EXPECT_EQ(column(d, 2), (Strings{texts::kDoNotCallByHand, texts::kDoNotCallByHand}));
        EXPECT_TRUE(d.ui.numberBox->text().isEmpty());
        EXPECT_TRUE(shown().messages.empty());

        // The same number in other digits, and text that is no number.
        add(d, QString::fromUtf8("٠٩١٢١٢٣٤٥٦٧"));
        add(d, QString::fromUtf8("تلفن"));
        EXPECT_EQ(shown().messages, (Strings{texts::kDoNotCallAlreadyListed, texts::kDoNotCallNotANumber}));
        EXPECT_EQ(d.ui.listTable->rowCount(), 2);

        // The search filters as the text changes, with no button. Persian "۱۲۳" matches the stored
        // Latin digits, leaving one row and a count label ending in "1".
        d.ui.searchBox->setText(QString::fromUtf8("۱۲۳"));
        EXPECT_EQ(column(d, 0), Strings{"09121234567"});
        EXPECT_EQ(d.ui.countLabel->text().toStdString(), std::string(texts::kDoNotCallCount) + "1");

        // Removed only once the question is answered yes.
        shown().messages.clear();
        d.ui.listTable->setCurrentCell(0, 0);
        // Answers are used in order: the first click's question gets no, so the row stays; the
        // second gets yes.
        shown().confirmAnswers = {false, true};
        QTest::mouseClick(d.ui.removeButton, Qt::LeftButton);
        EXPECT_EQ(column(d, 0), Strings{"09121234567"});
        QTest::mouseClick(d.ui.removeButton, Qt::LeftButton);
        EXPECT_EQ(d.ui.listTable->rowCount(), 0);
        EXPECT_EQ(shown().questions, (Strings{texts::kDoNotCallConfirmRemove, texts::kDoNotCallConfirmRemove}));
        // With the last row gone nothing is selected, so this click asks no question and only
        // tells the operator to choose a number.
        QTest::mouseClick(d.ui.removeButton, Qt::LeftButton);
        EXPECT_EQ(shown().messages, Strings{texts::kDoNotCallChooseNumber});
    });
    // A fresh list on the same connection shows the removal reached the database, not only the
    // table.
    contacts::DoNotCallList list(form().db.ADOConnection1);
    EXPECT_FALSE(list.Contains("09121234567"));
    EXPECT_TRUE(list.Contains("02155550000"));
    EXPECT_EQ(list.Count(), 1);
}

TEST_F(DoNotCallWindowTest, ImportTakesTheFirstNumberOfEachRowAndADamagedFileAddsNothing) {
    start();
    shown().clear();
    {
        // The rows are a header, a number first, a spaced number second, no number at all, and a
        // repeat of the first number.
        QFile f(QString::fromStdString(file("numbers.csv")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("شماره,نام\r\n09120000001,Ali\r\nReza,0912 000 0002\r\nno number,x\r\n09120000001,again\r\n");
    }
    {
        // A workbook cut short: its archive cannot be read.
        QFile f(QString::fromStdString(file("broken.xlsx")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The length is passed explicitly because the literal holds zero bytes, which would end it
        // as a C string.
        f.write("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10);
    }
    // One answer is used per import click: the CSV, the damaged workbook, then nullopt as a
    // cancelled chooser.
    shown().fileAnswers = {file("numbers.csv"), file("broken.xlsx"), std::nullopt};
    withWindow([&](DoNotCallDialog& d) {
        QTest::mouseClick(d.ui.importButton, Qt::LeftButton);
        EXPECT_EQ(column(d, 0), (Strings{"09120000001", "09120000002"}));
        EXPECT_EQ(column(d, 2), (Strings{texts::kDoNotCallImported, texts::kDoNotCallImported}));
        ASSERT_EQ(shown().messages.size(), 1u);
        EXPECT_EQ(shown().messages[0],
                  QString::fromUtf8(texts::kDoNotCallImportDone).arg(2).arg(1).arg(2).toStdString());
        QTest::mouseClick(d.ui.importButton, Qt::LeftButton);
        ASSERT_EQ(shown().messages.size(), 2u);
        // The failure message names the file, and the two rows already imported stay.
        EXPECT_NE(shown().messages[1].find("broken.xlsx"), std::string::npos) << shown().messages[1];
        QTest::mouseClick(d.ui.importButton, Qt::LeftButton);  // the chooser cancelled
        EXPECT_EQ(shown().messages.size(), 2u);
        EXPECT_EQ(d.ui.listTable->rowCount(), 2);
    });
    EXPECT_EQ(contacts::DoNotCallList(form().db.ADOConnection1).Count(), 2);
}

TEST_F(DoNotCallWindowTest, AListTableOfAnotherShapeIsReportedNotShown) {
    // The file in the test directory is altered before start(), so the window reads a list table
    // of another shape.
    ASSERT_TRUE(rvx::test::replaceDoNotCallTable(dir() + "Rvx.dll"));
    start();
    shown().clear();
    withWindow([&](DoNotCallDialog& d) {
        EXPECT_EQ(d.ui.listTable->rowCount(), 0);
        ASSERT_EQ(shown().messages.size(), 1u);
        // rfind at position 0 returning 0 is a starts-with check.
        EXPECT_EQ(shown().messages[0].rfind(texts::kOperationFailed, 0), 0u) << shown().messages[0];
        add(d, "09120000001");
        EXPECT_EQ(shown().messages.size(), 2u) << "the add fails too, and says so";
        EXPECT_EQ(shown().messages[1].rfind(texts::kOperationFailed, 0), 0u) << shown().messages[1];
    });
}

}  // namespace
}  // namespace rvx::app::test
