/*
 * Sets up the operations page's buttons, boxes and per-line rows, and keeps its status log memo
 * together with a line count that every append, clear, save and load goes through. appendLog sets
 * the memo's whole text for the first line and appends after that; logLines reads the document's
 * blocks back only when the count is above zero. Save and load go through a chosen file, refuse
 * the open database file, and report any failure in a message box naming the file. A successful
 * load replaces the whole memo through setLogLines.
 */
#include "operations_page.h"

#include "app/contacts/database_files.h"
#include "app/forms/key_filter.h"
#include "app/forms/rtl_text.h"
#include "app/texts/import_texts.h"
#include "app/texts/texts.h"
#include "app/statuslog/status_log_file.h"
#include "foundation/core/ui_services.h"

#include <QHeaderView>
#include <QIcon>
#include <QTextBlock>

namespace rvx::app {

namespace {

// Pictures come from the resource folder by name, e.g. "stop" loads :/images/buttons/stop.png.
void setIcon(QAbstractButton* b, const char* name) {
    b->setIcon(QIcon(QStringLiteral(":/images/buttons/%1.png").arg(QLatin1String(name))));
}

}  // namespace

OperationsPage::OperationsPage(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    setRightToLeftText(ui.Memo1);
    for (QLineEdit* box : {ui.Edit8, ui.Edit9}) setPathBox(box);
    // The per-line rows, below both boxes, fit the page's width: number, state and seconds
    // take what they need, the line's name the rest (shortened in its middle if need be).
    QHeaderView* header = ui.LineRows->horizontalHeader();
    // Every column first sizes to its contents; column 0 is then set to stretch, so it takes
    // whatever width is left over.
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    // The number to dial and the filter date are Latin digits, however they were typed.
    for (QLineEdit* box : {ui.shomare, ui.Edit10, ui.Edit11}) box->setValidator(latinDigitsValidator(box, false));
    for (auto* b : {ui.BitBtn9, ui.BitBtn14}) setIcon(b, "record");
    for (auto* b : {ui.BitBtn10, ui.BitBtn13}) setIcon(b, "stop");
    for (auto* b : {ui.BitBtn11, ui.BitBtn12}) setIcon(b, "play");
    for (auto* b : {ui.SpeakButton1, ui.SpeakButton2}) setIcon(b, "speak");
    setIcon(ui.SpeedButton2, "line");
    setIcon(ui.SpeedButton31, "settings");
    setIcon(ui.DoNotCallButton, "lock");
    setIcon(ui.SpeedButton1, "help");
    setIcon(ui.SpeedButton3, "clear");
    setIcon(ui.SpeedButton4, "save");
    setIcon(ui.SpeedButton5, "open");
    setIcon(ui.BitBtn6, "run");
    setIcon(ui.BitBtn7, "stop");
    setIcon(ui.BitBtn8, "stop");
    connect(ui.SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    connect(ui.SpeedButton4, &QToolButton::clicked, this, [this] { SpeedButton4Click(); });
    connect(ui.SpeedButton5, &QToolButton::clicked, this, [this] { SpeedButton5Click(); });
}

void OperationsPage::appendLog(const std::string& line) {
    const QString text = QString::fromStdString(line);
    // A count of zero means the memo holds nothing, so the line becomes its whole text; each later
    // line is appended after it.
    if (lineCount_ == 0) {
        ui.Memo1->setPlainText(text);
    } else {
        ui.Memo1->appendPlainText(text);
    }
    ++lineCount_;
}

std::vector<std::string> OperationsPage::logLines() const {
    std::vector<std::string> lines;
    // An empty document still has one valid empty block, so without this check an empty log would
    // come back as one empty string instead of no lines.
    if (lineCount_ == 0) return lines;
    for (QTextBlock b = ui.Memo1->document()->begin(); b.isValid(); b = b.next()) {
        lines.push_back(b.text().toStdString());
    }
    return lines;
}

void OperationsPage::setLogLines(const std::vector<std::string>& lines) {
    // The count is reset with the memo, so the first given line goes through appendLog's set-text
    // branch; an empty vector leaves the log empty.
    ui.Memo1->clear();
    lineCount_ = 0;
    for (const auto& l : lines) appendLog(l);
}

// Clearing is setting an empty list of lines.
void OperationsPage::SpeedButton3Click() { setLogLines({}); }

bool OperationsPage::saveLogTo(const std::string& path) {
    // Written over, the database would be lost under its connection.
    if (contacts::isOpenDatabaseFile(QString::fromStdString(path))) {
        core::ui().showMessage(std::string(texts::kLogSaveFailed) + "\n" + path + "\n" + texts::kDatabaseFileChosen);
        return false;
    }
    // The lines are taken through logLines, so an empty log passes an empty list.
    const auto r = statuslog::saveLog(path, logLines());
    if (!r.ok) {
        core::ui().showMessage(std::string(texts::kLogSaveFailed) + "\n" + path + "\n" + r.error);
        return false;
    }
    return true;
}

void OperationsPage::SpeedButton4Click() {
    core::FileRequest request;
    request.filter = texts::kLogFilter;
    request.defaultExt = "txt";
    // Cancelling the chooser saves nothing; the result of saveLogTo is not used here.
    if (const auto path = core::ui().chooseSaveFile(request)) saveLogTo(*path);
}

void OperationsPage::SpeedButton5Click() {
    core::FileRequest request;
    request.filter = texts::kLogFilter;
    const auto path = core::ui().chooseOpenFile(request);
    if (!path) return;
    // Read here, its close would drop the connection's locks on the file.
    if (contacts::isOpenDatabaseFile(QString::fromStdString(*path))) {
        core::ui().showMessage(std::string(texts::kLogLoadFailed) + "\n" + *path + "\n" + texts::kDatabaseFileChosen);
        return;
    }
    // Only a successful load replaces the memo; on any failure its lines stay as they were.
    const auto r = statuslog::loadLog(*path);
    if (!r.ok) {
        core::ui().showMessage(std::string(texts::kLogLoadFailed) + "\n" + *path + "\n" + r.error);
        return;
    }
    setLogLines(r.lines);
}

}  // namespace rvx::app
