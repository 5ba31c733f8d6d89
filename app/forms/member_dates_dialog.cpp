#include "member_dates_dialog.h"

#include "key_filter.h"

#include "app/contacts/database.h"

namespace rvx::app {

namespace {

// The boxes of each month/day row, as (day, month) numbers.
constexpr int kBirthdayDay = 1;
constexpr int kWeddingDay = 3;
constexpr int kFirstInstalmentDay = 5;  // instalment i (0-based) uses 5 + 2i and 6 + 2i
constexpr int kContractDay = 29;
constexpr int kLastInstalmentDay = 31;  // then its month (32) and year (33)

}  // namespace

TForm3::TForm3(QWidget* parent) : QDialog(parent) {
    ui.setupUi(this);
    // No buttons in the title bar: the dialog is left with its own buttons or Escape.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    for (int n = 1; n <= 33; ++n) {
        QLineEdit* b = findChild<QLineEdit*>(QStringLiteral("e%1").arg(n));
        Q_ASSERT(b);
        boxes_[std::size_t(n - 1)] = b;
        // Digits and backspace only; Enter is dropped; Escape reaches the dialog and closes it.
        KeyFilter::install(b, isDigit, [] {});
    }
    connect(ui.BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(ui.BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
}

void TForm3::BitBtn1Click() {
    if (OnConfirmed) OnConfirmed();
    accept();
}

void TForm3::BitBtn2Click() {
    for (QLineEdit* b : boxes_) b->clear();
    if (OnReset) OnReset();
    reject();
}

records::MemberDates TForm3::dates() const {
    auto monthDay = [this](int day) { return contacts::monthDayText(box(day + 1)->text(), box(day)->text()); };
    records::MemberDates d;
    d.tart = monthDay(kBirthdayDay);
    d.tarezd = monthDay(kWeddingDay);
    for (std::size_t i = 0; i < d.tar.size(); ++i) d.tar[i] = monthDay(kFirstInstalmentDay + 2 * int(i));
    d.targ = monthDay(kContractDay);
    d.tare = contacts::tareValue(box(kLastInstalmentDay + 2)->text(), box(kLastInstalmentDay + 1)->text(),
                                 box(kLastInstalmentDay)->text());
    return d;
}

}  // namespace rvx::app
