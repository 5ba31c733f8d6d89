#include "modem_sim.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace rvx::test::modem {

namespace {
constexpr char kDle = 0x10;
constexpr char kEtx = 0x03;
using Clock = std::chrono::steady_clock;
}  // namespace

ModemSim::ModemSim(SimScript script) : script_(std::move(script)) {
    termios raw{};
    ::cfmakeraw(&raw);
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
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

void ModemSim::send(const std::string& bytes) {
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
                ::close(slave_);
                master_ = slave_ = -1;
                return;
            }
            tick();
        }
        pollfd p{.fd = master_, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, 5) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                input(buf, static_cast<std::size_t>(n));
            }
        }
    }
}

// Timed output and the dial in progress. Called with the mutex held.
void ModemSim::tick() {
    const auto now = Clock::now();
    std::stable_sort(outbox_.begin(), outbox_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    while (!outbox_.empty() && outbox_.front().first <= now) {
        send(outbox_.front().second);
        outbox_.erase(outbox_.begin());
    }
    if (state_ == State::Receiving && !dialling_.speech.empty() && now >= nextSpeech_) {
        nextSpeech_ = now + std::chrono::milliseconds(20);
        std::string frame;
        for (int i = 0; i < 160; ++i) {
            const char b = dialling_.speech[spoken_++ % dialling_.speech.size()];
            frame.push_back(b);
            if (b == kDle) frame.push_back(b);
        }
        send(frame);
    }
    if (state_ != State::Dialling) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - dialStart_).count();
    // The codes heard while dialling are spread over the time before the result.
    const auto step = std::max<long long>(1, dialling_.resultAfterMs / static_cast<long long>(dialling_.whileDialling.size() + 1));
    while (dialCodesSent_ < dialling_.whileDialling.size() &&
           elapsed >= step * static_cast<long long>(dialCodesSent_ + 1))
        send(std::string{kDle, dialling_.whileDialling[dialCodesSent_++]});
    if (!dialResultSent_ && !dialling_.result.empty() && elapsed >= dialling_.resultAfterMs) {
        dialResultSent_ = true;
        result(dialling_.result);
        if (dialling_.result == "VCON" || dialling_.result == "OK") {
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
    for (const auto& [delay, code] : dialling_.afterConnect)
        outbox_.push_back({now + std::chrono::milliseconds(delay), std::string{kDle, code}});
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
                if (c == kDle) transmitted_.push_back(c);
                else if (c == kEtx) {
                    state_ = State::Command;
                    result("VCON");
                }
                else if (c == 0x18) ++cancels_;  // <DLE><CAN>: drop what is not played yet
            } else if (c == kDle) {
                dle_ = true;
            } else {
                transmitted_.push_back(c);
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
            // Any character stops the dialling.
            state_ = State::Command;
            offHook_ = false;
            outbox_.clear();
            result("OK");
            break;
        case State::Command:
            if (dle_) {
                dle_ = false;  // stray shielded codes in command state mean nothing
            } else if (c == kDle) {
                dle_ = true;
            } else if (c == '\r') {
                std::string cmd;
                cmd.swap(line_);
                if (!cmd.empty()) commandLine(cmd);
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
    if (script_.refused.count(cmd)) {
        result("ERROR");
        return;
    }
    const bool voice = script_.classes.find('8') != std::string::npos;
    if (cmd == "ATE0") {
        echo_ = false;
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
        for (const auto& f : script_.formats) send("\r\n" + f + "\r\n");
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
    } else {
        result("OK");
    }
}

}  // namespace rvx::test::modem
