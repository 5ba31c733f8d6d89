// linetest: try a telephone line from the command line.
//
//   linetest --list
//   linetest --line ID --dial NUMBER [--hangup-on-digit] [--timeout SECONDS] [--play FILE]
//   linetest --line ID --wait-call SECONDS
//
// The first form lists the line devices. The second activates one line, dials, prints every
// event as it arrives and ends when the line reports the call disconnected. The third waits
// for an incoming call and prints who calls, without answering.
#include "phone/kdphone.h"
#include "voice/doreroz.h"

#include "foundation/core/scheduler.h"
#include "foundation/tapi/providers/line_types.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using namespace rvx;

// The exit statuses listed in kUsage. Run and WaitForCall return all of them except kExitUsage,
// which only main returns for bad arguments.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitLine = 2;
constexpr int kExitDial = 3;
constexpr int kExitCallError = 4;
constexpr int kExitNoEnd = 5;
constexpr int kExitLineLost = 6;
constexpr int kExitNoCall = 7;

// Printed to stdout for --help, and to stderr after the problem text when the arguments are
// refused.
const char* const kUsage =
    "usage: linetest --list\n"
    "       linetest --line ID --dial NUMBER [--hangup-on-digit] [--timeout SECONDS] [--play FILE]\n"
    "       linetest --line ID --wait-call SECONDS\n"
    "\n"
    "  --list             one line per line device: id, name, capability bits, WavePlayID, WaveRecID\n"
    "  --line ID          the line device to activate (0 is the first line)\n"
    "  --dial NUMBER      the number to call\n"
    "  --hangup-on-digit  hang up when the called party presses the first key\n"
    "  --timeout SECONDS  hang up after this many seconds (default 60)\n"
    "  --play FILE        play a wave file on the line when the call connects\n"
    "  --wait-call SECONDS  wait this long for an incoming call and print the caller's\n"
    "                     number and name; the call is not answered\n"
    "\n"
    "Exit status: 0 the call ended normally (or a call came), 1 bad arguments, 2 the line\n"
    "could not be activated, 3 the number could not be dialled, 4 the line reported an\n"
    "error, 5 the line did not report the end of the call, 6 the line went away (the modem\n"
    "was unplugged or stopped answering), 7 no call came.\n";

struct Options {
    bool list = false;
    std::optional<int> line;
    std::string number;
    bool hangupOnDigit = false;
    int timeoutSeconds = 60;
    std::string playFile;
    int waitCallSeconds = 0;  // > 0: wait for an incoming call instead of dialling
};

std::string Utf8(const std::wstring& w) { return QString::fromStdWString(w).toStdString(); }

// The whole string must be a decimal number within [min, max]. An empty string, trailing
// characters (for example "12x", where end stops at 'x') or a value out of range return false and
// leave out unchanged.
bool ParseInt(const char* s, int min, int max, int& out) {
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (!*s || *end || v < min || v > max) return false;
    out = static_cast<int>(v);
    return true;
}

// Returns an error message, or empty when the arguments are fine.
std::string Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument as this option's value and advances i, so the loop does not
        // read it again as an option. It returns null when the option is the last argument.
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)what;
            return argv[++i];
        };
        if (a == "--list") {
            o.list = true;
        } else if (a == "--line") {
            const char* v = value("ID");
            int id = 0;
            if (!v || !ParseInt(v, 0, 1 << 30, id)) return "--line needs a line device id (a number from 0)";
            o.line = id;
        } else if (a == "--dial") {
            const char* v = value("NUMBER");
            if (!v || !*v) return "--dial needs a number";
            o.number = v;
        } else if (a == "--hangup-on-digit") {
            o.hangupOnDigit = true;
        } else if (a == "--timeout") {
            const char* v = value("SECONDS");
            if (!v || !ParseInt(v, 1, 86400, o.timeoutSeconds)) return "--timeout needs a number of seconds (1 to 86400)";
        } else if (a == "--play") {
            const char* v = value("FILE");
            if (!v || !*v) return "--play needs a wave file";
            o.playFile = v;
        } else if (a == "--wait-call") {
            const char* v = value("SECONDS");
            if (!v || !ParseInt(v, 1, 86400, o.waitCallSeconds))
                return "--wait-call needs a number of seconds (1 to 86400)";
        } else if (a == "--help" || a == "-h") {
            // "help" is a marker that main checks before treating the result as an error message.
            return "help";
        } else {
            return "unknown argument: " + a;
        }
    }
    // The combinations are checked only after every argument is read, so their order on the line
    // does not matter. With --list, neither --line nor --dial may be given.
    if (o.list) {
        if (o.line || !o.number.empty()) return "--list goes alone";
        return {};
    }
    if (!o.line) return "--line is missing";
    // Waiting for a call refuses --dial, --hangup-on-digit and --play. --timeout is not checked
    // here because WaitForCall uses only waitCallSeconds.
    if (o.waitCallSeconds > 0) {
        if (!o.number.empty() || o.hangupOnDigit || !o.playFile.empty()) return "--wait-call goes without --dial";
        return {};
    }
    if (o.number.empty()) return "--dial is missing";
    return {};
}

// Formats a component error as "code: text", for example "42: " followed by the phone's own text
// for 42.
std::string ErrorWithText(const KDPhone& phone, int number) {
    return std::to_string(number) + ": " + phone.GetErrorText(number);
}

// For each line: its name (or the error in parentheses), its caps, and its wave device IDs, which
// are read by activating the line for a moment. Errors are appended to that line's row, and the
// status is kExitOk even then.
int List(KDPhone& phone) {
    const int lines = phone.NumberOfLines();
    if (lines == 0) {
        std::printf("no line devices\n");
        return kExitOk;
    }
    for (int id = 0; id < lines; ++id) {
        std::wstring name;
        if (const int r = phone.GetLineName(id, name); r != 0) name = L"(" + QString::fromStdString(ErrorWithText(phone, r)).toStdWString() + L")";
        std::uint32_t caps = 0;
        const int capsResult = phone.GetLineCaps(id, caps);
        // The line's own wave devices are known once it is the component's line.
        const int active = phone.LineActive(id, true);
        // -2 stands in for both wave IDs when activation failed, so they are not read from a line
        // that is not active.
        std::printf("%d\t%s\tcaps 0x%05X\tWavePlayID %d\tWaveRecID %d", id, Utf8(name).c_str(), caps,
                    active == 0 ? phone.WavePlayID() : -2, active == 0 ? phone.WaveRecID() : -2);
        if (capsResult != 0) std::printf("\tcaps error %s", ErrorWithText(phone, capsResult).c_str());
        if (active != 0) std::printf("\tactivation error %s", ErrorWithText(phone, active).c_str());
        std::printf("\n");
        // Each line is deactivated before the next id is tried, whether or not its activation
        // succeeded.
        phone.LineActive(id, false);
    }
    return kExitOk;
}

// Drives one run on one line. Hook installs handlers that set the shared flags (call_, ended_,
// lineLost_, callerKnown_) and collect errors_. Run and WaitForCall then let the scheduler run
// until those flags say the run is over.
class CallRun {
public:
    CallRun(KDPhone& phone, DOReroz& voice, const Options& o) : phone_(phone), voice_(voice), o_(o) {}

    int Run() {
        auto& clock = core::Scheduler::instance();
        start_ = clock.now();
        // The handlers are installed before the line is activated, so events that arrive during
        // activation already set the flags.
        Hook();
        if (const int r = phone_.LineActive(*o_.line, true); r != 0) {
            std::fprintf(stderr, "linetest: line %d could not be activated: error %s\n", *o_.line,
                         ErrorWithText(phone_, r).c_str());
            return kExitLine;
        }
        if (o_.waitCallSeconds > 0) return WaitForCall();
        if (const int r = phone_.DialNumber(o_.number, 0); r != 0) {
            std::fprintf(stderr, "linetest: %s could not be dialled: error %s\n", o_.number.c_str(),
                         ErrorWithText(phone_, r).c_str());
            return kExitDial;
        }
        const auto timeout = core::seconds(o_.timeoutSeconds);
        // Everything that ends the call arrives as an event: the loop sleeps in between
        // instead of waking a hundred times a second.
        if (!clock.runRealUntil([this] { return ended_ || lineLost_; }, timeout, core::Duration::zero())) {
            // runRealUntil returned false: within the timeout, counted from after the dial,
            // neither the end of the call nor the loss of the line was reported.
            Print("time-out after " + std::to_string(o_.timeoutSeconds) + " s: hanging up");
            HangUp();
            // The drop has its own deadline on the component; give the line that long.
            clock.runRealUntil([this] { return ended_; }, core::ms(phone_.TimeOut() + 2000));
        }
        // A lost line is not deactivated here, since it has already closed itself. The lost case
        // is checked before ended_ because no end of the call will follow it.
        if (lineLost_) return LineLost();
        phone_.LineActive(*o_.line, false);
        // Reached when even the wait after hanging up saw no end of the call. The line has already
        // been deactivated.
        if (!ended_) {
            std::fprintf(stderr, "linetest: the line did not report the end of the call\n");
            return kExitNoEnd;
        }
        // A call that ended but reported any error through Error exits with 4, not 0.
        if (!errors_.empty()) {
            std::fprintf(stderr, "linetest: the call ended with an error: %s\n", errors_.c_str());
            return kExitCallError;
        }
        Print("call ended normally");
        return kExitOk;
    }

private:
    // Waits for an incoming call; ends when its caller is known or it stops ringing.
    int WaitForCall() {
        Print("waiting " + std::to_string(o_.waitCallSeconds) + " s for a call");
        auto& clock = core::Scheduler::instance();
        // call_ becomes nonzero on the first call-state event, which for an incoming call is its
        // offer or ring.
        const bool came = clock.runRealUntil([this] { return call_ != 0 || lineLost_; }, core::seconds(o_.waitCallSeconds));
        if (lineLost_) return LineLost();
        // The wait ran out with no call. The line is deactivated here because it is still open.
        if (!came) {
            phone_.LineActive(*o_.line, false);
            std::fprintf(stderr, "linetest: no call came within %d s\n", o_.waitCallSeconds);
            return kExitNoCall;
        }
        // The caller's number comes between the first and the second ring; a caller who
        // hangs up first, or a line that has no caller ID, ends the wait as well.
        clock.runRealUntil([this] { return callerKnown_ || ended_ || lineLost_; }, core::seconds(15));
        if (lineLost_) return LineLost();
        // Exit 0 whenever a call came, even if its caller stayed unknown after the 15-second wait.
        Print(callerKnown_ ? "call from " + caller_ : std::string("call from an unknown caller"));
        phone_.LineActive(*o_.line, false);
        return kExitOk;
    }

    // The wording depends on call_: whether any call event had been seen before the line went
    // away.
    int LineLost() {
        std::fprintf(stderr, "linetest: the line went away%s (its message above says why)\n",
                     call_ != 0 ? " during the call" : "");
        return kExitLineLost;
    }

    void Print(const std::string& line) {
        // Seconds since Run began, printed in a 7-wide field with two decimals; for example, 3.5 s
        // prints as "   3.50".
        const double t = std::chrono::duration<double>(core::Scheduler::instance().now() - start_).count();
        std::printf("%7.2f %s\n", t, line.c_str());
        std::fflush(stdout);
    }

    // Errors accumulate in order, joined by "; ", for example "a; b". Run reports them all once
    // the call ends.
    void Error(const std::string& what) {
        if (!errors_.empty()) errors_ += "; ";
        errors_ += what;
    }

    void HangUp() {
        if (voice_.PlayingState() != psIdle) voice_.PlayStop();
        // Playback is stopped before the drop. Apart from 0, result 161 is not reported; any other
        // result is printed and counted as an error of the call.
        if (const int r = phone_.Hangup(); r != 0 && r != 161) {
            Print("Hangup error " + ErrorWithText(phone_, r));
            Error("Hangup error " + ErrorWithText(phone_, r));
        }
    }

    void Hook() {
        // Prints every line state with its parameter. It also sets lineLost_ or ended_ in the two
        // cases that end the run without a call end.
        phone_.OnLineState = [this](TComponent*, TLineState s, int p) {
            std::string line = std::string(LineStateName(s)) + " " + std::to_string(p);
            // Deactivated by the telephony service, not by us: the line closed itself (its
            // modem went away). No end of the call will follow.
            if (s == lsDeactivated && p == 0) lineLost_ = true;
            // For lsError, the parameter is replaced by its error text and the error is recorded.
            if (s == lsError) {
                line = std::string(LineStateName(s)) + " " + ErrorWithText(phone_, p);
                Error(line);
                // The call request itself failed: there is no call whose end to wait for.
                if (call_ == 0) ended_ = true;
            }
            Print(line);
        };
        phone_.OnCallState = [this](TComponent*, TCallState s, int p1, int, int call) {
            // call_ keeps the handle of the first call any event reports. Events of other calls
            // are printed but do not end the run.
            if (call_ == 0) call_ = call;
            std::string line = CallStateName(s);
            if (s == csError) {
                line += " " + ErrorWithText(phone_, p1);
                Error(line);
            } else if (s == csRing) {
                line += " " + std::to_string(p1);
            }
            Print(line);
            // Playback starts on every csConnected, but only when --play was given.
            if (s == csConnected && !o_.playFile.empty()) Play();
            // Only a disconnect of the call being followed sets ended_.
            if ((s == csDisconnected || s == csOfferedCallDropped) && call == call_) ended_ = true;
        };
        // Playback is stopped before the line drops the call, whoever ends it.
        phone_.OnBeforeDisconnect = [this](TComponent*, int) {
            Print("OnBeforeDisconnect");
            if (voice_.PlayingState() != psIdle) voice_.PlayStop();
        };
        phone_.OnDigitDetected = [this](TComponent*, char digit, int) {
            Print(std::string("digit ") + digit);
            // hungUpOnDigit_ makes only the first key hang up; later digits are just printed.
            if (o_.hangupOnDigit && !hungUpOnDigit_) {
                hungUpOnDigit_ = true;
                HangUp();
            }
        };
        // Builds a handler that prints a label followed by either the error text or the number
        // and, when there is one, the name. It serves both the caller and the called ID.
        auto id = [this](const char* what) {
            return [this, what](TComponent*, int error, const std::wstring& number, const std::wstring& name, int) {
                if (error != 0) Print(std::string(what) + " " + ErrorWithText(phone_, error));
                else Print(std::string(what) + " " + Utf8(number) + (name.empty() ? "" : " " + Utf8(name)));
            };
        };
        // Besides printing, a caller ID that arrives without error is stored for WaitForCall. A
        // failed one leaves callerKnown_ false, so the wait runs until the call ends or the 15
        // seconds pass.
        phone_.OnCallerID = [this, report = id("callerID")](TComponent* c, int error, const std::wstring& number,
                                                          const std::wstring& name, int h) {
            report(c, error, number, name, h);
            if (error == 0) {
                caller_ = Utf8(number) + (name.empty() ? "" : " " + Utf8(name));
                callerKnown_ = true;
            }
        };
        phone_.OnCalledID = id("calledID");
        phone_.OnCallInfo = [this](TComponent*, TTypeOfInfo type, const std::wstring& text, int num, int) {
            static const char* const kinds[] = {"display", "user info", "origin", "reason"};
            // type & 3 keeps the index within the four names. When the text is empty, the number
            // is printed instead.
            Print(std::string("call info ") + kinds[type & 3] + " " + (text.empty() ? std::to_string(num) : Utf8(text)));
        };
        phone_.OnConsultCallState = [this](TComponent*, TConsultCallState s, int p1, int, int) {
            Print(std::string(ConsultCallStateName(s)) + (s == ccsError ? " " + ErrorWithText(phone_, p1) : ""));
        };
        phone_.OnHookState = [this](TComponent*, bool onHook) { Print(onHook ? "handset on hook" : "handset off hook"); };
        phone_.OnToneDetected = [this](TComponent*, int ref, int) { Print("tone " + std::to_string(ref)); };
        phone_.OnFaxToneDetected = [this](TComponent*, int) { Print("fax tone"); };
        // Sound errors are worded through the phone's error texts and counted like the line's own
        // errors.
        voice_.OnSoundState = [this](TComponent*, TSoundState s, int position, int error) {
            std::string line = std::string(SoundStateName(s)) + " " + std::to_string(position);
            if (s == ssError) {
                line = std::string(SoundStateName(s)) + " " + ErrorWithText(phone_, error);
                Error(line);
            }
            Print(line);
        };
    }

    void Play() {
        // The file is played on the line's own wave output device, which is known once the line is
        // active.
        const int r = voice_.Play(phone_.WavePlayID(), o_.playFile, 0, -1);
        if (r != 0) {
            Print("Play error " + ErrorWithText(phone_, r));
            Error("Play error " + ErrorWithText(phone_, r));
        }
    }

    KDPhone& phone_;
    DOReroz& voice_;
    // A reference to main's Options, which outlives the run.
    const Options& o_;
    core::TimePoint start_{};
    // 0 means no call has been seen yet. The lsError handler and LineLost both test it.
    int call_ = 0;
    bool ended_ = false;
    bool hungUpOnDigit_ = false;
    bool lineLost_ = false;
    bool callerKnown_ = false;
    std::string caller_;
    std::string errors_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options o;
    if (const std::string problem = Parse(argc, argv, o); !problem.empty()) {
        // --help prints the usage to stdout and exits 0. Any other problem goes to stderr with
        // exit 1.
        if (problem == "help") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        std::fprintf(stderr, "linetest: %s\n\n%s", problem.c_str(), kUsage);
        return kExitUsage;
    }
    core::Scheduler::resetReal();
    tapi::registerLineTypes();
    KDPhone phone;
    // Listing needs only the phone component. The voice component and CallRun are made only for a
    // call.
    if (o.list) return List(phone);
    DOReroz voice;
    CallRun run(phone, voice, o);
    return run.Run();
}
