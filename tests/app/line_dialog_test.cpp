// Line selection: the list, the capability lines, activation and its refusals.
#include "shell_fixture.h"

#include "app/forms/line_select_dialog.h"
#include "app/texts/texts.h"

#include <QDialog>
#include <QFile>

namespace rvx::app::test {
namespace {

// Splits the memo's plain text on newlines, so an empty memo still yields one empty string and
// every line keeps its place, blanks included.
Strings memoLines(const TForm2& d) {
    Strings out;
    for (const auto& l : d.ui.Memo1->toPlainText().split(u'\n')) out.push_back(l.toStdString());
    return out;
}

// Reads the combo items in index order, so a duplicated line would show up twice in the result.
Strings comboItems(const TForm2& d) {
    Strings out;
    for (int i = 0; i < d.ui.ComboBoxLines->count(); ++i) out.push_back(d.ui.ComboBoxLines->itemText(i).toStdString());
    return out;
}

// With `voice` false, the line's capability memo differs at index 7 from a voice line's memo, as
// CapabilityLinesFollowTheSelectedLine checks.
tapi::sim::LineOptions named(const char* name, bool voice = true) {
    tapi::sim::LineOptions o;
    o.name = name;
    o.voice = voice;
    return o;
}

class LineDialogTest : public ShellTest {
protected:
    TForm2& dialog() { return *windows->Form2; }
};

TEST_F(LineDialogTest, OpenedTwiceListsEachLineOnceWithTheActiveLineSelected) {
    tapi::sim::addLine(named("Line A"));
    tapi::sim::addLine(named("Line B"));
    tapi::sim::addLine(named("Line C"));
    start();
    // The hook runs while the dialog is modal. Returning d.result() hands back whatever
    // BitBtn6Click set.
    shown().onDialog = [&](QDialog& d) {
        dialog().ui.ComboBoxLines->setCurrentIndex(1);
        dialog().BitBtn6Click();
        return d.result();
    };
    form().SpeedButton2Click();
    EXPECT_EQ(QDialog::Accepted, dialog().result());
    EXPECT_EQ(1, form().KDPhone1.LineID());
    EXPECT_TRUE(form().KDPhone1.IsActive());

    Strings seen;
    int selected = -1;
    shown().onDialog = [&](QDialog&) {
        seen = comboItems(dialog());
        selected = dialog().ui.ComboBoxLines->currentIndex();
        dialog().BitBtn8Click();
        return 0;
    };
    form().SpeedButton2Click();
    EXPECT_EQ(seen, (Strings{"Line A", "Line B", "Line C"}));
    EXPECT_EQ(1, selected);
    EXPECT_EQ(1, form().KDPhone1.LineID());  // cancel changes nothing
    // The start-up splash TForm8 comes first, then one TForm2 for each opening.
    EXPECT_EQ(shown().dialogs, (Strings{"TForm8", "TForm2", "TForm2"}));
}

TEST_F(LineDialogTest, CapabilityLinesFollowTheSelectedLine) {
    tapi::sim::addLine(named("Voice line"));
    tapi::sim::addLine(named("Data line", false));
    start();
    form().SpeedButton2Click();  // filled, then cancelled by the recorder
    EXPECT_EQ(memoLines(dialog()),
              (Strings{" ", "دريافت کننده شماره مخاطب فعال است", " ", "شناسايي کننده ارقام پالس غير فعال است", " ",
                       "شناسايي کننده ارقام تن فعال است", " ", "امکان پخش و ضبط صدا فعال است", " ",
                       "درگاه موازي غير فعال است", " "}));
    // Changing the index alone refills the memo. The 11-line layout stays, and only index 7
    // changes for the line made with voice false.
    dialog().ui.ComboBoxLines->setCurrentIndex(1);
    const Strings data = memoLines(dialog());
    ASSERT_EQ(11u, data.size());
    EXPECT_EQ("امکان پخش و ضبط صدا غير فعال است", data[7]);
}

TEST_F(LineDialogTest, ConfirmWithoutASelectionIsRefusedAndTheDialogStaysOpen) {
    tapi::sim::addLine(named("Line A"));
    start();
    form().SpeedButton2Click();
    dialog().show();
    // An index of -1 is the empty selection that BitBtn6Click must refuse with kNoLineChosen while
    // the dialog stays visible. The memo is left holding only kCapsFailed.
    dialog().ui.ComboBoxLines->setCurrentIndex(-1);
    dialog().BitBtn6Click();
    EXPECT_EQ(shown().messages, Strings{texts::kNoLineChosen});
    EXPECT_TRUE(dialog().isVisible());
    EXPECT_EQ(memoLines(dialog()), Strings{texts::kCapsFailed});
    dialog().BitBtn8Click();
}

TEST_F(LineDialogTest, NoLinesShowsTheMessageAndNoDialog) {
    // Messages from start-up are cleared, so only the one shown by SpeedButton2Click is compared.
    // Without line devices no TForm2 opens.
    useNoLines();
    start();
    shown().messages.clear();
    form().SpeedButton2Click();
    EXPECT_EQ(shown().messages, Strings{texts::kNoLineDevices});
    EXPECT_EQ(shown().dialogs, Strings{"TForm8"});
}

}  // namespace
}  // namespace rvx::app::test
