// The byte stream between the computer and a voice modem (ITU-T V.253).
//
// From the modem: text lines (result codes, answers, caller ID) in command state, and in
// voice receive state the samples themselves. In both, <DLE> (0x10) shields what is not
// text or sample: <DLE><DLE> is one 0x10 sample, <DLE><ETX> ends the voice data (in text
// it says that the modem left voice transmit state by itself, as some do on a key), and
// <DLE> followed by another character is an event (a keypad digit, busy, ring-back, ...).
//
// To the modem: voice data with every 0x10 doubled, ended by <DLE><ETX>; <DLE>! asks the
// modem to stop receiving.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rvx::tapi::modem {

constexpr char kDle = 0x10;
constexpr char kEtx = 0x03;
constexpr char kCan = 0x18;

// What the reader found, in order.
struct ModemItem {
    enum class Kind {
        Line,       // a text line without its CR/LF; empty lines are not reported
        Event,      // <DLE> and `code`
        Audio,      // voice samples, unshielded, in `text`
        EndOfData,  // <DLE><ETX>: the modem left voice receive or transmit state
    };
    Kind kind = Kind::Line;
    std::string text;
    char code = 0;
};

class DleReader {
public:
    // Lines longer than this are reported in pieces, so a stream without line ends cannot
    // make the reader grow without bound.
    static constexpr std::size_t kMaxLine = 512;

    // The next "CONNECT" line starts voice data (the answer to AT+VRX).
    void expectDataAfterConnect() { dataAfterConnect_ = true; }
    // The modem refused AT+VRX: no data follows. A <DLE> read last still waits for its code.
    void cancelDataAfterConnect();
    // Back to text at once (after a time-out, or when the port was reopened).
    void reset();
    bool inData() const { return data_; }

    // Reads `size` bytes and appends what they make to `out`. A <DLE> at the end of one
    // piece is joined with the first byte of the next.
    void feed(const char* bytes, std::size_t size, std::vector<ModemItem>& out);

private:
    void endLine(std::vector<ModemItem>& out);
    void audio(char c, std::vector<ModemItem>& out);

    std::string line_;
    bool data_ = false;
    bool dataAfterConnect_ = false;
    bool dle_ = false;
    bool lfEndsLine_ = false;  // voice data just began after CONNECT<CR>
};

// Voice data for the modem: every 0x10 doubled.
void shieldInto(const std::uint8_t* samples, std::size_t count, std::string& out);

// Keypad digits as modems report them: some send one <DLE>digit per key, others frame a
// key with <DLE>/ and <DLE>~ and repeat the digit while the key is held. Returns the digit
// to report for `code`, or 0 when the code is no new key press.
class DigitFilter {
public:
    char filter(char code);

private:
    bool framed_ = false;    // inside <DLE>/ ... <DLE>~
    bool reported_ = false;  // the framed key was reported
};

bool isDigitCode(char code);

}  // namespace rvx::tapi::modem
