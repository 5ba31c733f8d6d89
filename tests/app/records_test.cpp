// Groups and members: the group definition and editing pages and the member dates dialog.
#include "records_fixture.h"

#include "app/forms/member_dates_dialog.h"
#include "app/texts/texts.h"

#include <QApplication>
#include <QDialog>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

namespace rvx::app::test {
namespace {

const QString kCountWord = QStringLiteral("تعداد اعضا");

// Rebuilds the count label as the pages show it: the group name, eleven blanks, kCountWord, two
// blanks and the number. For example, countText("B", 0) is "B", 11 blanks, the word, 2 blanks and
// "0".
QString countText(const QString& name, int n) {
    return name + QString(11, u' ') + kCountWord + QString(2, u' ') + QString::number(n);
}

// Every month/day column after the names: tart, tarezd, targ, tar1 ... tar12, then tare.
const char* kDatesColumns = "tart,tarezd,targ,tar1,tar2,tar3,tar4,tar5,tar6,tar7,tar8,tar9,tar10,tar11,tar12,tare";

class GroupsTest : public RecordsTest {
protected:
    // Every test starts the program on the group definition sheet and drops the startup messages,
    // so each check of shown().messages sees only that test's own steps.
    void SetUp() override {
        RecordsTest::SetUp();
        start();
        goTo(form().ui.TabSheet3);
        shown().messages.clear();
    }

    // Chooses `name` for member entry.
    void chooseForEntry(const QString& name) {
        // ASSERT_TRUE returns only from this helper; if the pick fails, the choose button is not
        // pressed.
        ASSERT_TRUE(pick(entry().ui.DBLookupComboBox3, name));
        form().BitBtn1Click();
    }
    void typeMember(const QString& name, const QString& phone) {
        entry().ui.Edit5->setText(name);
        entry().ui.Edit7->setText(phone);
    }
    // The member dates dialog. Its boxes keep their text between openings until a save, a cancel
    // or a page change clears them.
    TForm3& dates() { return *windows->Form3; }
};

TEST_F(GroupsTest, FirstGroupGetsTableOneAndNamesCompareExactly) {
    // The groups table already holds a row with code 0 and an empty name. The first added group
    // gets code 1 and an empty member table named "1", and the name box is emptied on success.
    addGroup("Customers");
    EXPECT_EQ(query("select code, gname, gcode from groups order by code"),
              (QStringList{"0||0", "1|Customers|1"}));
    EXPECT_EQ(query("select count(*) from \"1\""), QStringList{"0"});
    EXPECT_TRUE(entry().ui.Edit4->text().isEmpty());
    // The list has one entry after one group is added, although the groups table holds two rows.
    EXPECT_EQ(entry().ui.DBLookupComboBox3->count(), 1);

    // The same name is refused and keeps the box; a trailing blank makes another name.
    addGroup("Customers");
    EXPECT_EQ(entry().ui.Edit4->text(), "Customers");
    addGroup("Customers ");
    // An empty name is refused with its own message and adds no row.
    addGroup("");
    EXPECT_EQ(shown().messages, (Strings{texts::kGroupAdded, texts::kGroupNameExists, texts::kGroupAdded,
                                         texts::kEnterNewGroupName}));
    // The trailing blank makes a second group with code 2, and its name is stored with the blank.
    EXPECT_EQ(query("select gname, gcode from groups where code<>0 order by code"),
              (QStringList{"Customers|1", "Customers |2"}));

    // A name typed with the Persian yeh is the name stored with the Arabic one.
    shown().messages.clear();
    addGroup(QStringLiteral("علي"));
    addGroup(QStringLiteral("علی"));
    EXPECT_EQ(shown().messages, (Strings{texts::kGroupAdded, texts::kGroupNameExists}));
}

TEST_F(GroupsTest, ChosenEmptyGroupCountsZeroAndTheListsShareOneGroup) {
    addGroup("A");
    addGroup("B");
    shown().messages.clear();
    form().BitBtn1Click();  // nothing chosen yet
    EXPECT_EQ(shown().messages, Strings{texts::kChooseGroupFirst});
    // With no choice made, the count label stays empty.
    EXPECT_TRUE(entry().ui.Label46->text().isEmpty());

    chooseForEntry("B");
    EXPECT_EQ(entry().ui.Label46->text(), countText("B", 0));
    EXPECT_EQ(form().ChosenGroupName, "B");
    // The member table in use is named after the group's code, so B, the second group, uses table
    // "2".
    EXPECT_EQ(form().db.ADOTable1.TableName(), "2");
    // Every list shows the chosen group, on every page.
    EXPECT_EQ(ops().ui.DBLookupComboBox1->currentText(), "B");
    EXPECT_EQ(editing().ui.DBLookupComboBox2->currentText(), "B");
    EXPECT_EQ(editing().ui.DBLookupComboBox4->currentText(), "B");
}

TEST_F(GroupsTest, OnceAGroupIsChosenEveryTextOfTheChoiceRowsIsWhole) {
    // A long group name, chosen on both pages of the window at its own size.
    const QString name = QStringLiteral("اولياي دانش آموزان پايه ششم");
    // The group is chosen on the definition page first and then on the editing page with BitBtn5,
    // so both pages show the long name in their choice rows.
    addGroup(name);
    chooseForEntry(name);
    goTo(form().ui.TabSheet4);
    ASSERT_TRUE(pick(editing().ui.DBLookupComboBox2, name));
    form().BitBtn5Click();
    struct Page {
        QWidget* sheet;
        std::vector<QWidget*> row;  // caption, list, choose button, count, import, export
    };
    const Page pages[] = {
        {form().ui.TabSheet3,
         {entry().ui.Label45, entry().ui.DBLookupComboBox3, entry().ui.BitBtn1, entry().ui.Label46,
          entry().ui.ImportMembersButton, entry().ui.ExportMembersButton}},
        {form().ui.TabSheet4,
         {editing().ui.Label54, editing().ui.DBLookupComboBox2, editing().ui.BitBtn5, editing().ui.Label56,
          editing().ui.ImportMembersButton, editing().ui.ExportMembersButton}},
    };
    // Each page is shown and its events processed before any geometry is read, so the layouts have
    // placed the widgets.
    for (const Page& p : pages) {
        goTo(p.sheet);
        QApplication::processEvents();
        for (std::size_t i = 0; i < p.row.size(); ++i) {
            QWidget* w = p.row[i];
            SCOPED_TRACE(w->objectName().toStdString());
            EXPECT_TRUE(w->isVisible());
            // A width below the size hint would cut the text or the control.
            EXPECT_GE(w->width(), w->sizeHint().width());
            // Inside the page and over none of the others.
            EXPECT_TRUE(p.sheet->rect().contains(QRect(w->mapTo(p.sheet, QPoint(0, 0)), w->size())));
            // Each pair is checked once, with j always after i, so six widgets give fifteen pairs
            // per page.
            for (std::size_t j = i + 1; j < p.row.size(); ++j) {
                const QRect a(w->mapTo(p.sheet, QPoint(0, 0)), w->size());
                const QRect b(p.row[j]->mapTo(p.sheet, QPoint(0, 0)), p.row[j]->size());
                EXPECT_FALSE(a.intersects(b)) << p.row[j]->objectName().toStdString();
            }
        }
    }
}

TEST_F(GroupsTest, CancelledDeletionTouchesNothing) {
    addGroup("Keep");
    goTo(form().ui.TabSheet4);
    shown().messages.clear();
    // No group is picked in the deletion list, so only the choose-first message appears and no
    // question is asked.
    form().BitBtn4Click();
    EXPECT_EQ(shown().messages, Strings{texts::kChooseGroupFirst});
    ASSERT_TRUE(pick(editing().ui.DBLookupComboBox4, "Keep"));
    // The queued answer goes to the next confirmation question; false declines the deletion.
    shown().confirmAnswers.push_back(false);
    form().BitBtn4Click();
    EXPECT_EQ(shown().questions, Strings{texts::kConfirmGroupDelete});
    // The declined deletion adds no message of its own, so the list still holds only the first
    // one.
    EXPECT_EQ(shown().messages, Strings{texts::kChooseGroupFirst});
    EXPECT_EQ(query("select gname from groups where code<>0"), QStringList{"Keep"});
    EXPECT_EQ(query("select count(*) from \"1\""), QStringList{"0"});
}

TEST_F(GroupsTest, DeletionDropsTheTableAndTheNumberIsReused) {
    addGroup("One");
    addGroup("Two");
    goTo(form().ui.TabSheet4);
    ASSERT_TRUE(pick(editing().ui.DBLookupComboBox4, "Two"));
    shown().messages.clear();
    shown().confirmAnswers.push_back(true);
    // Deleting group 2 drops its member table and its row; the table's absence is then checked in
    // sqlite_master.
    form().BitBtn4Click();
    EXPECT_EQ(shown().messages, Strings{texts::kGroupDeleted});
    EXPECT_EQ(query("select gname from groups where code<>0"), QStringList{"One"});
    EXPECT_TRUE(query("select name from sqlite_master where name='2'").isEmpty());
    // The lists no longer show a group, so nothing acts on one by accident.
    EXPECT_TRUE(editing().ui.DBLookupComboBox4->currentText().isEmpty());
    // One entry is left: group One.
    EXPECT_EQ(editing().ui.DBLookupComboBox4->count(), 1);
    goTo(form().ui.TabSheet3);
    // The new group takes code 2 again, the number freed by the deletion, together with a fresh
    // empty table "2".
    addGroup("Three");
    EXPECT_EQ(query("select gname, gcode from groups where code<>0 order by code"),
              (QStringList{"One|1", "Three|2"}));
    EXPECT_EQ(query("select count(*) from \"2\""), QStringList{"0"});
}

TEST_F(GroupsTest, FailingDropStillDeletesTheRowAndShowsBothMessages) {
    addGroup("Broken");
    // query runs any statement. Here it drops the member table behind the program's back, so the
    // deletion's own drop fails.
    query("drop table \"1\"");  // the member table is gone already
    goTo(form().ui.TabSheet4);
    ASSERT_TRUE(pick(editing().ui.DBLookupComboBox4, "Broken"));
    shown().messages.clear();
    shown().confirmAnswers.push_back(true);
    form().BitBtn4Click();
    // The failed drop shows kOperationFailed, yet the group row is still removed and the deletion
    // is reported; no exception reaches the shell.
    EXPECT_EQ(shown().messages, (Strings{texts::kOperationFailed, texts::kGroupDeleted}));
    EXPECT_TRUE(query("select gname from groups where code<>0").isEmpty());
    EXPECT_TRUE(shown().exceptions.empty());
}

TEST_F(GroupsTest, NamesWithQuotesAndSqlAreStoredAsTyped) {
    // Quotes, a semicolon and a comment marker in the group name, the family box and the member
    // name must reach the tables unchanged, and table "1" must keep the member row.
    const QString group = QStringLiteral("O'Neil\"; drop table groups; --");
    addGroup(group);
    chooseForEntry(group);
    entry().ui.Edit6->setText("x'); delete from \"1\"; --");
    typeMember("'", "0912");
    form().BitBtn2Click();
    EXPECT_EQ(query("select gname from groups where code<>0"), QStringList{group});
    // The columns name, family and num, joined by "|".
    EXPECT_EQ(query("select name, family, num from \"1\""), QStringList{"'|x'); delete from \"1\"; --|0912"});
}

TEST_F(GroupsTest, MemberWithoutDatesGetsSlashesAndNoLastInstalment) {
    addGroup("G");
    chooseForEntry("G");
    shown().messages.clear();
    // Name and family get blanks around them to show that they are trimmed, while Edit1, Edit2 and
    // the phone keep theirs.
    entry().ui.Edit6->setText("  Family  ");
    entry().ui.Edit1->setText(" 12 ");
    entry().ui.Edit2->setText(" 34 ");
    typeMember("  Name ", "0912 1");
    form().BitBtn2Click();
    // The read-back takes kDatesColumns' 16 columns: tart, tarezd, targ, tar1 to tar12, and tare.
    // The first 15 hold "/" and tare holds 88888888.
    EXPECT_EQ(shown().messages, Strings{texts::kMemberSaved});
    // Names trimmed, the other boxes as typed; every date "/" and no last instalment.
    EXPECT_EQ(query(QStringLiteral("select id, name, family, shsh, cod, num, %1 from \"1\"").arg(kDatesColumns)),
              QStringList{"1|Name|Family| 12 | 34 |0912 1|" + QStringList(15, "/").join(u'|') + "|88888888"});
    EXPECT_EQ(entry().ui.Label46->text(), countText("G", 1));
    for (QLineEdit* box : {entry().ui.Edit1, entry().ui.Edit2, entry().ui.Edit5, entry().ui.Edit6, entry().ui.Edit7})
        EXPECT_TRUE(box->text().isEmpty());

    // The next member takes the largest id plus one, also after a gap.
    query("update \"1\" set id=7");
    typeMember("Second", "1");
    form().BitBtn2Click();
    EXPECT_EQ(query("select id from \"1\" order by id"), (QStringList{"7", "8"}));
}

// Another program (an import) writing the database: the save waits for it, then says in
// Persian that another program is writing, and keeps what was typed for the next try.
TEST_F(GroupsTest, SavingWhileAnotherProgramWritesSaysSoAndKeepsTheTypedMember) {
    addGroup("G");
    chooseForEntry("G");
    // A 50 ms busy wait keeps the program's wait for the locked file short.
    form().db.ADOConnection1.setBusyWaitMs(50);
    const QString writer = QStringLiteral("records-test-writer");
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), writer);
        other.setDatabaseName(QString::fromStdString(file("Rvx.dll")));
        ASSERT_TRUE(other.open());
        QSqlQuery q(other);
        // begin immediate takes the write lock on the file from the second connection and holds it
        // until the rollback, so the program's save cannot write.
        ASSERT_TRUE(q.exec(QStringLiteral("begin immediate")));
        shown().clear();
        typeMember("Name", "0912");
        form().BitBtn2Click();
        ASSERT_EQ(shown().exceptions.size(), 1u);
        // rfind with position 0 is a prefix test: the exception text starts with kDatabaseBusy
        // followed by a line break.
        EXPECT_EQ(shown().exceptions[0].rfind(std::string(texts::kDatabaseBusy) + "\n", 0), 0u) << shown().exceptions[0];
        EXPECT_TRUE(shown().messages.empty());  // not "saved"
        EXPECT_EQ(entry().ui.Edit7->text(), u"0912");
        // The rollback inside the block frees the lock before the QSqlDatabase goes out of scope
        // and its connection name is removed below.
        ASSERT_TRUE(q.exec(QStringLiteral("rollback")));
    }
    QSqlDatabase::removeDatabase(writer);
    // The member is still in the boxes, so pressing the button again saves it.
    form().BitBtn2Click();
    EXPECT_EQ(shown().messages, Strings{texts::kMemberSaved});
    EXPECT_EQ(query("select num from \"1\""), QStringList{"0912"});
}

TEST_F(GroupsTest, DatesAreStoredAsTypedAndTheLastInstalmentNeedsAllThreeBoxes) {
    addGroup("G");
    chooseForEntry("G");
    // Each case types some dialog boxes by number, confirms, saves one member and reads back five
    // date columns.
    struct Case {
        const char* what;
        std::vector<std::pair<int, const char*>> boxes;  // box number, text
        const char* expected;                            // tart|tar1|tar12|targ|tare
    };
    // Box pairs form one date: boxes 2 and 1 give tart, 6 and 5 give tar1, 28 and 27 give tar12,
    // and box 30 alone gives targ "3/". Boxes 33, 32 and 31 are joined into tare, so 1403, 12 and
    // 01 give 14031201, while two of them leave 88888888.
    const Case cases[] = {
        {"unpadded day", {{2, "12"}, {1, "1"}}, "12/1|/|/|/|88888888"},
        {"instalments and contract", {{6, "01"}, {5, "05"}, {28, "12"}, {27, "29"}, {30, "3"}}, "/|01/05|12/29|3/|88888888"},
        {"two of three", {{33, "1403"}, {32, "12"}}, "/|/|/|/|88888888"},
        {"all three", {{33, "1403"}, {32, "12"}, {31, "01"}}, "/|/|/|/|14031201"},
    };
    // Each case saves one member, so the member of the i-th case has id i.
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The handler runs while the dialog is open: it types, confirms, and returns the result
        // the dialog reports.
        shown().onDialog = [&](QDialog&) {
            for (const auto& [n, text] : c.boxes) QTest::keyClicks(dates().box(n), text);
            dates().BitBtn1Click();
            return int(QDialog::Accepted);
        };
        form().Button3Click();
        // Confirming changes the dates button caption and shows Image37 until the save.
        EXPECT_EQ(entry().ui.Button3->text(), QString::fromUtf8(texts::kDatesButtonConfirmed));
        EXPECT_FALSE(entry().ui.Image37->isHidden());
        typeMember("m", "1");
        form().BitBtn2Click();
        ++id;
        EXPECT_EQ(query(QStringLiteral("select tart, tar1, tar12, targ, tare from \"1\" where id=%1").arg(id)),
                  QStringList{c.expected});
        // Saving resets the dialog.
        EXPECT_EQ(entry().ui.Button3->text(), QString::fromUtf8(texts::kDatesButtonReset));
        EXPECT_TRUE(entry().ui.Image37->isHidden());
        // The save empties all 33 boxes, so no date carries over into the next case.
        for (int n = 1; n <= 33; ++n) EXPECT_TRUE(dates().box(n)->text().isEmpty());
    }
}

TEST_F(GroupsTest, DatesDialogTakesDigitsOnlyAndEscapeKeepsWhatWasTyped) {
    addGroup("G");
    chooseForEntry("G");
    EXPECT_EQ(entry().ui.Button3->text(), QString::fromUtf8(texts::kDatesButtonReset));  // the page was entered
    shown().onDialog = [&](QDialog& d) {
        d.show();
        // Box 2 drops the letter, the slash and the carriage return and keeps "12"; box 1 keeps
        // "05" from "0x5".
        QTest::keyClicks(dates().box(2), "1a/2\r");
        QTest::keyClicks(dates().box(1), "0x5");
        QTest::keyClicks(dates().box(33), "14035");  // four characters at most
        // Escape closes the dialog, and the handler checks that before it returns the result.
        QTest::keyClick(dates().box(1), Qt::Key_Escape);
        EXPECT_FALSE(d.isVisible());
        return d.result();
    };
    form().Button3Click();
    EXPECT_EQ(dates().box(2)->text(), "12");
    EXPECT_EQ(dates().box(1)->text(), "05");
    EXPECT_EQ(dates().box(33)->text(), "1403");
    EXPECT_EQ(entry().ui.Button3->text(), QString::fromUtf8(texts::kDatesButtonReset));
    EXPECT_TRUE(entry().ui.Image37->isHidden());
    // The typed dates go with the next member although they were not confirmed.
    typeMember("m", "1");
    form().BitBtn2Click();
    // Box 2 then box 1, joined by "/", give tart "12/05", even though Escape left the dialog
    // unconfirmed.
    EXPECT_EQ(query("select tart from \"1\""), QStringList{"12/05"});

    // Cancel clears every box.
    shown().onDialog = [&](QDialog&) {
        QTest::keyClicks(dates().box(4), "7");
        // BitBtn2 cancels and empties every box, not only the one typed here.
        dates().BitBtn2Click();
        return int(QDialog::Rejected);
    };
    form().Button3Click();
    EXPECT_TRUE(dates().box(4)->text().isEmpty());
}

TEST_F(GroupsTest, PhoneBoxRulesAndBlanksOnlyNumberRefused) {
    addGroup("G");
    chooseForEntry("G");
    // Typed keys are filtered: blanks, letters and the dash are dropped, while the plus sign and
    // the digits are kept.
    QTest::keyClicks(entry().ui.Edit7, "+98 912a-1");
    EXPECT_EQ(entry().ui.Edit7->text(), "+989121");
    shown().messages.clear();
    // A phone of blanks only is refused with kEnterPhoneNumber, and nothing is saved.
    typeMember("blank", "   ");
    form().BitBtn2Click();
    EXPECT_EQ(shown().messages, Strings{texts::kEnterPhoneNumber});
    EXPECT_EQ(entry().ui.Edit5->text(), "blank");  // the boxes keep their text
    EXPECT_EQ(query("select count(*) from \"1\""), QStringList{"0"});

    // Blanks that reach the box by pasting are stored with the number; Enter saves.
    entry().ui.Edit7->setText(" 0912 345 ");
    QTest::keyClick(entry().ui.Edit7, Qt::Key_Return);
    EXPECT_EQ(query("select num from \"1\""), QStringList{" 0912 345 "});
}

TEST_F(GroupsTest, EnterWalksTheEntryBoxes) {
    // Return moves focus from name to family, Edit1, Edit2 and finally the dates button, so four
    // presses walk the five widgets.
    QWidget* order[] = {entry().ui.Edit5, entry().ui.Edit6, entry().ui.Edit1, entry().ui.Edit2, entry().ui.Button3};
    order[0]->setFocus();
    for (int i = 0; i + 1 < 5; ++i) {
        QTest::keyClick(order[i], Qt::Key_Return);
        // The window's focus child (the offscreen window is never the active one).
        EXPECT_EQ(form().focusWidget(), order[i + 1]) << i;
    }
}

TEST_F(GroupsTest, PageChangeClearsTheEntryPageAndRequiresANewChoice) {
    addGroup("G");
    chooseForEntry("G");
    // Dates are confirmed and a group name and a member typed; a page change away and back must
    // then clear all of them.
    shown().onDialog = [&](QDialog&) {
        QTest::keyClicks(dates().box(6), "11");
        dates().BitBtn1Click();
        return int(QDialog::Accepted);
    };
    form().Button3Click();
    entry().ui.Edit4->setText("new");
    typeMember("m", "1");
    goTo(form().ui.TabSheet5);
    goTo(form().ui.TabSheet3);
    for (QLineEdit* box : {entry().ui.Edit4, entry().ui.Edit5, entry().ui.Edit7}) EXPECT_TRUE(box->text().isEmpty());
    EXPECT_TRUE(dates().box(6)->text().isEmpty());
    EXPECT_EQ(entry().ui.Button3->text(), QString::fromUtf8(texts::kDatesButtonReset));
    // The member table is closed, so the group has to be chosen again.
    EXPECT_FALSE(form().db.ADOTable1.Active());
    shown().messages.clear();
    typeMember("m", "1");
    form().BitBtn2Click();
    // Saving without a new choice is refused with kChooseEntryGroupFirst and writes no row.
    EXPECT_EQ(shown().messages, Strings{texts::kChooseEntryGroupFirst});
    EXPECT_EQ(query("select count(*) from \"1\""), QStringList{"0"});
}

TEST_F(GroupsTest, EditingGridEditsPostsAndDeletesWithAQuestion) {
    addGroup("G");
    chooseForEntry("G");
    // Two members are saved, with ids 1 and 2.
    for (const char* n : {"first", "second"}) {
        typeMember(n, "1");
        form().BitBtn2Click();
    }
    goTo(form().ui.TabSheet4);
    ASSERT_TRUE(pick(editing().ui.DBLookupComboBox2, "G"));
    form().BitBtn5Click();
    // Choosing on the editing page fills Label56 with the same count text as the entry page, here
    // 2.
    EXPECT_EQ(editing().ui.Label56->text(), countText("G", 2));
    QTableView* grid = editing().ui.DBGrid2;
    ASSERT_EQ(grid->model()->rowCount(), 2);
    EXPECT_EQ(grid->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("نام"));

    // Row 1, column 0 holds the second member's name; DBNavigator1 opens an editor on it and
    // DBNavigator2 posts the change.
    grid->setCurrentIndex(grid->model()->index(1, 0));
    form().DBNavigator1Click();
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->currentIndex()));
    ASSERT_NE(nullptr, editor);
    editor->setText("changed");
    form().DBNavigator2Click();
    EXPECT_EQ(query("select name from \"1\" order by id"), (QStringList{"first", "changed"}));

    // The first deletion question is declined and the second accepted; both delete clicks act on
    // row 0, the member "first".
    shown().confirmAnswers = {false, true};
    grid->setCurrentIndex(grid->model()->index(0, 0));
    form().DBNavigator3Click();
    EXPECT_EQ(query("select count(*) from \"1\""), QStringList{"2"});
    form().DBNavigator3Click();
    EXPECT_EQ(shown().questions, (Strings{texts::kDeleteRecordQuestion, texts::kDeleteRecordQuestion}));
    EXPECT_EQ(query("select name from \"1\""), QStringList{"changed"});
}

}  // namespace
}  // namespace rvx::app::test
