// The main window's side of the calling run: the run's buttons and fields, the component
// events forwarded to the engine, and the message files (record, listen, choose, type).
#include "main_window.h"

#include "operations_page.h"
#include "precall_settings_dialog.h"
#include "text_message_dialog.h"
#include "app/texts/texts.h"
#include "windows.h"

#include "app/campaign/run_settings_file.h"
#include "app/statuslog/log_lines.h"
#include "foundation/core/message_sink.h"
#include "foundation/core/scheduler.h"
#include "foundation/core/ui_services.h"

#include <QEvent>
#include <QTabBar>
#include <QTableWidget>

#include <chrono>

#include <algorithm>

namespace rvx::app {

namespace {

// Runs a button's handler so that an engine error (a group table that cannot be opened)
// goes to the exception reporter instead of through the event loop.
template <typename Fn>
void clicked(QAbstractButton* b, QObject* context, Fn fn) {
    // The handler is copied into the connection, and with this window as context the connection is
    // dropped when the window is destroyed.
    QObject::connect(b, &QAbstractButton::clicked, context, [fn] { core::guarded(fn); });
}

}  // namespace

// Wires the operations page and the phone and sound components to this window and the campaign; it
// reads the operations page, so that page must exist first.
void TForm1::connectRun() {
    auto& o = operations->ui;
    clicked(o.BitBtn6, this, [this] { BitBtn6Click(); });
    clicked(o.BitBtn7, this, [this] { BitBtn7Click(); });
    clicked(o.BitBtn8, this, [this] { BitBtn8Click(); });
    clicked(o.BitBtn9, this, [this] { BitBtn9Click(); });
    clicked(o.BitBtn10, this, [this] { BitBtn10Click(); });
    clicked(o.BitBtn11, this, [this] { BitBtn11Click(); });
    clicked(o.BitBtn12, this, [this] { BitBtn12Click(); });
    clicked(o.BitBtn13, this, [this] { BitBtn13Click(); });
    clicked(o.BitBtn14, this, [this] { BitBtn14Click(); });
    clicked(o.Button1, this, [this] { Button1Click(); });
    clicked(o.Button2, this, [this] { Button2Click(); });
    clicked(o.SpeakButton1, this, [this] { SpeakButton1Click(); });
    clicked(o.SpeakButton2, this, [this] { SpeakButton2Click(); });

    // The field handlers: entering a field chooses its mode; the one-number mode drops the
    // date filter; the filter box shows exactly while the filter is on.
    for (QWidget* w : {static_cast<QWidget*>(o.shomare), static_cast<QWidget*>(o.DBLookupComboBox1),
                       static_cast<QWidget*>(o.Edit3)}) {
        // The filter lets eventFilter see these three fields gain focus.
        w->installEventFilter(this);
    }
    // Choosing the one-number mode unticks the filter, and the toggle handler below then hides the
    // filter box.
    connect(o.RadioButton1, &QRadioButton::clicked, this, [this] { operations->ui.CheckBox1->setChecked(false); });
    connect(o.CheckBox1, &QCheckBox::toggled, this, [this](bool on) { operations->ui.GroupBox5->setVisible(on); });
    // toggled fires only on a change, so the box's first state is set here from the check box.
    o.GroupBox5->setVisible(o.CheckBox1->isChecked());
    connect(o.shomare, &QLineEdit::textChanged, this, [this](const QString& t) { campaign.num = t; });
    // Copied once now, so campaign.num matches a field that already holds text before any edit.
    campaign.num = o.shomare->text();
    // The event is taken by value so its line can be filled in with the name of the window phone's
    // current line before it is recorded.
    campaign.OnCallEvent = [this](CallEvent e) {
        std::wstring line;
        KDPhone1.GetLineName(KDPhone1.LineID(), line);
        e.line = QString::fromStdWString(line);
        calls.record(e);
    };

    // Each component event goes through this window's handler, which drops the arguments the
    // campaign does not take.
    KDPhone1.OnCallState = [this](TComponent* s, TCallState c, int p1, int p2, int h) {
        KDPhone1CallState(s, c, p1, p2, h);
    };
    KDPhone1.OnDigitDetected = [this](TComponent* s, char d, int h) { KDPhone1DigitDetected(s, d, h); };
    KDPhone1.OnBeforeDisconnect = [this](TComponent* s, int h) { KDPhone1BeforeDisconnect(s, h); };
    KDPhone1.OnLineState = [this](TComponent*, TLineState s, int byProgram) { campaign.KDPhone1LineState(s, byProgram); };
    DOReroz1.OnSoundState = [this](TComponent* s, TSoundState st, int pos, int err) {
        DOReroz1SoundState(s, st, pos, err);
    };
    // The shutdown command is read once here; startMultiLineRun hands the campaign's copy on to
    // each multi-line run.
    campaign.shutdownCommand = shutdownCommandSetting();
    // Once a second the line table is redrawn so its seconds column counts up; showLineRows turns
    // the timer off while the table is hidden.
    TimerLineRows.SetInterval(1000);
    TimerLineRows.OnTimer = [this] { showLineRows(); };
}

// Focus in the number field picks the one-number mode, in the group list the one-group mode, and
// in Edit3 the third mode; the event is then passed to the base filter.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        auto& o = operations->ui;
        if (watched == o.shomare) o.RadioButton1->setChecked(true);
        if (watched == o.DBLookupComboBox1) o.RadioButton2->setChecked(true);
        if (watched == o.Edit3) o.RadioButton3->setChecked(true);
    }
    return QWidget::eventFilter(watched, event);
}

// ---- run ----

void TForm1::BitBtn6Click() { startLockedRun(); }
void TForm1::BitBtn7Click() {
    // While a multi-line run is active the stop goes to it; otherwise the single-line campaign
    // stops, told which button asked.
    if (multiRunActive()) {
        multiRun->BitBtn7Click();
        return;
    }
    campaign.BitBtn7Click(StopSender::BitBtn7);
}

void TForm1::showLineRows() {
    QTableWidget* table = operations->ui.LineRows;
    // Without a multi-line run there are no rows, and the table shows only when such a run exists
    // and is active or not quiet.
    const auto rows = multiRun ? multiRun->rows() : std::vector<LineRow>();
    table->setVisible(multiRun && (multiRun->active() || !multiRun->quiet()));
    table->setRowCount(int(rows.size()));
    const core::TimePoint now = core::Scheduler::instance().now();
    for (int r = 0; r < int(rows.size()); ++r) {
        const LineRow& row = rows[std::size_t(r)];
        // Whole seconds since the row's activity began, truncated, so 2.9 s shows 2; Idle and Out
        // rows show no time.
        const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(now - row.since).count();
        const QString cells[] = {row.line, row.number, QString::fromUtf8(lineActivityText(row.activity)),
                                 row.activity == LineActivity::Idle || row.activity == LineActivity::Out
                                     ? QString()
                                     : QString::number(seconds)};
        for (int c = 0; c < 4; ++c) {
            auto* item = table->item(r, c);
            // New rows from setRowCount have no items yet; an item is made once per cell, owned by
            // the table, and reused on later redraws.
            if (!item) table->setItem(r, c, item = new QTableWidgetItem);
            item->setText(cells[c]);
        }
    }
    // The timer runs exactly while the table is shown, so a hidden table is not redrawn each
    // second.
    TimerLineRows.SetEnabled(!table->isHidden());
}

void TForm1::KDPhone1CallState(TComponent*, TCallState CallState, int, int, int) {
    campaign.KDPhone1CallState(CallState);
}
void TForm1::KDPhone1DigitDetected(TComponent*, char Digit, int) { campaign.KDPhone1DigitDetected(Digit); }
void TForm1::KDPhone1BeforeDisconnect(TComponent*, int) { campaign.KDPhone1BeforeDisconnect(); }
void TForm1::DOReroz1SoundState(TComponent*, TSoundState State, int, int ErrorNumber) {
    campaign.DOReroz1SoundState(State, ErrorNumber);
}

// ---- RunWindow ----

void TForm1::showMessage(const std::string& text) { core::ui().showMessage(text); }

RunFields TForm1::fields() const {
    const auto& o = operations->ui;
    RunFields f;
    f.startMessage = o.Edit9->text();
    f.mainMessage = o.Edit8->text();
    f.number = o.shomare->text();
    // RadioButton1 gives one number, RadioButton2 one group, and anything else, including no
    // button checked, all groups.
    f.mode = o.RadioButton1->isChecked()   ? RunMode::OneNumber
             : o.RadioButton2->isChecked() ? RunMode::OneGroup
                                           : RunMode::AllGroups;
    f.groupName = o.DBLookupComboBox1->currentText();
    f.filterOn = o.CheckBox1->isChecked();
    // Likewise the filter column: buttons 4, 5 and 6 in turn, and Instalment when none of them is
    // checked.
    f.filterColumn = o.RadioButton4->isChecked()   ? contacts::DateColumn::Birthday
                     : o.RadioButton5->isChecked() ? contacts::DateColumn::Wedding
                     : o.RadioButton6->isChecked() ? contacts::DateColumn::Contract
                                                   : contacts::DateColumn::Instalment;
    f.month = o.Edit10->text();
    f.day = o.Edit11->text();
    return f;
}

void TForm1::setFilterDate(const QString& month, const QString& day) {
    operations->ui.Edit10->setText(month);
    operations->ui.Edit11->setText(day);
}

RunSettings TForm1::settings() const {
    // Before the windows exist the settings are all defaults, and runPolicy_ is not included.
    if (!windows_) return {};
    const TForm6& s = *windows_->Form6;
    return RunSettings{.retryOnce = s.retryOnce(),
                       .shutDownAfterRun = s.shutDownAfterRun(),
                       .startMessagePlays = s.startMessagePlays(),
                       .policy = runPolicy_};
}

RunClock TForm1::clock() const {
    return RunClock{.e1 = ui.e1->text(), .e2 = ui.e2->text(), .e3 = ui.e3->text(), .saat = ui.saat->text()};
}

void TForm1::setProgress(const RunProgress& p) {
    auto& o = operations->ui;
    o.b1->setText(p.b1);
    o.b2->setText(p.b2);
    o.b3->setText(p.b3);
    // A bar with no range would show a busy animation; an empty group shows an empty bar.
    o.Gauge1->setMaximum(std::max(1, p.gaugeMax));
    o.Gauge1->setValue(p.gaugePos);
}

void TForm1::setLocked(bool locked) {
    // The pages cannot change and nothing on the operations page can be used but the stop
    // button and the log. (Disabling the whole page control would disable the stop button
    // too, as it lives on one of its pages.)
    ui.PageControl1->tabBar()->setEnabled(!locked);
    auto& o = operations->ui;
    // Only buttons, line edits and combo boxes are switched, so labels, the gauge and the log stay
    // as they are; the stop button is left enabled.
    for (QWidget* w : operations->findChildren<QWidget*>()) {
        const bool input = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                           qobject_cast<QComboBox*>(w);
        if (input && w != o.BitBtn7) w->setEnabled(!locked);
    }
    // The stop button shows only while locked and the start button is disabled; unlocking also
    // releases the run lock that startLockedRun claimed.
    o.BitBtn7->setVisible(locked);
    o.BitBtn6->setEnabled(!locked);
    if (!locked) releaseRunLock();
}

void TForm1::setIndicator(bool on) {
    // Turning the indicator on moves focus to Button4; imo's visibility and Timer1 follow the flag
    // together.
    if (on) ui.Button4->setFocus();
    ui.imo->setVisible(on);
    Timer1.SetEnabled(on);
}

void TForm1::enableMessageButtons() {
    auto& o = operations->ui;
    // Turns all six message buttons back on, undoing what recordMessage disabled.
    for (auto* b : {o.BitBtn10, o.BitBtn11, o.BitBtn9, o.BitBtn12, o.BitBtn13, o.BitBtn14}) b->setEnabled(true);
}

// ---- message files ----

namespace {

// Ties a message row's edit field, its file name in the program folder and the button that stops
// its recording.
struct MessageRow {
    QLineEdit* edit;
    const char* fileName;
    QAbstractButton* stop;  // the one message button left enabled while this row records
};

// The start message row uses Edit9 and BitBtn10; the main message row below uses Edit8 and
// BitBtn13.
MessageRow startRow(OperationsPage& o) { return {o.ui.Edit9, texts::kStartMessageFile, o.ui.BitBtn10}; }
MessageRow mainRow(OperationsPage& o) { return {o.ui.Edit8, texts::kMainMessageFile, o.ui.BitBtn13}; }

void recordMessage(TForm1& f, const MessageRow& row) {
    const QString path = f.ProgramDir + QString::fromUtf8(row.fileName);
    // Records into the row's file in the program folder; on a nonzero result the failure is logged
    // and the field and buttons stay as they were.
    if (f.DOReroz1.Rec(-1, path.toStdString()) != 0) {
        f.log(statuslog::lines::kRecordingFailed);
        return;
    }
    row.edit->setText(path);
    auto& o = f.operations->ui;
    // Of the six message buttons only the row's stop button stays usable while recording.
    for (auto* b : {o.BitBtn9, o.BitBtn10, o.BitBtn11, o.BitBtn12, o.BitBtn13, o.BitBtn14}) {
        b->setEnabled(b == row.stop);
    }
}

void playMessage(TForm1& f, const QLineEdit* edit) {
    if (edit->text().isEmpty()) {
        core::ui().showMessage(texts::kNoMessageFile);
        return;
    }
    // LogPlayback is set before playing starts; the file is whatever the field names, recorded or
    // chosen.
    f.run.LogPlayback = 1;
    if (f.DOReroz1.Play(-1, edit->text().toStdString(), 0, -1) != 0) f.log(statuslog::lines::kPlaybackFailed);
}

void chooseMessage(TForm1& f, QLineEdit* edit) {
    // The message buttons are reset first; a cancelled chooser leaves the field unchanged.
    f.resetMessageButtons();
    core::FileRequest request;
    request.filter = texts::kWaveFilter;
    request.defaultExt = texts::kWaveDefaultExt;
    if (const auto path = core::ui().chooseOpenFile(request)) edit->setText(QString::fromStdString(*path));
}

// The message file of the row made from typed text: saved where the row's recording goes,
// and named in the row's edit only when it was saved.
void speakMessage(TForm1& f, const MessageRow& row) {
    f.resetMessageButtons();
    // The dialog lives on the stack, so the preview callbacks that capture f by reference end with
    // it.
    TextMessageDialog dialog(f.ProgramDir + QString::fromUtf8(row.fileName), &f);
    // Listening goes to the sound card as the play buttons do.
    dialog.OnPreview = [&f](const void* image, int size) {
        f.run.LogPlayback = 1;
        if (f.DOReroz1.MemoryPlay(image, size, -1, 0, -1) != 0) f.log(statuslog::lines::kPlaybackFailed);
    };
    dialog.OnStopPreview = [&f] { f.DOReroz1.PlayStop(); };
    if (core::ui().execDialog(dialog) == QDialog::Accepted) row.edit->setText(dialog.target());
}

}  // namespace

// The start message buttons (BitBtn9, BitBtn11, Button1, SpeakButton1) work on Edit9; their main
// message twins work on Edit8.
void TForm1::BitBtn9Click() { recordMessage(*this, startRow(*operations)); }
void TForm1::BitBtn14Click() { recordMessage(*this, mainRow(*operations)); }
void TForm1::BitBtn11Click() { playMessage(*this, operations->ui.Edit9); }
void TForm1::BitBtn12Click() { playMessage(*this, operations->ui.Edit8); }
void TForm1::Button1Click() { chooseMessage(*this, operations->ui.Edit9); }
void TForm1::Button2Click() { chooseMessage(*this, operations->ui.Edit8); }
void TForm1::SpeakButton1Click() { speakMessage(*this, startRow(*operations)); }
void TForm1::SpeakButton2Click() { speakMessage(*this, mainRow(*operations)); }

}  // namespace rvx::app
