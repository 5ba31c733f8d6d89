/*
 * Keeps one CallRecord per attempt, built from CallEvents. A Dialled event appends a row stamped
 * by the clock. Later events find that row by its id and set the answer time, the digits, the end
 * time and the outcome. finish closes rows still undecided as stopped, and finishedRows leaves out
 * undecided ones. csvOf renders the header and one line per row, and saveRows writes that text
 * through replaceFileWith.
 */
#include "call_report.h"

#include "foundation/safefile/safe_file.h"

#include <cstring>
#include <string_view>

namespace rvx::app {

namespace {

constexpr const char* kTimeFormat = "yyyy-MM-dd HH:mm:ss";
constexpr std::string_view kRowEnd = "\r\n";

// One CSV field: quoted (quotes doubled) when it holds a comma, a quote or a line break.
void appendField(std::string& out, const std::string& field) {
    // A field with none of these characters is written as it is.
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    // Example: say "hi", bye becomes "say ""hi"", bye".
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// An invalid time, such as the answer time of an unanswered call, gives an empty field.
std::string timeText(const QDateTime& t) { return t.isValid() ? t.toString(kTimeFormat).toStdString() : std::string(); }

}  // namespace

CallReport::CallReport(Clock now) : now_(std::move(now)) {}

CallRecord* CallReport::find(std::uint64_t call) {
    // The attempt is almost always the latest one.
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
        if (it->call == call) return &*it;
    }
    return nullptr;
}

void CallReport::record(const CallEvent& e) {
    if (e.kind == CallEvent::Kind::Dialled) {
        rows_.push_back(CallRecord{.call = e.call,
                                   .number = e.number,
                                   .group = e.group,
                                   .attempt = e.attempt,
                                   .dialled = now_(),
                                   .answered = {},
                                   .ended = {},
                                   .outcome = CallOutcome::Undecided,
                                   .digits = {},
                                   .line = e.line});
        return;
    }
    CallRecord* r = find(e.call);
    // Events for a row no longer in the list are ignored.
    if (!r) return;  // dialled before the report was cleared
    switch (e.kind) {
        case CallEvent::Kind::Answered: r->answered = now_(); break;
        case CallEvent::Kind::Digit: r->digits += e.digit; break;
        case CallEvent::Kind::Ended:
            r->ended = now_();
            r->outcome = e.outcome;
            break;
        // Dialled returned above; this case keeps the switch complete.
        case CallEvent::Kind::Dialled: break;
    }
}

void CallReport::finish() {
    for (CallRecord& r : rows_) {
        // Rows already ended keep their own end time and outcome.
        if (r.outcome != CallOutcome::Undecided) continue;
        r.ended = now_();
        r.outcome = CallOutcome::Stopped;
    }
}

void CallReport::clear() { rows_.clear(); }

std::vector<CallRecord> CallReport::finishedRows() const {
    std::vector<CallRecord> out;
    for (const CallRecord& r : rows_) {
        if (r.outcome != CallOutcome::Undecided) out.push_back(r);
    }
    return out;
}

std::string CallReport::csvOf(const std::vector<CallRecord>& rows) {
    std::string out = "number,group,attempt,dialled,answered,ended,outcome,digits,line";
    out += kRowEnd;
    for (const CallRecord& r : rows) {
        // Order matches the header above; Undecided would give an empty outcome, but finishedRows
        // already leaves those rows out.
        const std::string fields[] = {r.number.toStdString(), r.group.toStdString(), std::to_string(r.attempt),
                                      timeText(r.dialled),    timeText(r.answered),  timeText(r.ended),
                                      outcomeName(r.outcome), r.digits,              r.line.toStdString()};
        // Commas go between fields only, with none after the last.
        bool first = true;
        for (const std::string& f : fields) {
            if (!first) out += ',';
            first = false;
            appendField(out, f);
        }
        out += kRowEnd;
    }
    return out;
}

std::string CallReport::saveRows(const std::string& path, const std::vector<CallRecord>& rows) {
    if (const int error = safefile::replaceFileWith(path, csvOf(rows), "calls"); error != 0) {
        // A nonzero result is turned into text with std::strerror.
        return "Cannot write " + path + ": " + std::strerror(error);
    }
    // An empty string means the file was written.
    return {};
}

}  // namespace rvx::app
