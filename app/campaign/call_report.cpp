#include "call_report.h"

#include "app/statuslog/log_lines.h"
#include "foundation/safefile/safe_file.h"

#include <cstring>
#include <string_view>

namespace rvx::app {

namespace lines = statuslog::lines;

namespace {

constexpr const char* kTimeFormat = "yyyy-MM-dd HH:mm:ss";
constexpr std::string_view kRowEnd = "\r\n";

// The rest of `line` after `prefix`, when it starts with it.
bool takePrefix(const std::string& line, const char* prefix, QString& rest) {
    const std::string_view p(prefix);
    if (line.compare(0, p.size(), p) != 0) return false;
    rest = QString::fromUtf8(line.data() + p.size(), static_cast<qsizetype>(line.size() - p.size()));
    return true;
}

// One CSV field: quoted (quotes doubled) when it holds a comma, a quote or a line break.
void appendField(std::string& out, const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::string timeText(const QDateTime& t) { return t.isValid() ? t.toString(kTimeFormat).toStdString() : std::string(); }

}  // namespace

const char* outcomeName(CallOutcome outcome) {
    switch (outcome) {
        case CallOutcome::Undecided: return "";
        case CallOutcome::Busy: return "busy";
        case CallOutcome::NoAnswer: return "no-answer";
        case CallOutcome::Refused: return "refused";
        case CallOutcome::HeardMain: return "heard-main";
        case CallOutcome::FarEndHungUp: return "far-end-hung-up";
        case CallOutcome::Unreachable: return "unreachable";
        case CallOutcome::DialFailed: return "dial-failed";
        case CallOutcome::PlayFailed: return "play-failed";
        case CallOutcome::Stopped: return "stopped";
    }
    return "";
}

CallReport::CallReport(Clock now) : now_(std::move(now)) {}

CallRecord* CallReport::open() { return open_ ? &rows_.back() : nullptr; }

void CallReport::decide(CallOutcome outcome) {
    // The first thing that settles a call is how it ended: a hang-up that follows a refusal
    // or the end of the main message does not change it.
    if (CallRecord* r = open(); r && r->outcome == CallOutcome::Undecided) r->outcome = outcome;
}

void CallReport::close() {
    CallRecord* r = open();
    if (!r) return;
    r->ended = now_();
    // A call that went down without anything settling it first.
    if (stopping_) decide(CallOutcome::Stopped);
    else if (r->answered.isValid()) decide(CallOutcome::FarEndHungUp);
    else if (ringing_) decide(CallOutcome::NoAnswer);
    else decide(CallOutcome::Unreachable);
    open_ = false;
}

void CallReport::logLine(const std::string& line) {
    QString rest;
    if (line.starts_with(lines::kRunHeaderDate)) {
        finish();
        group_.clear();
        retryNext_ = false;
        stopping_ = false;
    } else if (line == lines::kOneNumberRun) {
        group_.clear();
    } else if (takePrefix(line, lines::kOneGroupRunPrefix, rest) || takePrefix(line, lines::kAllGroupsGroupPrefix, rest)) {
        group_ = rest;
    } else if (line == lines::kRetry) {
        retryNext_ = true;
    } else if (takePrefix(line, lines::kNumberPrefix, rest)) {
        // The engine logs the number right after it asked the line to dial it.
        close();
        rows_.push_back(CallRecord{.number = rest,
                                   .group = group_,
                                   .attempt = retryNext_ ? 2 : 1,
                                   .dialled = now_(),
                                   .answered = {},
                                   .ended = {},
                                   .outcome = CallOutcome::Undecided,
                                   .digits = {},
                                   .line = line_});
        open_ = true;
        retryNext_ = false;
        ringing_ = false;
        mainRequested_ = false;
    } else if (line == lines::kDialFailed) {
        // No call exists, so no disconnection will follow.
        decide(CallOutcome::DialFailed);
        close();
    } else if (line == lines::kNoReply) {
        decide(CallOutcome::NoAnswer);
    } else if (line == lines::kMessageRefused) {
        decide(CallOutcome::Refused);
    } else if (line == lines::kMessageRequested) {
        mainRequested_ = true;
    } else if (line == lines::kPlaybackEnded) {
        if (mainRequested_) decide(CallOutcome::HeardMain);
    } else if (line == lines::kStartMessageFailed || line == lines::kPlaybackFailed) {
        decide(CallOutcome::PlayFailed);
    } else if (line == lines::kRunFinished) {
        finish();
    }
}

void CallReport::callState(TCallState state) {
    CallRecord* r = open();
    if (!r) return;
    switch (state) {
        case csRingBack: ringing_ = true; break;
        case csConnected:
            if (!r->answered.isValid()) r->answered = now_();
            break;
        case csBusy: decide(CallOutcome::Busy); break;
        case csRemotePartyDisconnected:
            decide(r->answered.isValid() ? CallOutcome::FarEndHungUp
                   : ringing_            ? CallOutcome::NoAnswer
                                         : CallOutcome::Unreachable);
            break;
        case csDisconnected: close(); break;
        default: break;
    }
}

void CallReport::digit(char d) {
    if (CallRecord* r = open()) r->digits += d;
}

void CallReport::stopped() { stopping_ = true; }

void CallReport::finish() {
    if (open_) stopping_ = true;  // the run ended with this call still up
    close();
}

void CallReport::clear() {
    rows_.clear();
    open_ = false;
}

std::vector<CallRecord> CallReport::finishedRows() const {
    std::vector<CallRecord> out(rows_.begin(), rows_.end() - (open_ ? 1 : 0));
    return out;
}

std::string CallReport::csvOf(const std::vector<CallRecord>& rows) {
    std::string out = "number,group,attempt,dialled,answered,ended,outcome,digits,line";
    out += kRowEnd;
    for (const CallRecord& r : rows) {
        const std::string fields[] = {r.number.toStdString(), r.group.toStdString(), std::to_string(r.attempt),
                                      timeText(r.dialled),    timeText(r.answered),  timeText(r.ended),
                                      outcomeName(r.outcome), r.digits,              r.line.toStdString()};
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
        return "Cannot write " + path + ": " + std::strerror(error);
    }
    return {};
}

}  // namespace rvx::app
