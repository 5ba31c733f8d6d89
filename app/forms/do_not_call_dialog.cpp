/*
 * Drives the do-not-call dialog. Each handler builds a fresh DoNotCallList over the shared
 * connection, performs one action and then calls refresh, which reloads the matching entries into
 * the table. refresh runs on every change of the search box, after an add that succeeds, after any
 * confirmed remove and after an import that succeeds. A DatabaseError from any of these is caught
 * and shown as the operation-failed message with its reason, so it never leaves the handler.
 */
#include "do_not_call_dialog.h"

#include "app/campaign/run_policy.h"
#include "app/contacts/do_not_call.h"
#include "app/import/do_not_call_import.h"
#include "app/texts/import_texts.h"
#include "app/texts/texts.h"
#include "foundation/core/ui_services.h"
#include "foundation/core/wall_clock.h"

#include <QItemSelectionModel>

namespace rvx::app {

namespace {

// A reason value outside the three cases falls out of the switch and gets the empty string.
const char* reasonText(contacts::DoNotCallReason r) {
    switch (r) {
        case contacts::DoNotCallReason::ByHand: return texts::kDoNotCallByHand;
        case contacts::DoNotCallReason::ByKey: return texts::kDoNotCallByKey;
        case contacts::DoNotCallReason::Imported: return texts::kDoNotCallImported;
    }
    return "";
}

// A database error is shown with the program's "operation failed" and its reason.
void showFailure(const std::exception& e) {
    // The reason from what() goes on its own line under the fixed failure text.
    core::ui().showMessage(std::string(texts::kOperationFailed) + "\n" + e.what());
}

}  // namespace

DoNotCallDialog::DoNotCallDialog(contacts::TADOConnection& connection, QWidget* parent)
    : QDialog(parent), conn_(connection) {
    ui.setupUi(this);
    connect(ui.searchBox, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(ui.addButton, &QPushButton::clicked, this, [this] { addButtonClick(); });
    connect(ui.removeButton, &QPushButton::clicked, this, [this] { removeButtonClick(); });
    connect(ui.importButton, &QPushButton::clicked, this, [this] { importButtonClick(); });
    connect(ui.closeButton, &QPushButton::clicked, this, &QDialog::accept);
    refresh();
    ui.numberBox->setFocus();
}

void DoNotCallDialog::refresh() {
    QVector<contacts::DoNotCallEntry> entries;
    // If the search throws, entries stays empty, so the table is cleared to zero rows and the
    // count reads 0 after the failure message.
    try {
        entries = contacts::DoNotCallList(conn_).Search(ui.searchBox->text());
    } catch (const contacts::DatabaseError& e) {
        showFailure(e);
    }
    // Only the first kShownRows entries fill the table, while the count label shows every match;
    // for example, 2500 matches give 1000 rows and a count of 2500.
    const int shown = std::min<int>(int(entries.size()), kShownRows);
    ui.listTable->setRowCount(shown);
    for (int r = 0; r < shown; ++r) {
        const contacts::DoNotCallEntry& e = entries[r];
        // The moment is embedded left to right, so its date stays before its time.
        const QString moment = QChar(0x202A) + QString::fromStdString(persianMoment(e.added.toLocalTime())) + QChar(0x202C);
        const QString cells[] = {e.number, moment, QString::fromUtf8(reasonText(e.reason))};
        // The three cells are the number, the moment and the reason text, and only the first two
        // are aligned left.
        for (int c = 0; c < 3; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // Numbers and dates read left to right inside the right-to-left table.
            if (c < 2) item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            ui.listTable->setItem(r, c, item);
        }
    }
    ui.listTable->resizeColumnsToContents();
    ui.countLabel->setText(QString::fromUtf8(texts::kDoNotCallCount) + QString::number(entries.size()));
}

void DoNotCallDialog::addButtonClick() {
    try {
        // The moment is stored in UTC and refresh turns it back to local time. On NotANumber or
        // AlreadyListed the handler returns without clearing the box, so the operator can correct
        // the typed number.
        switch (contacts::DoNotCallList(conn_).Add(ui.numberBox->text(), contacts::DoNotCallReason::ByHand,
                                                   core::wallClockNow().toUTC())) {
            case contacts::DoNotCallAdd::NotANumber: core::ui().showMessage(texts::kDoNotCallNotANumber); return;
            case contacts::DoNotCallAdd::AlreadyListed: core::ui().showMessage(texts::kDoNotCallAlreadyListed); return;
            case contacts::DoNotCallAdd::Added: break;
        }
    } catch (const contacts::DatabaseError& e) {
        showFailure(e);
        return;
    }
    ui.numberBox->clear();
    refresh();
}

void DoNotCallDialog::removeButtonClick() {
    const QModelIndexList selected = ui.listTable->selectionModel()->selectedRows();
    // The first selected row is used, or the current row when nothing is selected; a row of -1 or
    // one with no number cell asks the operator to choose.
    const int row = selected.isEmpty() ? ui.listTable->currentRow() : selected.front().row();
    if (row < 0 || !ui.listTable->item(row, 0)) {
        core::ui().showMessage(texts::kDoNotCallChooseNumber);
        return;
    }
    // The number is read before the confirmation, and the entry is removed by that text.
    const QString number = ui.listTable->item(row, 0)->text();
    if (!core::ui().confirm(texts::kDoNotCallConfirmRemove)) return;
    try {
        contacts::DoNotCallList(conn_).Remove(number);
    } catch (const contacts::DatabaseError& e) {
        showFailure(e);
    }
    // The table reloads even after a failed remove, so it shows what the database holds.
    refresh();
}

void DoNotCallDialog::importButtonClick() {
    core::FileRequest request;
    request.filter = texts::kImportFileFilter;
    const auto path = core::ui().chooseOpenFile(request);
    // A cancelled file chooser returns nothing and the import does not start.
    if (!path) return;
    import::DoNotCallImport result;
    try {
        // Two failure paths: a database error is thrown, while a file problem comes back as
        // result.error and is shown without a refresh.
        result = import::importDoNotCallNumbers(conn_, QString::fromStdString(*path), core::wallClockNow().toUTC());
    } catch (const contacts::DatabaseError& e) {
        showFailure(e);
        return;
    }
    if (!result.error.isEmpty()) {
        core::ui().showMessage(result.error.toStdString());
        return;
    }
    // The three counts fill the message in this order: numbers added, numbers already listed, rows
    // without a number.
    core::ui().showMessage(QString::fromUtf8(texts::kDoNotCallImportDone)
                               .arg(result.added)
                               .arg(result.alreadyListed)
                               .arg(result.rowsWithoutNumber)
                               .toStdString());
    refresh();
}

}  // namespace rvx::app
