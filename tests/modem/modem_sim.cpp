#include "modem_sim.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace rvx::test::modem {

namespace {
constexpr char kDle = 0x10;
constexpr char kEtx = 0x03;
constexpr char kCan = 0x18;
using Clock = std::chrono::steady_clock;
// One byte of 8 kHz voice data.
constexpr auto kByteTime = std::chrono::microseconds(125);

// Where the command in a line begins: at its last "AT" (what came before it, such as voice
// data that reached the modem after it left voice transmit state, is skipped).
std::size_t commandStart(const std::string& line) {
    std::size_t at = std::string::npos;
    for (std::size_t i = 0; i + 1 < line.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(line[i])) == 'A' && std::toupper(static_cast<unsigned char>(line[i + 1])) == 'T')
            at = i;
    return at;
}

bool isKey(char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#' || (c >= 'A' && c <= 'D'); }
}  // namespace

ModemSim::ModemSim(SimScript script) : script_(std::move(script)), digitResults_(script_.digitResults), quiet_(script_.quiet) {
    termios raw{};
    ::cfmakeraw(&raw);
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
    // Programs the tests start must not inherit the modem's side: unplugging it would then
    // leave the port open in them.
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    // Only the line has the port open, as with a real modem: a second holder would be a
    // program the line must refuse to share the port with.
    ::close(slave_);
    slave_ = -1;
    device_ = name;
    thread_ = std::thread([this] { run(); });
}

ModemSim::~ModemSim() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    thread_.join();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
}

void ModemSim::setParty(const std::string& number, SimParty party) {
    std::lock_guard lock(mutex_);
    parties_[number] = std::move(party);
}

void ModemSim::ring(const std::string& number, const std::string& name, int rings) {
    std::lock_guard lock(mutex_);
    ringing_ = true;
    const auto now = Clock::now();
    for (int i = 0; i < rings; ++i) {
        const auto at = now + std::chrono::milliseconds(200 * i);
        outbox_.push_back({at, "\r\nRING\r\n"});
        if (i == 0)
            outbox_.push_back({at + std::chrono::milliseconds(50),
                               "\r\nDATE = 1216\r\nTIME = 1230\r\nNMBR = " + number + "\r\nNAME = " + name + "\r\n"});
    }
}

void ModemSim::ringBefore(const std::string& command) {
    std::lock_guard lock(mutex_);
    ringBefore_ = command;
    ringing_ = true;
}

void ModemSim::result(const std::string& code) {
    // The numbers of the basic result codes; the voice ones have none of their own.
    static const std::map<std::string, const char*> digits = {
        {"OK", "0"},          {"CONNECT", "1"}, {"RING", "2"}, {"NO CARRIER", "3"}, {"ERROR", "4"},
        {"NO DIALTONE", "6"}, {"BUSY", "7"},    {"NO ANSWER", "8"}, {"VCON", "0"}};
    if (quiet_) return;
    if (!digitResults_) {
        send("\r\n" + code + "\r\n");
        return;
    }
    const auto it = digits.find(code);
    send(std::string(it == digits.end() ? "4" : it->second) + "\r");
}

// Basic settings, several in one line (ATE0V1Q0, ATZ, ATL3M0). False for any other command.
bool ModemSim::settings(const std::string& cmd) {
    if (cmd.size() < 3 || cmd.rfind("AT", 0) != 0) return false;
    for (std::size_t i = 2; i < cmd.size(); ++i)
        if (cmd[i] == 0 || !std::strchr("EVQZLM", cmd[i]) || (i + 1 < cmd.size() && !std::isdigit(static_cast<unsigned char>(cmd[i + 1]))))
            return false;
        else if (i + 1 < cmd.size())
            ++i;
    for (std::size_t i = 2; i < cmd.size(); ++i) {
        const char what = cmd[i];
        const int value = i + 1 < cmd.size() ? cmd[++i] - '0' : 0;
        if (what == 'E') echo_ = value != 0;
        if (what == 'V') digitResults_ = value == 0;
        if (what == 'Q') quiet_ = value != 0;
        if (what == 'Z') {
            echo_ = true;
            digitResults_ = script_.digitResults;
            quiet_ = script_.quiet;
        }
    }
    return true;
}

void ModemSim::mute() {
    std::lock_guard lock(mutex_);
    muted_ = true;
}

void ModemSim::vanish() {
    std::lock_guard lock(mutex_);
    vanish_ = true;
}

std::vector<std::string> ModemSim::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

bool ModemSim::received(const std::string& command) const {
    std::lock_guard lock(mutex_);
    return std::find(commands_.begin(), commands_.end(), command) != commands_.end();
}

std::string ModemSim::transmitted() const {
    std::lock_guard lock(mutex_);
    return transmitted_;
}

std::vector<std::string> ModemSim::sentWhileDialling() const {
    std::lock_guard lock(mutex_);
    return sentWhileDialling_;
}

int ModemSim::cancels() const {
    std::lock_guard lock(mutex_);
    return cancels_;
}

bool ModemSim::receiving() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Receiving;
}

bool ModemSim::onHook() const {
    std::lock_guard lock(mutex_);
    return !offHook_;
}

// What the modem writes, in the pieces the script wants.
void ModemSim::send(const std::string& bytes) {
    if (!script_.splitWrites) {
        write(bytes);
        return;
    }
    // Cut after the first <DLE>; the pause is long enough for the line to read the first
    // piece before the rest arrives.
    const auto dle = bytes.find(kDle);
    if (dle == std::string::npos || dle + 1 == bytes.size()) {
        write(bytes);
        return;
    }
    write(bytes.substr(0, dle + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    write(bytes.substr(dle + 1));
}

void ModemSim::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void ModemSim::run() {
    char buf[4096];
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
            if (vanish_) {
                ::close(master_);
                master_ = -1;
                return;
            }
            tick();
        }
        pollfd p{.fd = master_, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, 5) > 0 && (p.revents & (POLLIN | POLLHUP))) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                input(buf, static_cast<std::size_t>(n));
            } else {
                // Nobody has the port open (EIO): wait for the line instead of spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
}

// Timed output and the dial in progress. Called with the mutex held.
void ModemSim::tick() {
    const auto now = Clock::now();
    if (vanishAt_ && now >= *vanishAt_) vanish_ = true;
    std::stable_sort(outbox_.begin(), outbox_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    while (!outbox_.empty() && outbox_.front().first <= now) {
        const std::string bytes = outbox_.front().second;
        outbox_.erase(outbox_.begin());
        send(bytes);
        // A key ends voice transmit state on some modems: the <DLE> code, whole or its second half.
        const bool key = (bytes.size() == 2 && bytes[0] == kDle && isKey(bytes[1])) ||
                         (script_.splitEvents && bytes.size() == 1 && isKey(bytes[0]));
        if (key && script_.keyEndsTransmit && state_ == State::Transmitting) {
            state_ = State::Command;
            outbox_.push_back({now + std::chrono::milliseconds(4), std::string{kDle, kEtx} + "\r\nOK\r\n"});
        }
    }
    if (state_ == State::Receiving && now >= nextSpeech_) {
        nextSpeech_ = now + std::chrono::milliseconds(20);
        send(receiveFrame(std::chrono::duration_cast<std::chrono::milliseconds>(now - connectedAt_).count()));
    }
    if (state_ != State::Dialling) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - dialStart_).count();
    // The codes heard while dialling are spread over the time before the result.
    const auto step = std::max<long long>(1, dialling_.resultAfterMs / static_cast<long long>(dialling_.whileDialling.size() + 1));
    while (dialCodesSent_ < dialling_.whileDialling.size() &&
           elapsed >= step * static_cast<long long>(dialCodesSent_ + 1))
        event(dialling_.whileDialling[dialCodesSent_++]);
    if (!dialResultSent_ && (!dialling_.result.empty() || dialling_.silentResult) && elapsed >= dialling_.resultAfterMs) {
        dialResultSent_ = true;
        if (!dialling_.silentResult) result(dialling_.result);
        if (dialling_.silentResult || dialling_.result == "VCON" || dialling_.result == "OK") {
            connect();
        } else {
            offHook_ = false;
            state_ = State::Command;
        }
    }
}

void ModemSim::connect() {
    connected_ = true;
    offHook_ = true;
    state_ = State::Command;
    const auto now = Clock::now();
    connectedAt_ = now;
    if (dialling_.vanishAfterMs > 0) vanishAt_ = now + std::chrono::milliseconds(dialling_.vanishAfterMs);
    transmittedInCall_ = false;
    const auto after = [&](long long ms) { return now + std::chrono::milliseconds(ms); };
    for (int i = 0; i < dialling_.ringBacks; ++i) eventAt(after(i * static_cast<long long>(dialling_.ringBackPeriodMs) + 300), 'r');
    for (const auto& [delay, code] : dialling_.afterConnect) eventAt(after(delay), code);
}

// A <DLE> code at `at`, in two writes when the script wants them split.
void ModemSim::eventAt(Clock::time_point at, char code) {
    if (!script_.splitEvents) {
        outbox_.push_back({at, std::string{kDle, code}});
        return;
    }
    outbox_.push_back({at, std::string{kDle}});
    outbox_.push_back({at + std::chrono::milliseconds(15), std::string{code}});
}

// A <DLE> code now, or its two bytes apart when the script wants them split. The second
// byte is written before anything else: a result code due in the same moment (a late
// wake-up on a loaded machine) must not come between them.
void ModemSim::event(char code) {
    if (!script_.splitEvents) {
        send(std::string{kDle, code});
        return;
    }
    send(std::string{kDle});
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    send(std::string{code});
}

// 20 ms of what the line hears in voice receive state: ring-back tone during its bursts,
// then the party's speech once it began; nothing (no samples) in between.
std::string ModemSim::receiveFrame(long long sinceConnectMs) {
    std::string frame;
    const auto& p = dialling_;
    const bool ringBack = p.ringBacks > 0 && sinceConnectMs < p.ringBacks * static_cast<long long>(p.ringBackPeriodMs) &&
                          sinceConnectMs % p.ringBackPeriodMs < p.ringBackOnMs;
    if (ringBack) {
        // A steady tone of about a third of full scale, as mu-law.
        static const unsigned char tone[20] = {0xff, 0xa6, 0x9a, 0x96, 0x9a, 0xa6, 0xff, 0x26, 0x1a, 0x16,
                                               0x1a, 0x26, 0xff, 0xa6, 0x9a, 0x96, 0x9a, 0xa6, 0xff, 0x26};
        for (int i = 0; i < 160; ++i) frame.push_back(static_cast<char>(tone[i % 20]));
    } else if (!p.speech.empty() && sinceConnectMs >= p.speechAfterMs) {
        for (int i = 0; i < 160; ++i) {
            const char b = p.speech[spoken_++ % p.speech.size()];
            frame.push_back(b);
            if (b == kDle) frame.push_back(b);
        }
    }
    return frame;
}

// A byte of voice data to play: it is heard once what came before it was played.
void ModemSim::played(char c) {
    transmitted_.push_back(c);
    playedBy_ = std::max(playedBy_, Clock::now()) + kByteTime;
}

// <DLE><CAN>: what the modem holds and has not played yet is dropped.
void ModemSim::cancel() {
    ++cancels_;
    const auto now = Clock::now();
    if (playedBy_ <= now) return;
    const auto held = static_cast<std::size_t>((playedBy_ - now) / kByteTime);
    transmitted_.resize(std::max(transmitBegan_, transmitted_.size() - std::min(held, transmitted_.size())));
    playedBy_ = now;
}

// <DLE><ETX>: the modem plays out what it holds, then says so.
void ModemSim::transmitEnds() {
    state_ = State::Command;
    if (digitResults_ || quiet_ || playedBy_ <= Clock::now()) {
        result("VCON");
        return;
    }
    outbox_.push_back({playedBy_, "\r\nVCON\r\n"});
}

void ModemSim::hangUp() {
    connected_ = false;
    offHook_ = false;
    ringing_ = false;
    state_ = State::Command;
    outbox_.clear();
}

void ModemSim::input(const char* data, std::size_t size) {
    if (muted_) {
        commands_.push_back(std::string(data, size));  // heard, never answered
        return;
    }
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        switch (state_) {
        case State::Transmitting:
            if (dle_) {
                dle_ = false;
                if (c == kDle) played(c);
                else if (c == kEtx) transmitEnds();
                else if (c == kCan) cancel();
            } else if (c == kDle) {
                dle_ = true;
            } else {
                played(c);
            }
            break;
        case State::Receiving:
            // Anything from the computer ends receiving; <DLE>! is the usual way.
            if (c == kDle) break;
            state_ = State::Command;
            send(std::string{kDle, kEtx});
            result("VCON");
            break;
        case State::Dialling:
            // Any character stops the dialling; the rest of its line is no command.
            state_ = State::Command;
            offHook_ = false;
            outbox_.clear();
            sentWhileDialling_.push_back(std::string(1, c));
            abandoning_ = c != '\r';
            result("NO CARRIER");
            break;
        case State::Command:
            if (dle_) {
                dle_ = false;  // stray shielded codes in command state mean nothing
            } else if (c == kDle) {
                dle_ = true;
            } else if (c == '\r') {
                std::string cmd;
                cmd.swap(line_);
                if (abandoning_) {
                    sentWhileDialling_.back() += cmd;
                    abandoning_ = false;
                } else if (const auto at = commandStart(cmd); at != std::string::npos) {
                    commandLine(cmd.substr(at));
                }
                // A line without AT is no command (stray voice data, noise): ignored.
            } else if (c != '\n') {
                line_.push_back(c);
            }
            break;
        }
    }
}

void ModemSim::commandLine(const std::string& cmd) {
    commands_.push_back(cmd);
    if (echo_) send(cmd + "\r");
    if (script_.refuseAll) {
        result("ERROR");
        return;
    }
    if (!ringBefore_.empty() && cmd == ringBefore_) {
        ringBefore_.clear();
        result("RING");
    }
    if (script_.refused.count(cmd)) {
        result("ERROR");
        return;
    }
    const bool voice = script_.classes.find('8') != std::string::npos;
    if (settings(cmd)) {
        result("OK");
    } else if (cmd == "ATI") {
        send("\r\n" + script_.identity + "\r\n");
        result("OK");
    } else if (cmd == "AT+FCLASS=?") {
        send("\r\n" + script_.classes + "\r\n");
        result("OK");
    } else if (cmd == "AT+FCLASS=8") {
        result(voice ? "OK" : "ERROR");
    } else if (cmd == "AT+VSM=?") {
        for (const auto& f : script_.formats) send("\r\n" + std::string(script_.vsmPrefix ? "+VSM: " : "") + f + "\r\n");
        result("OK");
    } else if (cmd.rfind("ATD", 0) == 0) {
        std::string number;
        for (char ch : cmd.substr(3))
            if (std::isdigit(static_cast<unsigned char>(ch)) || ch == '*' || ch == '#') number += ch;
        auto it = parties_.find(number);
        dialling_ = it == parties_.end() ? SimParty{} : it->second;
        dialStart_ = Clock::now();
        dialCodesSent_ = 0;
        dialResultSent_ = false;
        offHook_ = true;
        state_ = State::Dialling;
    } else if (cmd == "ATA") {
        if (!ringing_) {
            result("NO CARRIER");
            return;
        }
        ringing_ = false;
        outbox_.clear();
        dialling_ = SimParty{};
        result("VCON");
        connect();
    } else if (cmd == "ATH" || cmd == "ATH0") {
        hangUp();
        result("OK");
    } else if (cmd == "AT+VRX" || cmd == "AT+VTX") {
        if (!connected_) {
            result("ERROR");
            return;
        }
        result("CONNECT");
        state_ = cmd == "AT+VRX" ? State::Receiving : State::Transmitting;
        playedBy_ = Clock::now();
        transmitBegan_ = transmitted_.size();
        if (state_ == State::Transmitting && !transmittedInCall_) {
            transmittedInCall_ = true;
            for (const auto& [delay, code] : dialling_.whileTransmitting)
                eventAt(playedBy_ + std::chrono::milliseconds(delay), code);
        }
    } else {
        result("OK");
    }
}

}  // namespace rvx::test::modem
