// What the calling run needs from the window it runs under: the fields and settings it
// reads, the progress and lock state it shows, the log and the message boxes. The main
// window implements it; an unattended runner or a test can implement it without widgets.
#pragma once

#include "app/campaign/run_policy.h"
#include "app/contacts/database.h"

#include <QString>

#include <string>

namespace rvx::app {

// Which kind of run the mode buttons ask for.
enum class RunMode { OneNumber, OneGroup, AllGroups };

// The operations page's fields as the run reads them, at the moment it reads them.
struct RunFields {
    QString startMessage;  // Edit9: full path of the start message, or empty
    QString mainMessage;   // Edit8: full path of the main message, or empty
    QString number;        // shomare: the number for a one-number run
    RunMode mode = RunMode::OneNumber;
    QString groupName;     // the group the group list shows; empty when none is chosen
    bool filterOn = false;                                          // CheckBox1
    contacts::DateColumn filterColumn = contacts::DateColumn::Instalment;  // RadioButton4..7
    QString month;         // Edit10
    QString day;           // Edit11
};

// The pre-call settings, read live when they are needed.
struct RunSettings {
    bool retryOnce = true;
    bool shutDownAfterRun = false;
    int startMessagePlays = 4;
    // Retries and calling hours; the defaults change nothing.
    RunPolicy policy;
};

// The progress labels b1, b2, b3 and the bar Gauge1.
struct RunProgress {
    QString b1;
    QString b2;
    QString b3;
    int gaugeMax = 100;
    int gaugePos = 0;
};

// Today's date and the clock as the status strip shows them: day, month, year, "hh:mm".
struct RunClock {
    QString e1;
    QString e2;
    QString e3;
    QString saat;
};

class RunWindow {
public:
    virtual ~RunWindow() = default;

    virtual void log(const std::string& line) = 0;
    // A modal message box; returns once the operator has closed it.
    virtual void showMessage(const std::string& text) = 0;

    virtual RunFields fields() const = 0;
    // The run pads a one-character month or day with a leading "0" and writes it back.
    virtual void setFilterDate(const QString& month, const QString& day) = 0;
    virtual RunSettings settings() const = 0;
    virtual RunClock clock() const = 0;

    virtual void setProgress(const RunProgress& progress) = 0;
    // Locked: the pages cannot change, the stop button shows and the start button is off.
    virtual void setLocked(bool locked) = 0;
    // The activity indicator.
    virtual void setIndicator(bool on) = 0;
    // Enables the six record, stop and play buttons of the two messages.
    virtual void enableMessageButtons() = 0;
    // Ends the program after the shutdown command was started.
    virtual void closeWindow() = 0;
};

}  // namespace rvx::app
