/*
 * Lists the lines of `Phone` in a combo box and shows what the chosen line can do. On confirm it
 * activates that line. `Phone` must be set before `Fill` runs. If activation fails, a message
 * appears and the dialog stays open.
 */
#include "line_select_dialog.h"

#include "app/forms/rtl_text.h"
#include "app/texts/texts.h"
#include "foundation/core/ui_services.h"
#include "phone/kdphone.h"

#include <QSignalBlocker>

namespace rvx::app {

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
    ui.setupUi(this);
    setRightToLeftText(ui.Memo1);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(size());
    connect(ui.ComboBoxLines, &QComboBox::currentIndexChanged, this, [this] { ComboBoxLinesChange(); });
    connect(ui.BitBtn6, &QPushButton::clicked, this, [this] { BitBtn6Click(); });
    connect(ui.BitBtn8, &QPushButton::clicked, this, [this] { BitBtn8Click(); });
}

void TForm2::Fill() {
    {
        // The list is rebuilt as a whole; the capability memo follows the final selection.
        const QSignalBlocker block(ui.ComboBoxLines);
        ui.ComboBoxLines->clear();
        const int n = Phone->NumberOfLines();
        for (int i = 0; i < n; ++i) {
            std::wstring name;
            Phone->GetLineName(i, name);
            ui.ComboBoxLines->addItem(QString::fromStdWString(name));
        }
        // An out-of-range line ID leaves no selection (-1), so the memo shows the failure text.
        ui.ComboBoxLines->setCurrentIndex(Phone->LineID() < n ? Phone->LineID() : -1);
    }
    ComboBoxLinesChange();
}

void TForm2::ComboBoxLinesChange() {
    ui.Memo1->clear();
    std::uint32_t caps = 0;
    // A nonzero return counts as failure; with no selection the caps query is skipped.
    if (ui.ComboBoxLines->currentIndex() < 0 || Phone->GetLineCaps(ui.ComboBoxLines->currentIndex(), caps) != 0) {
        ui.Memo1->appendPlainText(QString::fromUtf8(texts::kCapsFailed));
        return;
    }
    ui.Memo1->appendPlainText(QStringLiteral(" "));
    // Each capability shows its on or off text depending on whether its bit is set in `caps`, with
    // blank lines between entries.
    for (const auto& c : texts::kCapabilities) {
        ui.Memo1->appendPlainText(QString::fromUtf8((caps & c.bit) ? c.on : c.off));
        ui.Memo1->appendPlainText(QStringLiteral(" "));
    }
}

void TForm2::BitBtn6Click() {
    const int index = ui.ComboBoxLines->currentIndex();
    // Zero means the line is now active. With nothing chosen the index is -1 and the empty combo
    // text picks the "no line chosen" message.
    if (Phone->LineActive(index, true) != 0) {
        core::ui().showMessage(ui.ComboBoxLines->currentText().isEmpty() ? texts::kNoLineChosen
                                                                           : texts::kLineNotUsable);
        return;
    }
    accept();
}

void TForm2::BitBtn8Click() { reject(); }

}  // namespace rvx::app
