// The import dialog and the export buttons of the group pages, driven as the operator does:
// a file through the four steps into a chosen or a new group, a cancel while the file is
// read, and a group out to a file.
#include "records_fixture.h"

#include "app/forms/import_dialog.h"
#include "app/texts/texts.h"
#include "app/texts/import_texts.h"

#include <QDialog>
#include <QFile>
#include <QTest>

namespace rvx::app::test {
namespace {

class ImportWindowTest : public RecordsTest {
protected:
    void SetUp() override {
        RecordsTest::SetUp();
        start();
        goTo(form().ui.TabSheet3);
        addGroup(group);
        ASSERT_TRUE(pick(entry().ui.DBLookupComboBox3, group));
        form().BitBtn1Click();
        shown().messages.clear();
        shown().dialogs.clear();
    }

    QString writeCsv(const char* name, const QString& text) {
        const QString path = dir() + QString::fromLatin1(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        return path;
    }

    // Plays the dialog: the file chooser answers `path`, each step is gone through with
    // `atCheck` run on the check step and `atTarget` on the last one, then the import
    // button is pressed (unless `atTarget` closed the dialog).
    void playDialog(const QString& path, std::function<void(ImportDialog&)> atCheck,
                    std::function<void(ImportDialog&)> atTarget) {
        shown().fileAnswers.push_back(path.toStdString());
        shown().onDialog = [=](QDialog& d) {
            auto& dialog = dynamic_cast<ImportDialog&>(d);
            EXPECT_EQ(dialog.layoutDirection(), Qt::RightToLeft);
            QTest::mouseClick(dialog.ui.BrowseButton, Qt::LeftButton);
            EXPECT_EQ(dialog.ui.FileEdit->text(), path);
            QTest::mouseClick(dialog.ui.NextButton, Qt::LeftButton);
            EXPECT_EQ(dialog.ui.Pages->currentWidget(), dialog.ui.MappingPage);
            QTest::mouseClick(dialog.ui.NextButton, Qt::LeftButton);
            EXPECT_EQ(dialog.ui.Pages->currentWidget(), dialog.ui.CheckPage);
            if (atCheck) atCheck(dialog);
            QTest::mouseClick(dialog.ui.NextButton, Qt::LeftButton);
            EXPECT_EQ(dialog.ui.Pages->currentWidget(), dialog.ui.TargetPage);
            if (atTarget) atTarget(dialog);
            if (dialog.result() == QDialog::Rejected && closed_) return int(QDialog::Rejected);
            QTest::mouseClick(dialog.ui.ImportButton, Qt::LeftButton);
            if (dialog.result() != QDialog::Accepted) dialog.reject();
            return dialog.result();
        };
    }

    const QString group = QStringLiteral("مشتريان");
    bool closed_ = false;  // atTarget closed the dialog
};

// Captions name the columns; the check lists the bad row and the duplicate and counts the
// lost zeros; the members land in the group chosen on the page, shown in its grid.
TEST_F(ImportWindowTest, FileThroughTheStepsIntoTheChosenGroup) {
    const QString path = writeCsv("m.csv", QStringLiteral("نام,شماره تلفن,تاريخ تولد\n"
                                                          "علي,9121234567,1403/07/15\n"
                                                          "بد,0912ab,\n"
                                                          "دوباره,09121234567,\n"));
    playDialog(
        path,
        [](ImportDialog& d) {
            EXPECT_EQ(d.columnBox(import::MemberField::Phone)->currentIndex(), 2);
            EXPECT_TRUE(d.ui.HeaderRowBox->isChecked());
            EXPECT_EQ(d.ui.ReadAsLabel->text(), QString::fromUtf8(texts::kImportEncoding).arg(QStringLiteral("UTF-8")));
            EXPECT_EQ(d.ui.CheckSummaryLabel->text(),
                      QString::fromUtf8(texts::kImportCounts).arg(2).arg(1).arg(0));
            EXPECT_EQ(d.ui.RestoreZeroBox->text(), QString::fromUtf8(texts::kImportRestoreZero).arg(1));
            // With the zero the last row repeats the first.
            d.ui.RestoreZeroBox->setChecked(true);
            EXPECT_EQ(d.ui.CheckSummaryLabel->text(), QString::fromUtf8(texts::kImportCounts).arg(1).arg(1).arg(1));
            ASSERT_EQ(d.ui.ProblemsTable->rowCount(), 2);
            EXPECT_EQ(d.ui.ProblemsTable->item(0, 0)->text(), QStringLiteral("3"));
            EXPECT_EQ(d.ui.ProblemsTable->item(0, 2)->text(), QString::fromUtf8(texts::kLetters));
            EXPECT_EQ(d.ui.ProblemsTable->item(1, 2)->text(), QString::fromUtf8(texts::kDuplicateInFile));
        },
        [this](ImportDialog& d) { EXPECT_EQ(d.ui.TargetGroupList->currentText(), group); });
    QTest::mouseClick(entry().ui.ImportMembersButton, Qt::LeftButton);
    ASSERT_EQ(shown().dialogs, (Strings{"ImportDialog"}));
    ASSERT_EQ(shown().messages.size(), 1u);
    EXPECT_TRUE(shown().messages[0].starts_with(texts::kImportDone));
    EXPECT_TRUE(shown().messages[0].ends_with(QString::fromUtf8(texts::kImportEncoding).arg(QStringLiteral("UTF-8")).toStdString()));
    EXPECT_EQ(query("select id, name, num, tart, tare from \"1\""), QStringList{"1|علي|09121234567|07/15|88888888"});
    EXPECT_EQ(entry().ui.DBGrid1->model()->rowCount(), 1);
    EXPECT_EQ(entry().ui.Label46->text(), group + QString(11, u' ') + QStringLiteral("تعداد اعضا  1"));
    EXPECT_EQ(entry().ui.DBLookupComboBox3->currentText(), group);
}

// A new group follows the group page's rules: a taken name is refused and the dialog stays
// for another; the new group then appears in the lists.
TEST_F(ImportWindowTest, NewGroupWithTheGroupPageRules) {
    const QString path = writeCsv("m.csv", QStringLiteral("09121234567\n"));
    playDialog(path, {}, [this](ImportDialog& d) {
        d.ui.NewGroupRadio->setChecked(true);
        d.ui.NewGroupEdit->setText(group);
        QTest::mouseClick(d.ui.ImportButton, Qt::LeftButton);
        EXPECT_TRUE(d.result() != QDialog::Accepted);
        d.ui.NewGroupEdit->setText(QStringLiteral("تازه"));
    });
    QTest::mouseClick(editing().ui.ImportMembersButton, Qt::LeftButton);
    ASSERT_EQ(shown().messages.size(), 2u);
    EXPECT_EQ(shown().messages[0], texts::kGroupNameExists);
    EXPECT_EQ(query("select gname, gcode from groups where code<>0 order by code"),
              (QStringList{group + "|1", QStringLiteral("تازه|2")}));
    EXPECT_EQ(query("select num from \"2\""), QStringList{"09121234567"});
    EXPECT_GE(editing().ui.DBLookupComboBox2->findText(QStringLiteral("تازه")), 0);
}

// Cancel pressed while the file is read stops the import: the group stays as it was and the
// dialog stays open for another try.
TEST_F(ImportWindowTest, CancelWhileReadingLeavesTheGroup) {
    QString text;
    for (int i = 0; i < 4000; ++i) text += QStringLiteral("0912%1\n").arg(i, 7, 10, QLatin1Char('0'));
    const QString path = writeCsv("big.csv", text);
    bool stillOpen = false;
    playDialog(path, {}, [&](ImportDialog& d) {
        // The operator's click arrives while the file is being read: it waits among the
        // pending messages that the import's progress lets through.
        clock().post([&d] { d.ui.CancelButton->click(); });
        d.ImportButtonClick();
        stillOpen = d.result() != QDialog::Accepted && d.ui.ImportButton->isEnabled();
        // Then the operator closes it.
        QTest::mouseClick(d.ui.CancelButton, Qt::LeftButton);
        closed_ = true;
    });
    QTest::mouseClick(entry().ui.ImportMembersButton, Qt::LeftButton);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(shown().messages, Strings{texts::kImportCancelled});
    EXPECT_EQ(query("select count(*) from \"1\""), QStringList{"0"});
}

// Cancel pressed while a file is first looked at (its encoding found, its first rows
// read) stops the reading; the dialog stays at the file, nothing is said.
TEST_F(ImportWindowTest, CancelWhileLookingAtTheFile) {
    QString text;
    for (int i = 0; i < 40000; ++i) text += QStringLiteral("0912%1\n").arg(i, 7, 10, QLatin1Char('0'));
    const QString path = writeCsv("big.csv", text);
    bool atFile = false;
    shown().fileAnswers.push_back(path.toStdString());
    shown().onDialog = [&](QDialog& d) {
        auto& dialog = dynamic_cast<ImportDialog&>(d);
        QTest::mouseClick(dialog.ui.BrowseButton, Qt::LeftButton);
        clock().post([&dialog] { dialog.ui.CancelButton->click(); });
        dialog.NextButtonClick();
        atFile = dialog.ui.Pages->currentWidget() == dialog.ui.FilePage && dialog.result() != QDialog::Accepted &&
                 dialog.ui.NextButton->isEnabled();
        dialog.reject();
        return dialog.result();
    };
    QTest::mouseClick(entry().ui.ImportMembersButton, Qt::LeftButton);
    EXPECT_TRUE(atFile);
    EXPECT_TRUE(shown().messages.empty());
}

// The export buttons write the group the page's list shows; with none chosen they say so.
TEST_F(ImportWindowTest, ExportButtons) {
    entry().ui.Edit7->setText(QStringLiteral("02188776655"));
    form().BitBtn2Click();
    shown().messages.clear();
    const QString out = dir() + "out.csv";
    shown().fileAnswers.push_back(out.toStdString());
    QTest::mouseClick(entry().ui.ExportMembersButton, Qt::LeftButton);
    EXPECT_EQ(shown().messages, Strings{texts::kExportDone});
    const std::string bytes = readFile(out.toStdString());
    EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBF"));
    EXPECT_NE(bytes.find("\r\n,,02188776655,,,/,/,/,"), std::string::npos);

    shown().messages.clear();
    goTo(form().ui.TabSheet4);
    editing().ui.DBLookupComboBox2->setCurrentIndex(-1);
    QTest::mouseClick(editing().ui.ExportMembersButton, Qt::LeftButton);
    EXPECT_EQ(shown().messages, Strings{texts::kChooseGroupFirst});
}

}  // namespace
}  // namespace rvx::app::test
