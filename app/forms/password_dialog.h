// The start-up password window (TForm4). It counts wrong answers for the life of the
// program; at the fourth it closes with its box empty, which ends the program.
#pragma once

#include "ui_password_dialog.h"

#include <QDialog>

#include <functional>

namespace rvx::app {

class TForm4 : public QDialog {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);

    void BitBtn1Click();  // OK, or Enter in Edit1
    void BitBtn2Click();  // cancel

    // Whether a typed text is the password; set by the main window before showing.
    std::function<bool(const QString&)> Matches;
    int wrongAnswers() const { return wrongAnswers_; }

    static constexpr int kWrongAnswersAllowed = 3;

    Ui::TForm4 ui;

private:
    int wrongAnswers_ = 0;
};

}  // namespace rvx::app
