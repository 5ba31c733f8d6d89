/*
 * Checks the start-up password: OK or Enter in Edit1 accepts the dialog when Matches approves the
 * text. Each miss is told, clears the box and is counted.
 */
#include "password_dialog.h"

#include "key_filter.h"
#include "app/texts/texts.h"

#include "foundation/core/ui_services.h"

namespace rvx::app {

TForm4::TForm4(QWidget* parent) : QDialog(parent) {
    ui.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    KeyFilter::install(ui.Edit1, nullptr, [this] { BitBtn1Click(); });
    connect(ui.BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(ui.BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
}

void TForm4::BitBtn1Click() {
    // With no Matches set, no text is accepted.
    if (Matches && Matches(ui.Edit1->text())) {
        accept();
        return;
    }
    core::ui().showMessage(texts::kWrongPassword);
    ui.Edit1->clear();
    ui.Edit1->setFocus();
    // Pre-increment: misses 1 to 3 leave the dialog open; the fourth makes 4 > 3 and rejects it.
    if (++wrongAnswers_ > kWrongAnswersAllowed) {
        core::ui().showMessage(texts::kPasswordClosing);
        reject();
    }
}

void TForm4::BitBtn2Click() { reject(); }

}  // namespace rvx::app
