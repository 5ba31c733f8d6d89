// The conversation with one voice modem, on a thread of its own.
//
// The session opens the port, checks that the modem speaks V.253 voice and sets it up,
// then places, answers and ends calls when asked and reports what happens as events. A
// connected call sits in voice receive state (AT+VRX), so the far end's keys, silence and
// busy tone and its audio reach the line; while the line plays, the session switches to
// voice transmit state (AT+VTX) and sends the audio at the pace of the clock.
//
// Threads: the request methods may be called from any thread; events are handed to the
// sink on the session's thread.
#pragma once

#include "foundation/tapi/providers/modem/modem_config.h"
#include "foundation/tapi/providers/modem/voice_format.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rvx::tapi {
class LineAudio;
}

namespace rvx::tapi::modem {

enum class EndReason {
    Dropped,     // the line hung up because it was asked to
    FarEnd,      // the far end went away: busy or dial tone, or silence, after connection
    Busy,        // the number was busy
    NoAnswer,
    NoDialTone,
    CallerGone,  // an incoming call stopped ringing before it was answered
    Failed,      // the modem refused the dial or answer
};

struct ModemEvent {
    enum class Kind {
        Dialing,    // the dial command went out
        RingBack,
        Connected,
        Ended,      // `reason`
        Ring,       // `count`: 1 for a new incoming call
        CallerId,   // `number`, `name`
        Digit,      // `digit`
        FaxTone,
        Lost,       // the port or the modem failed; `text` says how. The session is over.
    };
    Kind kind = Kind::Ended;
    std::uint32_t call = 0;  // which call: dial() numbers outgoing calls, rings number incoming ones
    EndReason reason = EndReason::Dropped;
    int count = 0;
    char digit = 0;
    std::string number, name, text;
};

class ModemSession {
public:
    using Sink = std::function<void(ModemEvent)>;
    ModemSession(ModemSettings settings, std::shared_ptr<LineAudio> audio, Sink sink);
    ~ModemSession();

    // Opens the port and sets the modem up. On failure: false, the key of the line's
    // section the problem belongs to, and a message for the operator.
    bool start(std::string* key, std::string* error);
    void stop();
    // Whether the session runs (started and not lost).
    bool running() const;

    // Dials `atd` (a command made by dialCommand); returns the new call's number.
    std::uint32_t dial(const std::string& atd);
    void answer();
    void hangUp();
    void setSpeaker(std::optional<SpeakerVolume> volume, std::optional<SpeakerMode> mode);

    // The open port (for applications that ask for the line's data-modem handle), or -1.
    int fd() const;
    const std::string& identity() const;
    const VoiceFormat& format() const;

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace rvx::tapi::modem
