/*
 * TForm3 is a dialog showing the problem picture and an OK button. OK hides it and emits
 * okPressed. Closing is refused while the dialog is visible, so OK is the only way out.
 */
#include "form3.h"

#include "artwork.h"
#include "setup_texts.h"
#include "ui_form3.h"

#include <QCloseEvent>
#include <QPushButton>

namespace rvx::install {

TForm3::TForm3(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TForm3>()) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(text::kProblemCaption);
    ui_->Button1->setText(text::kOk);
    ui_->Image1->setPixmap(artwork::page(ui_->Image1->minimumSize(), text::kProblemHeading, text::kProblem, false));
    connect(ui_->Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
    // The dialog's size is fixed to its size hint, which includes the picture.
    setFixedSize(sizeHint());
}

TForm3::~TForm3() = default;

void TForm3::Button1Click() {
    hide();
    emit okPressed();
}

void TForm3::closeEvent(QCloseEvent* event) {
    // A close while the dialog is visible is ignored. Once Button1Click has hidden it, a close is
    // accepted.
    if (isVisible()) event->ignore();
}

}  // namespace rvx::install
