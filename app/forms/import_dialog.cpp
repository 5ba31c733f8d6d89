/*
 * Runs a four-step import wizard: the file, the column mapping, the check and the target group,
 * each a page of ui.Pages indexed by Step. Next reads a preview of the file's first rows and fills
 * the mapping choosers from its guess. It then checks the whole file against the options and the
 * current group's numbers, and finally lists the groups; Import reads the file again into the
 * chosen group. While a file is read, setBusy disables the pages and buttons, and the progress and
 * stop callbacks pump pending events so that Cancel or Escape can set cancelRequested_, which the
 * reader sees through cancelPressed.
 */
#include "import_dialog.h"

#include "app/texts/texts.h"

#include "app/import/group_export.h"
#include "app/texts/import_texts.h"
#include "foundation/core/scheduler.h"
#include "foundation/core/ui_services.h"

#include <QFileInfo>
#include <QHeaderView>

namespace rvx::app {

namespace {

// These values are used both as ui.Pages indices and as indices into kImportSteps, so their order
// must match the pages.
enum Step { kFileStep, kMappingStep, kCheckStep, kTargetStep };

QString text(const char* t) { return QString::fromUtf8(t); }

// Column 1 of the mapping table holds each field's column chooser.
constexpr int kChooserColumn = 1;

}  // namespace

ImportDialog::ImportDialog(contacts::ContactsData& db, const QString& group, QWidget* parent)
    : QDialog(parent), db_(db), group_(group) {
    ui.setupUi(this);
    // The mapping table has one row per member field: column 0 holds the caption, which can't be
    // edited or selected, and column 1 holds that field's chooser.
    ui.MappingTable->setRowCount(import::kFieldCount);
    ui.MappingTable->horizontalHeader()->setVisible(false);
    ui.MappingTable->verticalHeader()->setVisible(false);
    ui.MappingTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    for (int f = 0; f < import::kFieldCount; ++f) {
        auto* caption = new QTableWidgetItem(import::fieldCaption(import::MemberField(f)));
        caption->setFlags(Qt::ItemIsEnabled);
        ui.MappingTable->setItem(f, 0, caption);
        auto* box = new QComboBox;
        box->setObjectName(QStringLiteral("Column_%1").arg(import::fieldColumn(import::MemberField(f))));
        ui.MappingTable->setCellWidget(f, kChooserColumn, box);
    }
    ui.ProblemsTable->setHorizontalHeaderLabels(text(texts::kProblemListCaptions).split(u','));
    ui.ProblemsTable->horizontalHeader()->setStretchLastSection(true);
    ui.ProblemsTable->verticalHeader()->setVisible(false);

    connect(ui.BrowseButton, &QPushButton::clicked, this, [this] { BrowseButtonClick(); });
    connect(ui.NextButton, &QPushButton::clicked, this, [this] { NextButtonClick(); });
    connect(ui.BackButton, &QPushButton::clicked, this, [this] { BackButtonClick(); });
    connect(ui.ImportButton, &QPushButton::clicked, this, [this] { ImportButtonClick(); });
    connect(ui.CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    connect(ui.SaveProblemsButton, &QPushButton::clicked, this, [this] { SaveProblemsButtonClick(); });
    // A changed option changes what the check finds.
    connect(ui.RestoreZeroBox, &QCheckBox::toggled, this, [this] { runCheck(); });
    connect(ui.KeepDuplicatesBox, &QCheckBox::toggled, this, [this] { runCheck(); });
    // Each group choice enables only its own input: the new name's edit or the list of existing
    // groups.
    connect(ui.NewGroupRadio, &QRadioButton::toggled, ui.NewGroupEdit, &QWidget::setEnabled);
    connect(ui.ExistingGroupRadio, &QRadioButton::toggled, ui.TargetGroupList, &QWidget::setEnabled);
    // The new name starts disabled until its radio is chosen, and the sheet box stays disabled
    // until a preview lists the sheets.
    ui.NewGroupEdit->setEnabled(false);
    ui.SheetBox->setEnabled(false);
    showStep(kFileStep);
}

// Returns null if the cell holds no combo box, so f must be a field whose row the constructor
// filled.
QComboBox* ImportDialog::columnBox(import::MemberField f) const {
    return qobject_cast<QComboBox*>(ui.MappingTable->cellWidget(int(f), kChooserColumn));
}

// Back is disabled on the first step, Next is hidden on the last and Import is shown only there;
// every change of step clears the progress bar.
void ImportDialog::showStep(int step) {
    ui.Pages->setCurrentIndex(step);
    ui.StepLabel->setText(text(texts::kImportSteps[step]));
    ui.BackButton->setEnabled(step > kFileStep);
    ui.NextButton->setVisible(step < kTargetStep);
    ui.ImportButton->setVisible(step == kTargetStep);
    ui.ProgressBar->setValue(0);
}

import::ReadOptions ImportDialog::readOptions() const {
    import::ReadOptions o;
    o.encoding = import::Encoding(ui.EncodingBox->currentIndex());    // the box lists them in order
    o.separator = import::Separator(ui.SeparatorBox->currentIndex());
    // Before the sheets are listed (-1): the workbook's own choice, which the box then shows.
    o.sheetIndex = ui.SheetBox->currentIndex();
    // The stop callback calls the non-const cancelPressed, so it captures the dialog itself and
    // must not be called after the dialog is gone.
    auto* self = const_cast<ImportDialog*>(this);
    o.stop = [self] { return self->cancelPressed(); };
    return o;
}

QString ImportDialog::readAsText() const {
    // Files that aren't text get an empty string, which hides the label in loadPreview.
    if (preview_.kind != import::FileKind::Text) return {};
    return QString::fromUtf8(texts::kImportEncoding).arg(import::encodingName(preview_.encoding));
}

import::CleanOptions ImportDialog::cleanOptions() const {
    return {.restoreLeadingZero = ui.RestoreZeroBox->isChecked(), .keepDuplicates = ui.KeepDuplicatesBox->isChecked()};
}

import::Mapping ImportDialog::mapping() const {
    import::Mapping m;
    for (int f = 0; f < import::kFieldCount; ++f)
        m.columns[std::size_t(f)] = columnBox(import::MemberField(f))->currentIndex() - 1;  // 0 is "none"
    m.headerRow = ui.HeaderRowBox->isChecked();
    return m;
}

void ImportDialog::BrowseButtonClick() {
    const auto chosen = core::ui().chooseOpenFile(core::FileRequest{.title = {}, .filter = texts::kImportFileFilter,
                                                                     .folder = {}, .defaultName = {}, .defaultExt = {}});
    if (!chosen) return;
    ui.FileEdit->setText(QString::fromStdString(*chosen));
    // A new file: its own sheets, found again.
    ui.SheetBox->clear();
    ui.SheetBox->setEnabled(false);
}

bool ImportDialog::loadPreview() {
    // A blank path stops here, before the reader is called.
    if (ui.FileEdit->text().trimmed().isEmpty()) {
        core::ui().showMessage(texts::kImportChooseFile);
        return false;
    }
    // The window stays live while the first rows are read (a large workbook is looked
    // through first); Cancel stops the reading.
    setBusy(true);
    preview_ = import::previewFile(ui.FileEdit->text(), readOptions());
    setBusy(false);
    // A preview stopped by Cancel returns quietly and leaves the dialog on the file step.
    if (preview_.stopped) return false;
    if (!preview_.error.isEmpty()) {
        core::ui().showMessage(preview_.error.toStdString());
        return false;
    }
    // The sheet box is refilled only when the number of sheets differs, so re-reading the same
    // workbook keeps the operator's sheet choice; hidden sheets are listed with the hidden-sheet
    // text around their names.
    if (ui.SheetBox->count() != preview_.sheets.size()) {
        ui.SheetBox->clear();
        for (int i = 0; i < preview_.sheets.size(); ++i) {
            const bool hidden = i < preview_.hiddenSheets.size() && preview_.hiddenSheets[i];
            ui.SheetBox->addItem(hidden ? QString::fromUtf8(texts::kImportHiddenSheet).arg(preview_.sheets[i])
                                        : preview_.sheets[i]);
        }
        ui.SheetBox->setCurrentIndex(preview_.sheet);
        ui.SheetBox->setEnabled(!preview_.sheets.isEmpty());
    }
    ui.ReadAsLabel->setText(readAsText());
    ui.ReadAsLabel->setVisible(!ui.ReadAsLabel->text().isEmpty());
    return true;
}

void ImportDialog::fillMapping() {
    int columns = 0;
    // The preview table is as wide as the widest row read.
    for (const import::Row& r : preview_.rows) columns = std::max(columns, int(r.cells.size()));
    ui.PreviewTable->clear();
    ui.PreviewTable->setRowCount(int(preview_.rows.size()));
    ui.PreviewTable->setColumnCount(columns);
    QStringList headers, choices{text(texts::kImportNoColumn)};
    for (int c = 0; c < columns; ++c) {
        headers << QString::fromUtf8(texts::kImportColumn).arg(c + 1);
        // The first row's text beside the number helps when it holds captions.
        const auto& first = preview_.rows.front().cells;
        // Each chooser entry is the column's header followed by " : " and up to 20 characters of
        // the first row's cell, when that cell is not empty.
        const QString sample = c < first.size() ? first[c].text.left(20) : QString();
        choices << headers.back() + (sample.isEmpty() ? QString() : QStringLiteral(" : ") + sample);
    }
    ui.PreviewTable->setHorizontalHeaderLabels(headers);
    QStringList rowNumbers;
    for (int r = 0; r < preview_.rows.size(); ++r) {
        rowNumbers << QString::number(preview_.rows[r].number);
        for (int c = 0; c < preview_.rows[r].cells.size(); ++c)
            ui.PreviewTable->setItem(r, c, new QTableWidgetItem(preview_.rows[r].cells[c].text));
    }
    ui.PreviewTable->setVerticalHeaderLabels(rowNumbers);
    for (int f = 0; f < import::kFieldCount; ++f) {
        QComboBox* box = columnBox(import::MemberField(f));
        box->clear();
        box->addItems(choices);
        // A guessed column of -1 selects index 0, "none".
        box->setCurrentIndex(preview_.guess.columns[std::size_t(f)] + 1);
    }
    ui.HeaderRowBox->setChecked(preview_.guess.headerRow);
}

void ImportDialog::NextButtonClick() {
    switch (ui.Pages->currentIndex()) {
    case kFileStep:
        if (!loadPreview()) return;
        if (preview_.rows.isEmpty()) {
            core::ui().showMessage(texts::kFileEmpty);
            return;
        }
        fillMapping();
        showStep(kMappingStep);
        return;
    case kMappingStep:
        // The phone is the only field that must be mapped before the check.
        if (mapping()[import::MemberField::Phone] < 0) {
            core::ui().showMessage(texts::kImportChoosePhone);
            return;
        }
        // The page changes first, because runCheck does nothing unless the check page is showing.
        showStep(kCheckStep);
        runCheck();
        return;
    case kCheckStep: {
        showStep(kTargetStep);
        QStringList names;
        try {
            // The groups query is closed and reopened so that the list is read fresh. If it fails,
            // the error is reported and the list keeps any names read before the failure.
            db_.ADOQuery1.Close();
            db_.ADOQuery1.Open();
            const int nameField = db_.ADOQuery1.FieldIndex(QStringLiteral("gname"));
            for (int i = 0; i < db_.ADOQuery1.RecordCount(); ++i) names << db_.ADOQuery1.ValueAt(i, nameField).toString();
        } catch (...) {
            core::reportException(std::current_exception());
        }
        ui.TargetGroupList->clear();
        ui.TargetGroupList->addItems(names);
        // When the current group isn't among the names, indexOf gives -1 and no group is selected;
        // with no groups at all, New group is chosen.
        ui.TargetGroupList->setCurrentIndex(int(names.indexOf(group_)));
        if (names.isEmpty()) ui.NewGroupRadio->setChecked(true);
        // The target page repeats the check's counts and, for a text file, the encoding it was
        // read as.
        ui.TargetSummaryLabel->setText(ui.CheckSummaryLabel->text() +
                                       (readAsText().isEmpty() ? QString() : u'\n' + readAsText()));
        return;
    }
    default:
        return;
    }
}

void ImportDialog::BackButtonClick() {
    // Back is ignored while a file is read and on the first step.
    if (busy_ || ui.Pages->currentIndex() == kFileStep) return;
    showStep(ui.Pages->currentIndex() - 1);
}

import::ProgressFn ImportDialog::progress() {
    return [this](qint64 done, qint64 total) {
        // Progress is in thousandths of the whole; for example, 250 of 1000 rows gives 250.
        // Returning false tells the reader to stop.
        ui.ProgressBar->setValue(total > 0 ? int(done * 1000 / total) : 0);
        return !cancelPressed();
    };
}

bool ImportDialog::cancelPressed() {
    // The window stays live while the file is read; Cancel is one of its events.
    if (busy_) core::Scheduler::instance().processPending();
    return cancelRequested_;
}

void ImportDialog::setBusy(bool busy) {
    busy_ = busy;
    // The flag is cleared both when a read starts and when it ends, so a Cancel left over from one
    // read never stops the next.
    cancelRequested_ = false;
    for (QWidget* w : std::initializer_list<QWidget*>{ui.Pages, ui.BackButton, ui.NextButton, ui.ImportButton})
        w->setEnabled(!busy);
    // When the read ends, Back follows the step again; Next and Import keep the visibility
    // showStep gave them.
    if (!busy) ui.BackButton->setEnabled(ui.Pages->currentIndex() > kFileStep);
}

void ImportDialog::runCheck() {
    // Option toggles on other pages, or during a read, do not start a check.
    if (busy_ || ui.Pages->currentIndex() != kCheckStep) return;
    import::NumberSet existing;
    // The current group's numbers let the check count duplicates against it. A group that isn't
    // found, or a failed read, leaves the set empty and the check goes on.
    if (!group_.isEmpty()) {
        try {
            existing = import::groupNumbers(db_, group_).value_or(import::NumberSet());
        } catch (...) {
            core::reportException(std::current_exception());
        }
    }
    setBusy(true);
    const import::ImportResult r =
        import::checkFile(ui.FileEdit->text(), readOptions(), mapping(), cleanOptions(), existing, progress());
    setBusy(false);
    // A cancelled check returns to the mapping step; any other failure shows its message and
    // returns to the file step.
    if (r.status == import::ImportStatus::Cancelled) {
        showStep(kMappingStep);
        return;
    }
    if (r.status != import::ImportStatus::Done) {
        core::ui().showMessage(r.message.toStdString());
        showStep(kFileStep);
        return;
    }
    checked_ = r.report;
    {
        const QSignalBlocker block(ui.RestoreZeroBox);
        // The leading-zero option's caption carries the check's zeroCandidates count.
        ui.RestoreZeroBox->setText(QString::fromUtf8(texts::kImportRestoreZero).arg(checked_.zeroCandidates));
    }
    showCounts(checked_);
    // The table shows the first rows; the counts above and the saved list have them all.
    const std::vector<import::RowProblem>& shown = checked_.problems.held();
    ui.ProblemsTable->setRowCount(int(shown.size()));
    for (int i = 0; i < int(shown.size()); ++i) {
        const import::RowProblem& p = shown[std::size_t(i)];
        ui.ProblemsTable->setItem(i, 0, new QTableWidgetItem(QString::number(p.row)));
        ui.ProblemsTable->setItem(i, 1, new QTableWidgetItem(p.value));
        ui.ProblemsTable->setItem(i, 2, new QTableWidgetItem(import::refusalText(p)));
    }
    // Saving is offered only when the check found problems, and it writes the whole list, not just
    // the rows shown.
    ui.SaveProblemsButton->setEnabled(!checked_.problems.empty());
}

void ImportDialog::showCounts(const import::ImportReport& report) {
    ui.CheckSummaryLabel->setText(
        QString::fromUtf8(texts::kImportCounts).arg(report.taken).arg(report.refused).arg(report.duplicates));
}

void ImportDialog::SaveProblemsButtonClick() {
    const auto chosen = core::ui().chooseSaveFile(core::FileRequest{.title = {}, .filter = texts::kProblemsFilter,
                                                                     .folder = {}, .defaultName = texts::kProblemsFileName,
                                                                     .defaultExt = "csv"});
    if (!chosen) return;
    const import::ExportResult r = import::saveProblemList(checked_.problems, QString::fromStdString(*chosen));
    if (!r.ok) core::ui().showMessage(r.error.toStdString());
}

void ImportDialog::ImportButtonClick() {
    if (busy_) return;
    const bool create = ui.NewGroupRadio->isChecked();
    // Only a choice of an existing group is refused here when empty; a new group's name is passed
    // to importFile as typed.
    const QString group = create ? ui.NewGroupEdit->text() : ui.TargetGroupList->currentText();
    if (!create && group.isEmpty()) {
        core::ui().showMessage(texts::kChooseGroupFirst);
        return;
    }
    setBusy(true);
    // The file is read again in full with the same options and mapping the check used.
    const import::ImportResult r = import::importFile(db_, ui.FileEdit->text(), readOptions(), mapping(), cleanOptions(),
                                                      import::ImportTarget{.group = group, .create = create}, progress());
    setBusy(false);
    if (r.status != import::ImportStatus::Done) {
        ui.ProgressBar->setValue(0);
        core::ui().showMessage(r.message.toStdString());
        return;
    }
    // The group that was imported into is kept for the caller before the dialog closes.
    importedGroup_ = group;
    QString done = QString::fromUtf8(texts::kImportCounts).arg(r.report.taken).arg(r.report.refused).arg(r.report.duplicates);
    if (r.report.kind == import::FileKind::Text)
        done += u'\n' + QString::fromUtf8(texts::kImportEncoding).arg(import::encodingName(r.report.encoding));
    core::ui().showMessage(std::string(texts::kImportDone) + "\n" + done.toStdString());
    accept();
}

void ImportDialog::CancelButtonClick() { reject(); }

// Cancel and Escape both end here; only when no read is running does the dialog close.
void ImportDialog::reject() {
    // While a file is read, Cancel and Escape stop the reading; the dialog stays.
    if (busy_) {
        cancelRequested_ = true;
        return;
    }
    QDialog::reject();
}

}  // namespace rvx::app
