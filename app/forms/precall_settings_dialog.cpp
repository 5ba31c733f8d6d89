/*
 * Edits the run policy held in a run settings file. loadPolicy reads the file, keeps the result as
 * loaded_ and shows it; policy builds a new policy from the controls on top of loaded_, refusing
 * equal hours, no calling day or a caller ID its parsers reject; savePolicy writes it and only
 * then makes it the new loaded_. Button1 and reject check the controls first and keep the dialog
 * open while they are refused.
 */
#include "precall_settings_dialog.h"

#include "app/campaign/run_settings_file.h"
#include "app/texts/texts.h"
#include "foundation/core/ui_services.h"

#include <QRegularExpressionValidator>

#include <cstring>

namespace rvx::app {

namespace {

// The opt-out key combo's entries after "none", in its order.
constexpr char kOptOutKeys[] = "03456789*#";

}  // namespace

TForm6::TForm6(QWidget* parent) : QDialog(parent) {
    ui.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // What a caller ID may hold in a SIP header: no quotes, backslashes, angle brackets or
    // control characters in the name; a plain user part.
    ui.CallerNameEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral(R"([^"\\<>\x00-\x1f\x7f]*)")), ui.CallerNameEdit));
    ui.CallerUserEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral(R"([A-Za-z0-9+._-]*)")), ui.CallerUserEdit));
    // The time edits are usable only while calling hours are on; showPolicy's setChecked reaches
    // this handler whenever it changes the box's state.
    connect(ui.HoursCheck, &QCheckBox::toggled, this, [this](bool on) {
        ui.HoursStartEdit->setEnabled(on);
        ui.HoursEndEdit->setEnabled(on);
    });
    // The size is fixed to the layout's hint, but never smaller than the Designer size.
    setFixedSize(sizeHint().expandedTo(size()));
    connect(ui.Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TForm6::showPolicy(const RunPolicy& p) {
    // A missing retry count shows as -1, and policy turns any negative value back into nothing, so
    // an unset count stays unset.
    ui.BusyRetriesSpin->setValue(p.retries.busy.value_or(-1));
    ui.NoAnswerRetriesSpin->setValue(p.retries.noAnswer.value_or(-1));
    ui.RetryMinutesSpin->setValue(p.retries.afterMinutes);
    // Hours count as on when a start time is stored; without one the edits show 9:00 and 18:00.
    ui.HoursCheck->setChecked(p.hours.start.has_value());
    ui.HoursStartEdit->setTime(p.hours.start.value_or(QTime(9, 0)));
    ui.HoursEndEdit->setTime(p.hours.end.value_or(QTime(18, 0)));
    QCheckBox* const days[] = {ui.DayCheck0, ui.DayCheck1, ui.DayCheck2, ui.DayCheck3,
                               ui.DayCheck4, ui.DayCheck5, ui.DayCheck6};
    // Bit d of days ticks box d, e.g. days 0b0000101 ticks DayCheck0 and DayCheck2.
    for (int d = 0; d < 7; ++d) days[d]->setChecked(p.hours.days & (1u << d));
    ui.AtEndCombo->setCurrentIndex(p.hours.atEnd == CallingHours::AtEnd::Stop ? 1 : 0);
    // Key 0 must be checked first, because strchr would match the string's terminating null. A
    // listed key gives its position plus one, e.g. '5' at position 3 gives index 4; an unlisted
    // key shows "none" (index 0).
    const char* at = p.optOut.key ? std::strchr(kOptOutKeys, p.optOut.key) : nullptr;
    ui.OptOutKeyCombo->setCurrentIndex(at ? static_cast<int>(at - kOptOutKeys) + 1 : 0);
    ui.CallerNameEdit->setText(p.callerId.name);
    ui.CallerUserEdit->setText(p.callerId.user);
}

void TForm6::loadPolicy(const std::string& path) {
    path_ = path;
    loaded_ = runPolicySetting(path).policy;
    showPolicy(loaded_);
}

std::optional<RunPolicy> TForm6::policy(std::string* why) const {
    const auto fail = [&](const char* text) -> std::optional<RunPolicy> {
        if (why) *why = text;
        return std::nullopt;
    };
    RunPolicy p = loaded_;  // keeps what has no control here (the confirmation file)
    const auto count = [](const QSpinBox* s) { return s->value() < 0 ? std::nullopt : std::optional<int>(s->value()); };
    p.retries.busy = count(ui.BusyRetriesSpin);
    p.retries.noAnswer = count(ui.NoAnswerRetriesSpin);
    p.retries.afterMinutes = ui.RetryMinutesSpin->value();
    p.hours.start.reset();
    p.hours.end.reset();
    if (ui.HoursCheck->isChecked()) {
        // Compared at minute precision, the precision that is stored, so 09:00:30 and 09:00:10
        // count as equal.
        if (ui.HoursStartEdit->time().toString(u"HH:mm") == ui.HoursEndEdit->time().toString(u"HH:mm")) {
            return fail(texts::kPolicyEqualHours);
        }
        // Seconds are dropped from both times.
        p.hours.start = QTime(ui.HoursStartEdit->time().hour(), ui.HoursStartEdit->time().minute());
        p.hours.end = QTime(ui.HoursEndEdit->time().hour(), ui.HoursEndEdit->time().minute());
    }
    const QCheckBox* const days[] = {ui.DayCheck0, ui.DayCheck1, ui.DayCheck2, ui.DayCheck3,
                                     ui.DayCheck4, ui.DayCheck5, ui.DayCheck6};
    p.hours.days = 0;
    for (int d = 0; d < 7; ++d) {
        if (days[d]->isChecked()) p.hours.days |= static_cast<WeekDays>(1u << d);
    }
    // A policy with no calling day is refused.
    if (p.hours.days == 0) return fail(texts::kPolicyNoDay);
    p.hours.atEnd = ui.AtEndCombo->currentIndex() == 1 ? CallingHours::AtEnd::Stop : CallingHours::AtEnd::Wait;
    const int key = ui.OptOutKeyCombo->currentIndex();
    // The inverse of showPolicy's mapping: index 4 gives kOptOutKeys[3], '5'; index 0 stores 0.
    p.optOut.key = key > 0 ? kOptOutKeys[key - 1] : 0;
    const QString name = ui.CallerNameEdit->text().trimmed();
    const QString user = ui.CallerUserEdit->text().trimmed();
    // Trimmed text is checked; an empty name or user is stored as not set, and each non-empty one
    // must pass its parser.
    if ((!name.isEmpty() && !parseCallerName(name)) || (!user.isEmpty() && !parseCallerUser(user))) {
        return fail(texts::kPolicyBadCallerName);
    }
    p.callerId.name = name;
    p.callerId.user = user;
    return p;
}

bool TForm6::savePolicy() {
    std::string why;
    const auto p = policy(&why);
    if (!p) {
        core::ui().showMessage(why);
        return false;
    }
    // loaded_ is replaced only after a successful write, so after a failure it still holds what
    // was read from the file.
    const std::string error = saveRunPolicySetting(loaded_, *p, path_);
    if (!error.empty()) {
        core::ui().showMessage(std::string(texts::kPolicySaveFailed) + "\n" + error);
        return false;
    }
    loaded_ = *p;
    return true;
}

// The dialog stays open while its policy cannot be saved, so the operator can mend it.
bool TForm6::policyOrTell() {
    std::string why;
    if (policy(&why)) return true;
    core::ui().showMessage(why);
    return false;
}

void TForm6::Button1Click() {
    // The policy is only checked here, not saved.
    if (policyOrTell()) close();
}

void TForm6::reject() {
    // Escape comes through reject as well, so it too is held back until the controls hold a policy
    // that can be saved.
    if (policyOrTell()) QDialog::reject();
}

}  // namespace rvx::app
