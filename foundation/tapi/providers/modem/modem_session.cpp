#include "foundation/tapi/providers/modem/modem_session.h"

#include "foundation/tapi/providers/modem/answer_watch.h"
#include "foundation/tapi/providers/modem/dle.h"
#include "foundation/tapi/providers/modem/serial_port.h"
#include "foundation/tapi/providers/line_audio/line_audio.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace rvx::tapi::modem {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kFrameSamples = LineAudio::kFrameSamples;  // 20 ms
constexpr auto kFrame = milliseconds(20);
// How far the line keeps ahead of the modem while playing: enough to ride out a late
// wake-up, far less than the smallest modem buffer.
constexpr auto kTransmitLead = milliseconds(80);
// Frames without a playback before the line goes back to listening.
constexpr int kIdleFramesBeforeReceive = 5;
// Rings come every 5 to 6 s; a call that has not rung for this long was given up.
constexpr auto kRingsStopped = std::chrono::seconds(8);
// How long a caller's number waits for the name that may follow it.
constexpr auto kCallerIdWait = milliseconds(300);
// Keys and tones from before the party answered wait this long after the answer.
constexpr auto kHeldReportDelay = milliseconds(200);
// The first command to a modem: echo off, verbal result codes, result codes on.
constexpr const char* kResetCommand = "ATE0V1Q0";

bool isFinalResult(const std::string& line) {
    static const char* const finals[] = {"OK",        "ERROR",       "CONNECT",   "VCON",        "BUSY",
                                         "NO CARRIER", "NO DIALTONE", "NO DIAL TONE", "NO ANSWER", "+CME ERROR"};
    for (const char* f : finals)
        if (line.rfind(f, 0) == 0) return true;
    return false;
}

bool isError(const std::string& f) { return f == "ERROR" || f.rfind("+CME ERROR", 0) == 0; }

bool isConnectResult(const std::string& f) { return f == "OK" || f == "VCON" || f.rfind("CONNECT", 0) == 0; }

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "NMBR = 5551234" -> {"NMBR", "5551234"}
std::pair<std::string, std::string> keyValue(const std::string& line) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) return {};
    auto trim = [](std::string s) {
        const auto b = s.find_first_not_of(' ');
        const auto e = s.find_last_not_of(' ');
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    return {upper(trim(line.substr(0, eq))), trim(line.substr(eq + 1))};
}

}  // namespace

class ModemSession::Impl : public std::enable_shared_from_this<Impl> {
public:
    Impl(ModemSettings s, std::shared_ptr<LineAudio> audio, Sink sink)
        : s_(std::move(s)), audio_(std::move(audio)), sink_(std::move(sink)), volume_(s_.volume), mode_(s_.speaker) {}

    ~Impl() { stop(); }

    bool start(std::string* key, std::string* error) {
        *key = "device";
        if (!port_.open(s_.device, s_.speed, error)) return false;
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        struct SetUp {
            bool ok = false;
            std::string key, error;
        };
        std::promise<SetUp> probed;
        auto result = probed.get_future();
        thread_ = std::thread([this, &probed] {
            SetUp r;
            r.ok = setUp(&r.key, &r.error);
            running_ = r.ok;
            const bool ok = r.ok;
            probed.set_value(std::move(r));
            if (ok) loop();
            audio_->callEnded();
        });
        auto [ok, k, e] = result.get();
        if (!ok) {
            thread_.join();
            port_.close();
            *key = k;
            *error = e;
            return false;
        }
        return true;
    }

    void stop() {
        stopping_ = true;
        wake();
        if (thread_.joinable()) thread_.join();
        port_.close();
        if (wake_ >= 0) ::close(wake_);
        wake_ = -1;
    }

    bool running() const { return running_; }

    void post(std::function<void()> f) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(f));
        }
        wake();
    }

    std::uint32_t newCall() { return ++callNo_; }

    // ---- requests (run on the session thread) ----

    void dial(std::uint32_t call, const std::string& atd) {
        if (phase_ != Phase::OnHook) {
            emitEnd(call, EndReason::Failed);
            return;
        }
        current_ = call;
        ringing_ = false;
        // The line is taken from here on: a RING that comes with the answer to the command
        // below is a caller the exchange sent before it saw us dial, and a dialling line is
        // busy to callers, so it is refused (ring() ignores it) and this call keeps its events.
        phase_ = Phase::Dialing;
        // The loudspeaker settings, or a plain AT: a modem that hung is found now, not at the
        // end of the dial time.
        const auto speaker = speakerCommand(volume_, mode_);
        const std::string first = speaker.empty() ? std::string("AT") : speaker;
        if (!command(first, timeout())) {
            if (!lost_) unanswered(first);
            return;
        }
        dialResult_.reset();
        dialDeadline_ = Clock::now() + std::chrono::seconds(s_.dialTimeoutSec);
        ringBackSeen_ = false;
        sent_ = atd;
        if (!write(atd + "\r")) return;
        dialOpen_ = true;
        watch_.emplace(Clock::now());
        emit(makeEvent(ModemEvent::Kind::Dialing, call));
    }

    void answer() {
        if (phase_ != Phase::OnHook || !ringing_) {
            emitEnd(current_, EndReason::Failed);
            return;
        }
        ringing_ = false;
        const auto reply = command("ATA", timeout() + std::chrono::seconds(10));
        if (lost_) return;
        if (!reply || !isConnectResult(reply->final)) {
            onHook();
            if (!lost_) emitEnd(current_, EndReason::Failed);
            return;
        }
        connected();
    }

    void hangUp() { endCall(EndReason::Dropped); }

    void setSpeaker(std::optional<SpeakerVolume> v, std::optional<SpeakerMode> m) {
        volume_ = v;
        mode_ = m;
    }

    int fd() const { return port_.fd(); }
    std::string identity_;
    VoiceFormat format_;

private:
    enum class Phase { OnHook, Dialing, Connected, Receiving, Transmitting };

    struct Reply {
        std::string final;
        std::vector<std::string> lines;
    };

    milliseconds timeout() const { return milliseconds(s_.commandTimeoutMs); }

    void wake() {
        if (wake_ >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
        }
    }

    void emit(ModemEvent ev) { sink_(std::move(ev)); }
    static ModemEvent makeEvent(ModemEvent::Kind kind, std::uint32_t call,
                                const std::function<void(ModemEvent&)>& fill = {}) {
        ModemEvent e;
        e.kind = kind;
        e.call = call;
        if (fill) fill(e);
        return e;
    }
    void emitEnd(std::uint32_t call, EndReason r) {
        emit(makeEvent(ModemEvent::Kind::Ended, call, [&](ModemEvent& e) { e.reason = r; }));
    }

    // ---- the port ----

    bool write(const std::string& bytes) {
        if (lost_) return false;
        if (!port_.writeAll(bytes, timeout())) {
            lose(std::string("the modem's port failed (") + std::strerror(errno) + ")");
            return false;
        }
        return true;
    }

    // The port or the modem failed: the call ends and the session is over.
    void lose(const std::string& why) {
        if (lost_) return;
        lost_ = true;
        lostText_ = why;
        running_ = false;
        audio_->callEnded();
        phase_ = Phase::OnHook;
        watch_.reset();
        emit(makeEvent(ModemEvent::Kind::Lost, current_, [&](ModemEvent& e) { e.text = why; }));
    }

    // The modem did not answer a command in time. If it still takes the DTR signal it
    // hangs up; the line is given up either way.
    void unanswered(const std::string& what) {
        port_.pulseDtr();
        lose("the modem stopped answering (" + what + ")");
    }

    // Waits for input until `deadline`, handling what arrives. False when the port failed.
    bool pump(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        pollfd p[2] = {{.fd = port_.fd(), .events = POLLIN, .revents = 0},
                       {.fd = wake_, .events = POLLIN, .revents = 0}};
        const int n = ::poll(p, 2, static_cast<int>(std::max<long long>(0, left)));
        if (n < 0) return errno == EINTR;
        if (p[1].revents & POLLIN) {
            std::uint64_t v = 0;
            [[maybe_unused]] auto r = ::read(wake_, &v, sizeof v);
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            char buf[4096];
            const ssize_t got = ::read(port_.fd(), buf, sizeof buf);
            if (got > 0) {
                std::vector<ModemItem> items;
                reader_.feed(buf, static_cast<std::size_t>(got), items);
                for (auto& item : items) handle(item);
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                lose("the modem's port went away (unplugged?)");
                return false;
            }
        }
        return !lost_;
    }

    // Sends `bytes` (an AT command without its CR, or raw bytes) and waits for the final
    // result code. Nothing when the modem did not answer in time or the port failed.
    std::optional<Reply> exchange(const std::string& bytes, milliseconds limit) {
        awaiting_ = true;
        reply_ = Reply{};
        if (!bytes.empty() && !write(bytes)) return std::nullopt;
        const auto deadline = Clock::now() + limit;
        while (awaiting_ && !lost_ && Clock::now() < deadline) pump(deadline);
        if (lost_) return std::nullopt;
        if (awaiting_) {
            awaiting_ = false;
            return std::nullopt;
        }
        return reply_;
    }

    std::optional<Reply> command(const std::string& at, milliseconds limit) {
        settleOwnEnd();
        sent_ = at;
        return exchange(at + "\r", limit);
    }

    // A modem that left voice data by itself sends a result code for it: taken as it comes
    // (line()), or awaited before the next command, so that it is never read as that
    // command's answer. A modem that sends none holds the command back by the command time
    // at most.
    void settleOwnEnd() {
        if (!ownResultBy_) return;
        const auto by = *ownResultBy_;
        ownResultBy_.reset();
        awaiting_ = true;
        reply_ = Reply{};
        while (awaiting_ && !lost_ && Clock::now() < by) pump(by);
        awaiting_ = false;
    }

    // ---- what the modem says ----

    void handle(ModemItem& item) {
        switch (item.kind) {
        case ModemItem::Kind::Line: line(item.text); break;
        case ModemItem::Kind::Event: event(item.code); break;
        case ModemItem::Kind::Audio: received(item.text); break;
        case ModemItem::Kind::EndOfData: dataEnded(); break;
        }
    }

    // The modem left voice receive or transmit state. When the line did not ask for it (a
    // modem that ends voice transmit on a key), the result code that follows is no answer
    // to the line's next command, and the line takes up the call's audio again.
    void dataEnded() {
        if (phase_ != Phase::Receiving && phase_ != Phase::Transmitting) return;
        phase_ = Phase::Connected;
        // Asked for: the line awaits the result of its <DLE>! or <DLE><ETX> (which the
        // modem's own end may have crossed; its result code answers the line then).
        if (awaiting_) return;
        ownResultBy_ = Clock::now() + timeout();
        resumeAudio_ = true;
    }

    void line(const std::string& text) {
        if (upper(text) == upper(sent_)) return;  // the modem's echo of the command
        if (text == "RING") {
            ring();
            return;
        }
        const auto [key, value] = keyValue(text);
        if (key == "NMBR" || key == "NAME") {
            // Modems send the caller's number and then the name, when they know it: the
            // pair is reported once, at the name or a moment after the number.
            callerId_[key == "NMBR" ? 0 : 1] = value;
            callerIdDue_ = Clock::now() + kCallerIdWait;
            if (key == "NAME") reportCallerId();
            return;
        }
        if (key == "DATE" || key == "TIME" || key == "DDN_NMBR") return;
        if (dialOpen_ && !awaiting_ && isFinalResult(text)) {
            dialOpen_ = false;
            dialResult_ = text;
            return;
        }
        if (ownResultBy_ && !awaiting_ && isFinalResult(text)) {
            ownResultBy_.reset();  // the modem's word that it left voice data by itself
            return;
        }
        if (!awaiting_) {
            // Some modems say so when the line drops during a call.
            if (text == "NO CARRIER" && phase_ != Phase::OnHook && phase_ != Phase::Dialing) farEndGone_ = true;
            return;
        }
        if (isFinalResult(text)) {
            reply_.final = text;
            awaiting_ = false;
        } else {
            reply_.lines.push_back(text);
        }
    }

    void event(char code) {
        if (watch_ && phase_ != Phase::OnHook) {
            watchEvent(code);
            return;
        }
        const bool inCall = phase_ == Phase::Connected || phase_ == Phase::Receiving || phase_ == Phase::Transmitting;
        if (const char d = digits_.filter(code)) {
            if (inCall) emit(makeEvent(ModemEvent::Kind::Digit, current_, [&](ModemEvent& e) { e.digit = d; }));
            // Some modems leave voice transmit state on a key: no more audio goes out until
            // the line knows (keyWhileTransmitting).
            if (phase_ == Phase::Transmitting) keyWhileTransmitting_ = true;
            return;
        }
        switch (code) {
        case 'R': ring(); break;
        case 'b':
        case 'd':  // dial tone: the exchange gave the line back
        case 's':  // silence
        case 'q':  // quiet after speech
            if (inCall) farEndGone_ = true;
            break;
        case 'c':  // fax calling tone
        case 'e':  // answer tone of a fax or data modem
        case 'a':
            if (inCall) emit(makeEvent(ModemEvent::Kind::FaxTone, current_));
            break;
        default: break;  // timing marks, buffer reports and codes this line has no use for
        }
    }

    void reportCallerId() {
        if (!callerIdDue_) return;
        callerIdDue_.reset();
        if (ringing_)
            emit(makeEvent(ModemEvent::Kind::CallerId, current_, [&](ModemEvent& e) {
                e.number = callerId_[0];
                e.name = callerId_[1];
            }));
    }

    void ring() {
        if (phase_ != Phase::OnHook) return;
        if (!ringing_) {
            ringing_ = true;
            rings_ = 0;
            current_ = newCall();
            // A caller ID that came just before the first ring belongs to this call.
            if (!callerIdDue_) {
                callerId_[0].clear();
                callerId_[1].clear();
            }
        }
        lastRing_ = Clock::now();
        emit(makeEvent(ModemEvent::Kind::Ring, current_, [&](ModemEvent& e) { e.count = ++rings_; }));
        reportCallerId();  // after the ring, so that the call is there to take it
        if (s_.answerAfterRings > 0 && rings_ >= s_.answerAfterRings) answerWanted_ = true;
    }

    void received(const std::string& bytes) {
        if (phase_ != Phase::Receiving || bytes.empty()) return;
        std::vector<std::int16_t> pcm(bytes.size());
        decodeSamples(format_.coding, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), pcm.data());
        // Before the party answered, the line's audio is ring-back or the party's first
        // word: it helps the judging and is no part of the call.
        if (watch_) {
            for (std::size_t at = 0; at < pcm.size(); at += kFrameSamples)
                judged(watch_->audio(pcm.data() + at, std::min(kFrameSamples, pcm.size() - at), Clock::now()));
            return;
        }
        audio_->deliver(pcm.data(), pcm.size());
    }

    // ---- the party: there or not ----

    // What the modem reports between dialling and the party's answer.
    void watchEvent(char code) {
        const auto now = Clock::now();
        if (const char d = digits_.filter(code)) {
            judged(watch_->key(d, now));
            return;
        }
        if (code == 'r' && !ringBackSeen_) {
            ringBackSeen_ = true;
            emit(makeEvent(ModemEvent::Kind::RingBack, current_));
        }
        judged(watch_->event(code, now));
    }

    // Acted on by the loop, outside the exchange that may be reading just now.
    void judged(AnswerWatch::Verdict v) {
        if (v != AnswerWatch::Verdict::Waiting && !verdict_) verdict_ = v;
    }

    void actOnVerdict(AnswerWatch::Verdict v) {
        using V = AnswerWatch::Verdict;
        if (phase_ == Phase::Dialing) {
            if (v == V::Answered) {
                // A dial the modem ended without a connection decides; otherwise the party
                // is there, whether or not the modem has said so yet.
                if (dialResult_ && !isConnectResult(*dialResult_)) return;
                partyAnswered();
                return;
            }
            // Busy or dial tone while the modem still dials: stop it (dialFinished does).
            if (!dialResult_) dialResult_ = v == V::Busy ? "BUSY" : "NO ANSWER";
            return;
        }
        if (v == V::Answered) partyAnswered();
        else endCall(v == V::Busy ? EndReason::Busy : EndReason::NoAnswer);
    }

    // The modem is online (VCON or OK) but cannot have known whether the party answered:
    // listen, so that its reports and the line's audio decide it.
    void awaitParty() {
        phase_ = Phase::Connected;
        digits_ = DigitFilter{};
        startReceive();
    }

    // The party is there: the call is connected, and the keys it pressed and a fax tone it
    // made before are reported a moment after, once the application could start listening
    // for them.
    void partyAnswered() {
        held_ = Held{.keys = watch_->keys(), .fax = watch_->faxTone(), .due = Clock::now() + kHeldReportDelay};
        watch_.reset();
        if (phase_ != Phase::Dialing) {
            reportConnected();  // the modem listens already
            return;
        }
        dialResult_.reset();  // a connection the modem reported just now
        if (!dialOpen_) {
            connected();
            return;
        }
        // The modem has not ended its dial command yet, and any character would abandon
        // the call: the line sends nothing until the modem's result code (dialClosed).
        phase_ = Phase::Connected;
        digits_ = DigitFilter{};
        reportConnected();
    }

    // The dial command ended after the party was found there.
    void dialClosed(const std::string& result) {
        if (isConnectResult(result)) {
            startReceive();
            return;
        }
        // NO CARRIER, ERROR: the modem gave the call up (on hook already).
        endCall(EndReason::FarEnd);
    }

    void reportHeld() {
        const Held held = *held_;
        held_.reset();
        for (char d : held.keys)
            emit(makeEvent(ModemEvent::Kind::Digit, current_, [&](ModemEvent& e) { e.digit = d; }));
        if (held.fax) emit(makeEvent(ModemEvent::Kind::FaxTone, current_));
    }

    // ---- calls ----

    void connected() {
        phase_ = Phase::Connected;
        digits_ = DigitFilter{};
        reportConnected();
        startReceive();
    }

    void reportConnected() {
        farEndGone_ = false;
        audio_->callStarted();
        emit(makeEvent(ModemEvent::Kind::Connected, current_));
    }

    void startReceive() {
        reader_.expectDataAfterConnect();
        const auto reply = command("AT+VRX", timeout());
        if (lost_) return;
        if (!reply) {
            reader_.reset();
            unanswered("AT+VRX");
            return;
        }
        resumeAudio_ = false;
        if (reader_.inData()) {
            phase_ = Phase::Receiving;
            return;
        }
        // A modem that cannot listen now stays in voice command state; keys still arrive.
        reader_.cancelDataAfterConnect();
        phase_ = Phase::Connected;
        if (reply->final == "NO CARRIER") farEndGone_ = true;  // the call is gone
    }

    // Voice receive or transmit state back to voice command state. What the modem holds to
    // play is played out first, also before a hang-up: the line keeps at most kTransmitLead
    // ahead, and the end of a message that ended just before the hang-up is heard.
    bool leaveVoiceData() {
        if (phase_ == Phase::Receiving) {
            // <DLE>! stops receiving; the modem ends its data with <DLE><ETX> and a result.
            if (!exchange(std::string{kDle, '!'}, timeout())) {
                reader_.reset();
                if (!lost_) unanswered("end of voice receive");
                return false;
            }
        } else if (phase_ == Phase::Transmitting) {
            // <DLE><ETX> ends the data; the modem answers once it has played what it holds.
            if (!exchange(std::string{kDle, kEtx}, timeout() + std::chrono::seconds(2))) {
                if (!lost_) unanswered("end of voice transmit");
                return false;
            }
        }
        phase_ = Phase::Connected;
        return true;
    }

    void onHook() {
        const auto reply = command("ATH", timeout());
        phase_ = Phase::OnHook;
        if (!lost_ && !reply) unanswered("ATH");  // DTR still hangs the modem up
    }

    void endCall(EndReason reason) {
        const std::uint32_t call = current_;
        watch_.reset();
        verdict_.reset();
        held_.reset();
        switch (phase_) {
        case Phase::OnHook:
            ringing_ = false;
            break;
        case Phase::Dialing:
            if (dialOpen_) stopDialling();
            if (lost_) return;
            onHook();
            break;
        case Phase::Connected:
        case Phase::Receiving:
        case Phase::Transmitting:
            audio_->callEnded();
            if (dialOpen_) stopDialling();
            if (lost_) return;
            if (!leaveVoiceData()) return;
            onHook();
            break;
        }
        if (lost_) return;
        emitEnd(call, reason);
    }

    // Any character stops the dialling; the modem answers with a result code.
    void stopDialling() {
        sent_.clear();
        dialOpen_ = false;
        dialResult_.reset();
        exchange("\r", timeout());
    }

    void dialFinished(const std::string& result) {
        if (isConnectResult(result)) {
            // A modem that heard ring-back before it said so judged the answer itself (the
            // ring-back stopped); one that says so before any ring-back may just have
            // finished dialling.
            if (watch_ && !watch_->ringBackHeard()) {
                awaitParty();
                return;
            }
            watch_.reset();
            connected();
            return;
        }
        watch_.reset();
        EndReason reason = EndReason::Failed;
        if (result == "BUSY") reason = EndReason::Busy;
        else if (result == "NO DIALTONE" || result == "NO DIAL TONE") reason = EndReason::NoDialTone;
        else if (result == "NO ANSWER" || result == "NO CARRIER") reason = EndReason::NoAnswer;
        if (dialOpen_) {
            // Ended by a busy tone or the time-out while the modem still dials: stop it first.
            stopDialling();
            if (lost_) return;
        }
        onHook();
        if (!lost_) emitEnd(current_, reason);
    }

    // ---- playing ----

    void startTransmit(const LineAudio::Pulled& first, const std::int16_t* frame) {
        if (!leaveVoiceData()) return;
        resumeAudio_ = false;
        const auto reply = command("AT+VTX", timeout());
        if (lost_) return;
        if (!reply) {
            unanswered("AT+VTX");
            return;
        }
        if (reply->final == "NO CARRIER") {
            farEndGone_ = true;  // the call is gone
            return;
        }
        if (reply->final.rfind("CONNECT", 0) != 0) {
            startReceive();  // the modem will not play now; listen again
            return;
        }
        phase_ = Phase::Transmitting;
        txStart_ = Clock::now();
        framesSent_ = 0;
        idleFrames_ = 0;
        sendFrame(first, frame);
    }

    void sendFrame(const LineAudio::Pulled& pulled, const std::int16_t* frame) {
        std::uint8_t coded[kFrameSamples];
        encodeSamples(format_.coding, frame, kFrameSamples, coded);
        std::string out;
        shieldInto(coded, kFrameSamples, out);
        if (!write(out)) return;
        audio_->sent(pulled);
        ++framesSent_;
    }

    void transmitDue() {
        const auto now = Clock::now();
        while (phase_ == Phase::Transmitting && !lost_ && txStart_ + framesSent_ * kFrame < now + kTransmitLead) {
            std::int16_t frame[kFrameSamples];
            const auto pulled = audio_->pull(frame, kFrameSamples);
            if (!pulled.stream && ++idleFrames_ > kIdleFramesBeforeReceive) {
                if (leaveVoiceData()) startReceive();
                return;
            }
            if (pulled.stream) idleFrames_ = 0;
            sendFrame(pulled, frame);
        }
    }

    // ---- set-up ----

    bool setUp(std::string* key, std::string* error) {
        auto fail = [&](const char* k, std::string text) {
            *key = k;
            *error = std::move(text);
            return false;
        };
        std::optional<Reply> r;
        for (int attempt = 0; attempt < 3 && !lost_; ++attempt) {
            // A known state whatever another program left behind: no echo, result codes as
            // words (not ATV0's digits) and sent at all (not ATQ1's silence). The modem
            // answers this command in the new state already.
            r = command(kResetCommand, timeout());
            if (r && (r->final == "OK" || isError(r->final))) break;  // it answers
            // A modem left in voice data state by an earlier program takes commands again
            // after <DLE><ETX> and <DLE>!.
            write(std::string{kDle, kEtx, kDle, '!', '\r'});
            r.reset();
        }
        if (lost_) return fail("device", errorOr("the modem's port failed"));
        if (!r)
            return fail("device", "the modem does not answer AT commands (is it a modem, "
                                  "and is speed right?)");
        if (auto i = command("ATI", timeout()); i && i->final == "OK" && !i->lines.empty()) identity_ = i->lines.front();
        const std::string who = "the modem" + (identity_.empty() ? std::string() : " (" + identity_ + ")");
        // A modem that answers, but ERROR to what a voice line needs.
        auto refused = [&](const char* cmd) {
            return fail("device", who + " answers, but refuses the voice commands: it answered ERROR to " + cmd +
                                      "; a voice modem (class 8, ITU-T V.253) is needed");
        };
        r = command("AT+FCLASS=?", timeout());
        if (r && isError(r->final)) return refused("AT+FCLASS=?");
        std::string classes;
        if (r)
            for (const auto& l : r->lines) classes += (classes.empty() ? "" : " ") + l;
        if (!r || r->final != "OK" || !offersVoiceClass(classes))
            return fail("device", who + " has no voice mode: AT+FCLASS=? answered \"" +
                                      (r ? (classes.empty() ? r->final : classes) : std::string("nothing")) +
                                      "\"; a voice modem (class 8, ITU-T V.253) is needed");
        if (r = command("AT+FCLASS=8", timeout()); !r || r->final != "OK")
            return fail("device", who + " refused voice mode (AT+FCLASS=8)");
        r = command("AT+VSM=?", timeout());
        if (r && isError(r->final)) return refused("AT+VSM=?");
        const auto format = r ? chooseFormat(r->lines) : std::nullopt;
        if (!format)
            return fail("device", who + " offers no 8000 Hz voice coding this line can use (mu-law, A-law or "
                                        "8-bit linear)");
        format_ = *format;
        if (r = command("AT+VSM=" + std::to_string(format_.id) + ",8000", timeout()); !r || r->final != "OK")
            return fail("device", who + " refused its own voice coding \"" + format_.name + "\" at 8000 Hz");
        command("AT+VLS=0", timeout());   // the telephone line, on hook
        command("AT+VCID=1", timeout());  // caller ID where the modem has it
        if (!s_.country.empty())
            if (r = command("AT+GCI=" + s_.country, timeout()); !r || r->final != "OK")
                return fail("country", who + " does not take this country code");
        if (const auto speaker = speakerCommand(volume_, mode_); !speaker.empty()) command(speaker, timeout());
        if (!s_.init.empty())
            if (r = command(s_.init, timeout()); !r || r->final != "OK")
                return fail("init", who + " answered \"" + (r ? r->final : std::string("nothing")) +
                                        "\" to the init command");
        if (lost_) return fail("device", errorOr("the modem's port failed"));
        return true;
    }

    std::string errorOr(const std::string& fallback) const { return lostText_.empty() ? fallback : lostText_; }

    // ---- the thread ----

    void loop() {
        while (!stopping_ && !lost_) {
            std::deque<std::function<void()>> work;
            {
                std::lock_guard lock(mutex_);
                work.swap(queue_);
            }
            for (auto& f : work)
                if (!lost_) f();
            if (lost_) break;

            const auto now = Clock::now();
            if (answerWanted_) {
                answerWanted_ = false;
                answer();
                continue;
            }
            if (farEndGone_) {
                farEndGone_ = false;
                endCall(watch_ ? EndReason::NoAnswer : EndReason::FarEnd);
                continue;
            }
            if (verdict_) {
                const auto v = *verdict_;
                verdict_.reset();
                if (watch_) actOnVerdict(v);
                continue;
            }
            if (watch_ && phase_ != Phase::Dialing) {
                // Online, the party not known to be there yet.
                if (now >= dialDeadline_) {
                    endCall(EndReason::NoAnswer);
                    continue;
                }
                judged(watch_->tick(now));
            }
            if (watch_ && phase_ == Phase::Dialing) judged(watch_->tick(now));
            if (held_ && now >= held_->due) reportHeld();
            if (dialResult_ && phase_ != Phase::Dialing) {
                // The dial command ended after the party was found there.
                const std::string result = *dialResult_;
                dialResult_.reset();
                if (phase_ != Phase::OnHook) dialClosed(result);
                continue;
            }
            if (phase_ == Phase::Dialing) {
                if (dialResult_) {
                    const std::string result = *dialResult_;
                    dialResult_.reset();
                    dialFinished(result);
                    continue;
                }
                if (now >= dialDeadline_) {
                    dialResult_ = "NO ANSWER";
                    continue;
                }
            }
            if (callerIdDue_ && now >= *callerIdDue_) reportCallerId();
            if (phase_ == Phase::OnHook && ringing_ && now - lastRing_ > kRingsStopped) {
                ringing_ = false;
                emitEnd(current_, EndReason::CallerGone);
            }
            if (!watch_ && !dialOpen_ && (phase_ == Phase::Receiving || phase_ == Phase::Connected)) {
                // A playback that starts switches the modem to transmit; a modem that left
                // voice data by itself listens again.
                std::int16_t frame[kFrameSamples];
                const auto pulled = audio_->pull(frame, kFrameSamples);
                if (pulled.stream) {
                    startTransmit(pulled, frame);
                    continue;
                }
                if (resumeAudio_) {
                    startReceive();
                    continue;
                }
            }
            if (keyWhileTransmitting_) {
                // The line leaves voice transmit state itself: a modem that did so on the key
                // answers with its own end, and the audio the application plays next (the
                // message the key asked for) starts in a fresh voice transmit state instead of
                // going to a modem that takes it for commands.
                keyWhileTransmitting_ = false;
                if (phase_ == Phase::Transmitting && leaveVoiceData()) resumeAudio_ = true;
                continue;
            }
            if (phase_ == Phase::Transmitting) transmitDue();
            const bool inCall = phase_ != Phase::OnHook;
            pump(Clock::now() + (inCall ? kFrame / 2 : ringing_ ? milliseconds(50) : milliseconds(500)));
        }
    }

    ModemSettings s_;
    std::shared_ptr<LineAudio> audio_;
    Sink sink_;
    SerialPort port_;
    int wake_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    std::atomic<std::uint32_t> callNo_{0};
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;

    // Everything below belongs to the session thread.
    DleReader reader_;
    DigitFilter digits_;
    Phase phase_ = Phase::OnHook;
    std::uint32_t current_ = 0;
    bool lost_ = false;
    std::string lostText_;
    bool awaiting_ = false;
    Reply reply_;
    std::string sent_;
    std::optional<std::string> dialResult_;
    Clock::time_point dialDeadline_{};
    bool ringBackSeen_ = false;
    // The dial command waits for its result code; a character sent now abandons the call.
    bool dialOpen_ = false;
    // The modem left voice data by itself: its result code is awaited until then (before
    // the next command), and the line takes up the call's audio again.
    std::optional<Clock::time_point> ownResultBy_;
    bool resumeAudio_ = false;
    bool keyWhileTransmitting_ = false;
    bool farEndGone_ = false;
    std::optional<AnswerWatch> watch_;  // from the dial until the party answered or the call ended
    std::optional<AnswerWatch::Verdict> verdict_;
    struct Held {
        std::string keys;
        bool fax = false;
        Clock::time_point due;
    };
    std::optional<Held> held_;  // reports from before the answer, due after it
    bool answerWanted_ = false;
    bool ringing_ = false;
    int rings_ = 0;
    Clock::time_point lastRing_{};
    std::string callerId_[2];  // number, name
    std::optional<Clock::time_point> callerIdDue_;
    std::optional<SpeakerVolume> volume_;
    std::optional<SpeakerMode> mode_;
    Clock::time_point txStart_{};
    long framesSent_ = 0;
    int idleFrames_ = 0;
};

ModemSession::ModemSession(ModemSettings settings, std::shared_ptr<LineAudio> audio, Sink sink)
    : impl_(std::make_shared<Impl>(std::move(settings), std::move(audio), std::move(sink))) {}

ModemSession::~ModemSession() { impl_->stop(); }

bool ModemSession::start(std::string* key, std::string* error) { return impl_->start(key, error); }
void ModemSession::stop() { impl_->stop(); }
bool ModemSession::running() const { return impl_->running(); }

std::uint32_t ModemSession::dial(const std::string& atd) {
    const auto call = impl_->newCall();
    impl_->post([impl = impl_.get(), call, atd] { impl->dial(call, atd); });
    return call;
}

void ModemSession::answer() {
    impl_->post([impl = impl_.get()] { impl->answer(); });
}

void ModemSession::hangUp() {
    impl_->post([impl = impl_.get()] { impl->hangUp(); });
}

void ModemSession::setSpeaker(std::optional<SpeakerVolume> volume, std::optional<SpeakerMode> mode) {
    impl_->post([impl = impl_.get(), volume, mode] { impl->setSpeaker(volume, mode); });
}

int ModemSession::fd() const { return impl_->fd(); }
const std::string& ModemSession::identity() const { return impl_->identity_; }
const VoiceFormat& ModemSession::format() const { return impl_->format_; }

}  // namespace rvx::tapi::modem
