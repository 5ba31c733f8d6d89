/*
 * Turns a line's configuration section into ModemSettings and builds the AT commands sent for
 * dialling and the loudspeaker. parseModemSettings takes every key it knows from the LineConfig
 * and checks each one. It reports each problem through config.error() rather than stopping at the
 * first, and returns nothing once any error was recorded. dialCommand filters a dial string down
 * to what a modem dials, and speakerCommand maps the optional speaker settings to ATL and ATM
 * digits.
 */
#include "foundation/tapi/providers/modem/modem_config.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace rvx::tapi::modem {

namespace {

// Port speeds the serial driver knows. (The file reader already dropped the blanks around
// every value.)
constexpr unsigned kSpeeds[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800};

}  // namespace

std::optional<ModemSettings> parseModemSettings(LineConfig& config) {
    ModemSettings s;
    s.name = config.name().empty() ? std::string("Voice modem") : config.name();

    s.device = config.take("device").value_or(std::string());
    // A missing key gives an empty device, which fails here the same way as a relative path.
    if (s.device.empty() || s.device.front() != '/')
        config.error("device", "must be the modem's serial port, like /dev/ttyACM0 or /dev/serial/by-id/...");

    const long speed = config.takeInt("speed", static_cast<long>(s.speed), 1, 4000000);
    // The range check only bounds the number; it must still be one of kSpeeds, so 100000 passes
    // takeInt but is reported here.
    if (std::find(std::begin(kSpeeds), std::end(kSpeeds), static_cast<unsigned>(speed)) == std::end(kSpeeds))
        config.error("speed", "must be one of 9600, 19200, 38400, 57600, 115200, 230400, 460800");
    // Stored even when invalid: the recorded error makes the function return nothing anyway.
    s.speed = static_cast<unsigned>(speed);

    s.init = config.take("init").value_or(std::string());
    if (!s.init.empty()) {
        const bool printable = std::all_of(s.init.begin(), s.init.end(),
                                           [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
        if (!printable) config.error("init", "must be one line of AT commands in plain ASCII");
        // A value without the AT prefix gets it, so "+VGT=128" is sent as "AT+VGT=128"; a
        // one-character value is always prefixed.
        if (s.init.size() < 2 || (s.init.compare(0, 2, "AT") != 0 && s.init.compare(0, 2, "at") != 0))
            s.init = "AT" + s.init;
    }

    s.answerAfterRings = static_cast<int>(config.takeInt("answer_after_rings", 0, 0, 20));

    // "default" leaves the optional unset, so speakerCommand emits no L for it.
    const std::string volume = config.takeChoice("volume", "default", {"default", "low", "medium", "high"});
    if (volume == "low") s.volume = SpeakerVolume::Low;
    else if (volume == "medium") s.volume = SpeakerVolume::Medium;
    else if (volume == "high") s.volume = SpeakerVolume::High;
    const std::string speaker = config.takeChoice("speaker", "default", {"default", "off", "dial", "on", "call-setup"});
    if (speaker == "off") s.speaker = SpeakerMode::Off;
    else if (speaker == "dial") s.speaker = SpeakerMode::Dial;
    else if (speaker == "on") s.speaker = SpeakerMode::On;
    else if (speaker == "call-setup") s.speaker = SpeakerMode::CallSetup;

    s.country = config.take("country").value_or(std::string());
    if (!s.country.empty() &&
        (s.country.size() != 2 || !std::all_of(s.country.begin(), s.country.end(),
                                               [](unsigned char c) { return std::isxdigit(c); })))
        config.error("country", "must be the country's T.35 code as two hex digits, like B5");

    s.commandTimeoutMs = static_cast<int>(config.takeInt("command_timeout_ms", s.commandTimeoutMs, 100, 60000));
    s.dialTimeoutSec = static_cast<int>(config.takeInt("dial_timeout", s.dialTimeoutSec, 1, 600));

    if (config.hasErrors()) return std::nullopt;
    return s;
}

std::string dialCommand(const std::string& dialString) {
    std::string out;
    for (char ch : dialString) {
        // Upper-cased first, so lower-case modifiers and a-d are accepted: "(555) 123-45w" becomes
        // "ATD55512345W", while any other character such as 'x' makes the whole result empty.
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (std::isdigit(static_cast<unsigned char>(c)) || std::string_view("*#ABCD,WTP").find(c) != std::string_view::npos)
            out += c;
        else if (std::string_view(" -()").find(c) != std::string_view::npos)
            continue;
        else
            return {};
    }
    // Something to dial besides the modifiers.
    if (std::none_of(out.begin(), out.end(), [](char c) { return std::string_view("0123456789*#ABCD").find(c) != std::string_view::npos; }))
        return {};
    return "ATD" + out;
}

std::string speakerCommand(std::optional<SpeakerVolume> volume, std::optional<SpeakerMode> mode) {
    // Appended piece by piece: "literal" + std::string trips a false -Wrestrict in GCC 12 at -O2.
    std::string cmd;
    // The volume's index is shifted by one and the mode's is not: High with Off gives "ATL3M0".
    if (volume) cmd.append("L").append(std::to_string(static_cast<int>(*volume) + 1));
    if (mode) cmd.append("M").append(std::to_string(static_cast<int>(*mode)));
    return cmd.empty() ? cmd : std::string("AT").append(cmd);
}

}  // namespace rvx::tapi::modem
