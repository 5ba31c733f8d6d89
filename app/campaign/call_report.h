// The per-call report of calling runs: one row per call attempt (the retry of a member is a
// second row), with its times, how it ended and the digits the called party pressed.
//
// It is written from the engine's call events (call_attempt.h) as they happen: the owner
// of a run (the main window, rovanix-run) hands every event to record(). Rows stay in the
// order the attempts were dialled, however their events interleave (a run over several
// lines has several attempts open at once).
//
// The file is CSV (RFC 4180): a header row, fields separated by commas, rows ended by
// CR LF, a field holding a comma, a quote or a line break quoted with its quotes doubled;
// UTF-8 without byte-order mark.
#pragma once

#include "app/campaign/call_attempt.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rvx::app {

struct CallRecord {
    std::uint64_t call = 0;  // the attempt's events carry this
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

    // One event of the engine, as it happens.
    void record(const CallEvent& event);
    // Ends every attempt still open as stopped (the program ends with a call up).
    void finish();

    const std::vector<CallRecord>& rows() const { return rows_; }
    // The rows of the attempts that have ended, in the order they were dialled.
    std::vector<CallRecord> finishedRows() const;
    void clear();

    // The CSV image of the finished rows.
    std::string csv() const { return csvOf(finishedRows()); }
    // Writes csv() to `path`, replacing the file only once the new one is complete. Empty
    // on success, else a message naming the file and the reason.
    std::string save(const std::string& path) const { return saveRows(path, finishedRows()); }
    static std::string csvOf(const std::vector<CallRecord>& rows);
    static std::string saveRows(const std::string& path, const std::vector<CallRecord>& rows);

private:
    CallRecord* find(std::uint64_t call);

    Clock now_;
    std::vector<CallRecord> rows_;
};

}  // namespace rvx::app
