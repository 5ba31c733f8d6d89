// The per-call report of a calling run: one row per call attempt (the retry of a member is a
// second row), with its times, how it ended and the digits the called party pressed.
//
// It watches a run from outside the engine: every status-log line the run writes, the call
// states of the line and the digits it detects. The owner of the run (the main window,
// rovanix-run) passes them on as they happen: call states and digits before it hands
// them to the engine, log lines as the engine writes them. So the report says exactly
// what the log says, whoever runs the engine.
//
// The file is CSV (RFC 4180): a header row, fields separated by commas, rows ended by
// CR LF, a field holding a comma, a quote or a line break quoted with its quotes doubled;
// UTF-8 without byte-order mark.
#pragma once

#include "phone/kdphone.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace rvx::app {

// How one call attempt ended, as the report names it.
enum class CallOutcome {
    Undecided,      // still in progress (never written)
    Busy,           // "busy"
    NoAnswer,       // "no-answer": rang out, or answered without a digit
    Refused,        // "refused": the party pressed 2
    HeardMain,      // "heard-main": the party pressed 1 and the main message played to its end
    FarEndHungUp,   // "far-end-hung-up": the party hung up after answering
    Unreachable,    // "unreachable": the line could not reach the number
    DialFailed,     // "dial-failed": the dial request was refused
    PlayFailed,     // "play-failed": a message could not be played on the line
    Stopped,        // "stopped": the run was stopped while the call was up
};

const char* outcomeName(CallOutcome outcome);

struct CallRecord {
    QString number;
    QString group;  // empty for a one-number run
    int attempt = 1;  // 2 for the retry
    QDateTime dialled;
    QDateTime answered;  // invalid when the call was not answered
    QDateTime ended;
    CallOutcome outcome = CallOutcome::Undecided;
    std::string digits;  // every key the party pressed, in order
    QString line;        // the line the call was made on
};

class CallReport {
public:
    using Clock = std::function<QDateTime()>;
    explicit CallReport(Clock now = &QDateTime::currentDateTime);

    // Every status-log line of the run, as it is logged (UTF-8).
    void logLine(const std::string& line);
    // A call state of the line, before the engine handles it.
    void callState(TCallState state);
    // A digit the line detected, before the engine handles it.
    void digit(char digit);
    // The run was stopped: a call still undecided ends as stopped once it is down.
    void stopped();
    // Ends the open attempt, if any (the run is over).
    void finish();

    const std::vector<CallRecord>& rows() const { return rows_; }
    // The rows of the attempts that have ended, in the order they were dialled.
    std::vector<CallRecord> finishedRows() const;
    void clear();

    // Names the line of the rows from now on.
    void setLine(const QString& line) { line_ = line; }

    // The CSV image of the finished rows.
    std::string csv() const { return csvOf(finishedRows()); }
    // Writes csv() to `path`, replacing the file only once the new one is complete. Empty
    // on success, else a message naming the file and the reason.
    std::string save(const std::string& path) const { return saveRows(path, finishedRows()); }
    static std::string csvOf(const std::vector<CallRecord>& rows);
    static std::string saveRows(const std::string& path, const std::vector<CallRecord>& rows);

private:
    CallRecord* open();
    void decide(CallOutcome outcome);
    void close();

    Clock now_;
    std::vector<CallRecord> rows_;
    bool open_ = false;
    QString group_;
    QString line_;
    bool retryNext_ = false;
    bool ringing_ = false;
    bool mainRequested_ = false;
    bool stopping_ = false;
};

}  // namespace rvx::app
