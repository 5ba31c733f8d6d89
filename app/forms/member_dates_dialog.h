// The member dates window (TForm3): 33 boxes for the birthday, the wedding day, twelve
// instalment days, the contract day and the last instalment (day, month and year). The
// boxes keep what was typed until they are cleared; the next saved member takes its dates
// from them whether or not they were confirmed.
#pragma once

#include "ui_member_dates_dialog.h"

#include "app/records/groups.h"

#include <QDialog>

#include <array>
#include <functional>

class QLineEdit;

namespace rvx::app {

class TForm3 : public QDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    void BitBtn1Click();  // confirm
    void BitBtn2Click();  // cancel: clear every box

    // Box `n` of e1 ... e33.
    QLineEdit* box(int n) const { return boxes_.at(std::size_t(n - 1)); }
    // The dates as they are stored: month "/" day as typed, and the last instalment.
    records::MemberDates dates() const;

    // Told when the dates are confirmed and when they are reset (the date button's caption
    // and tick picture belong to the main window).
    std::function<void()> OnConfirmed;
    std::function<void()> OnReset;

    Ui::TForm3 ui;

private:
    std::array<QLineEdit*, 33> boxes_{};
};

}  // namespace rvx::app
