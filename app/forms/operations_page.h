// The operations page: message files, run mode and date filter, run buttons, progress,
// and the status log with its clear, save and load buttons.
#pragma once

#include "ui_operations_page.h"

#include <QWidget>

#include <string>
#include <vector>

namespace rvx::app {

class OperationsPage : public QWidget {
    Q_OBJECT
public:
    explicit OperationsPage(QWidget* parent = nullptr);

    // ---- status log (Memo1): lines are only ever appended ----
    void appendLog(const std::string& line);
    std::vector<std::string> logLines() const;
    void setLogLines(const std::vector<std::string>& lines);

    void SpeedButton3Click();  // clear
    void SpeedButton4Click();  // save to a chosen file
    void SpeedButton5Click();  // load a saved file

    // Writes the log to `path` in the log file format; on failure tells the operator which
    // file and why, and returns false. The memo is never changed.
    bool saveLogTo(const std::string& path);

    // A run is active exactly while the run's stop button is shown.
    bool runActive() const { return !ui.BitBtn7->isHidden(); }

    Ui::OperationsPage ui;

private:
    // Empty memo vs. a memo holding one empty line: the document cannot tell them apart,
    // so the line count is kept beside it.
    int lineCount_ = 0;
};

}  // namespace rvx::app
