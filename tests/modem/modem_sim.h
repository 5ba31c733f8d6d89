// A voice modem on a pseudo-terminal: answers the AT commands of a V.253 voice modem,
// dials scripted parties, rings with caller ID, reports keys and tones as <DLE> codes and
// records what the line sent in voice transmit state. Runs on its own thread in real time;
// every delay is a few tens of milliseconds. Like a real modem it plays what it is sent at
// the pace of the line, abandons a dial on any character, and ignores text that is no AT
// command; the script adds the habits of particular modems.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rvx::test::modem {

struct SimScript {
    std::string identity = "Rovanix V.253 simulator";
    std::string classes = "0,1,2,8";
    std::vector<std::string> formats = {
        R"(0,"SIGNED PCM",8,0,(8000),(0),(0))",
        R"(1,"UNSIGNED PCM",8,0,(8000),(0),(0))",
        R"(4,"G711U",8,0,(8000),(0),(0))",
        R"(5,"G711A",8,0,(8000),(0),(0))",
    };
    std::set<std::string> refused;  // commands answered with ERROR
    // How another program left the modem: result codes as digits (ATV0), or none at all
    // (ATQ1). ATZ brings back this stored state; ATV1 and ATQ0 change it until then.
    bool digitResults = false;
    bool quiet = false;
    bool vsmPrefix = false;  // "+VSM: " before each line of the AT+VSM=? answer
    // Every <DLE> code in two writes, the <DLE> and its code a few milliseconds apart.
    bool splitEvents = false;
    // Every write of the modem is cut after its first <DLE>, the rest following a moment
    // later: a doubled 0x10 in voice data reaches the line in two reads.
    bool splitWrites = false;
    // A key in voice transmit state ends that state, as USB voice modems do: <DLE> and the
    // key, then at once <DLE><ETX> and OK.
    bool keyEndsTransmit = false;
    // Every command is answered with ERROR (a modem whose firmware refuses the voice set).
    bool refuseAll = false;
};

// The behaviours of a common USB voice modem at once.
inline SimScript usbModem() {
    SimScript s;
    s.splitWrites = true;
    s.keyEndsTransmit = true;
    return s;
}

// What the party at a dialled number does.
struct SimParty {
    std::string whileDialling;       // <DLE> codes reported while dialling, e.g. "rr"
    std::string result = "VCON";     // the dial's result code; empty: none, the modem keeps dialling
    int resultAfterMs = 60;
    // The modem goes online after resultAfterMs without saying so (a modem that never says
    // VCON): it takes commands, and a character no longer stops a dial.
    bool silentResult = false;
    // Ring-back heard after the result (a modem that said VCON before the party answered):
    // `ringBacks` bursts of tone, one every ringBackPeriodMs, each lasting ringBackOnMs, with
    // <DLE>r reported 300 ms into each burst. The real cadence is 1 s on, 4 s off.
    int ringBacks = 0;
    int ringBackPeriodMs = 5000;
    int ringBackOnMs = 1000;
    int speechAfterMs = 0;           // when `speech` begins, counted from the result
    int vanishAfterMs = 0;           // > 0: the modem goes away (unplugged) this long after the result
    // <DLE> codes the far end causes after the call connected, each after a delay (ms).
    std::vector<std::pair<int, char>> afterConnect;
    // The same, counted from the call's first voice transmit state.
    std::vector<std::pair<int, char>> whileTransmitting;
    // What the far end says: sent over and over, 160 bytes every 20 ms, in voice receive
    // state (coded as the line chose; the simulator adds the <DLE> shielding).
    std::string speech;
};

inline SimParty party(std::string result, std::string whileDialling = {}, int resultAfterMs = 60,
                      std::vector<std::pair<int, char>> afterConnect = {}) {
    SimParty p;
    p.result = std::move(result);
    p.whileDialling = std::move(whileDialling);
    p.resultAfterMs = resultAfterMs;
    p.afterConnect = std::move(afterConnect);
    return p;
}

class ModemSim {
public:
    explicit ModemSim(SimScript script = {});
    ~ModemSim();

    // The pseudo-terminal's device, for the line's `device` key.
    const std::string& device() const { return device_; }

    void setParty(const std::string& number, SimParty party);
    // An incoming call: `rings` RING lines, the caller ID after the first.
    void ring(const std::string& number, const std::string& name, int rings = 1);
    // A RING (an incoming call the exchange sent just then) between the echo of the next
    // `command` and its result code.
    void ringBefore(const std::string& command);
    // Stop answering anything (a modem that hung).
    void mute();
    // The modem goes away (USB unplugged): the line's port hangs up.
    void vanish();

    // What the line sent.
    std::vector<std::string> commands() const;
    bool received(const std::string& command) const;
    std::string transmitted() const;  // voice data, <DLE> shielding undone
    bool onHook() const;
    bool receiving() const;  // in voice receive state
    int cancels() const;     // <DLE><CAN> received in voice transmit state
    // Commands (AT+VRX, AT+VTX, ...) the line sent while a dial command was open.
    std::vector<std::string> sentWhileDialling() const;

private:
    enum class State { Command, Dialling, Receiving, Transmitting };

    void run();
    void input(const char* data, std::size_t size);
    void commandLine(const std::string& cmd);
    void send(const std::string& bytes);
    void write(const std::string& bytes);
    void played(char c);
    void cancel();
    void transmitEnds();
    void result(const std::string& code);
    bool settings(const std::string& cmd);
    void connect();
    void event(char code);
    void eventAt(std::chrono::steady_clock::time_point at, char code);
    std::string receiveFrame(long long sinceConnectMs);
    void hangUp();
    void tick();

    SimScript script_;
    std::string device_;
    int master_ = -1;
    int slave_ = -1;
    std::thread thread_;
    bool stop_ = false;
    bool vanish_ = false;

    mutable std::mutex mutex_;  // guards everything below
    std::map<std::string, SimParty> parties_;
    std::vector<std::string> commands_;
    std::string transmitted_;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> outbox_;  // timed output
    bool muted_ = false;
    bool echo_ = true;
    bool digitResults_ = false;
    bool quiet_ = false;
    std::string ringBefore_;
    bool offHook_ = false;
    bool connected_ = false;
    bool ringing_ = false;
    State state_ = State::Command;
    std::string line_;
    bool dle_ = false;
    SimParty dialling_;
    std::chrono::steady_clock::time_point dialStart_{};
    std::size_t dialCodesSent_ = 0;
    bool dialResultSent_ = false;
    int cancels_ = 0;
    // When the modem will have played what it holds in voice transmit state: what comes in
    // is played at 8000 bytes a second, <DLE><CAN> drops what is still held.
    std::chrono::steady_clock::time_point playedBy_{};
    std::vector<std::string> sentWhileDialling_;
    bool transmittedInCall_ = false;
    std::size_t transmitBegan_ = 0;  // transmitted_'s size when voice transmit state began
    bool abandoning_ = false;        // the line that stopped a dial goes on to its end
    std::size_t spoken_ = 0;  // bytes of the speech sent so far
    std::chrono::steady_clock::time_point nextSpeech_{};
    std::chrono::steady_clock::time_point connectedAt_{};
    std::optional<std::chrono::steady_clock::time_point> vanishAt_;
};

}  // namespace rvx::test::modem
