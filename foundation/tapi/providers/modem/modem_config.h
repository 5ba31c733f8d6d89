// The settings of a "modem" line and the dial strings it sends, read from its [lineN]
// section of the telephony configuration file.
#pragma once

#include "foundation/tapi/provider.h"

#include <optional>
#include <string>

namespace rvx::tapi::modem {

// Loudspeaker settings as modems take them: volume ATL1..ATL3, mode ATM0..ATM3.
enum class SpeakerVolume { Low, Medium, High };
enum class SpeakerMode { Off, Dial, On, CallSetup };

struct ModemSettings {
    std::string name;                   // the line's name
    std::string device;                 // /dev/ttyACM0, /dev/ttyUSB0, /dev/serial/by-id/...
    unsigned speed = 115200;            // bits per second on the port
    std::string init;                   // extra AT command sent after the voice set-up, or empty
    int answerAfterRings = 0;           // 0: an application answers; n: the line answers at ring n
    std::optional<SpeakerVolume> volume;
    std::optional<SpeakerMode> speaker;
    std::string country;                // T.35 country code for AT+GCI (two hex digits), or empty
    int commandTimeoutMs = 3000;        // how long the modem may take to answer a command
    int dialTimeoutSec = 90;            // how long a dialled call may take to be answered
};

// Reads the section; reports each problem with config.error() and returns nothing then.
std::optional<ModemSettings> parseModemSettings(LineConfig& config);

// The AT command for a dial string, or empty when it holds something a modem must not be
// sent. Digits, '*', '#', A-D and the modifiers ',' (pause), 'W' (wait for dial tone),
// 'T' (tone) and 'P' (pulse) are passed on; blanks, '-', '(' and ')' are dropped.
std::string dialCommand(const std::string& dialString);

// ATL<n>M<n> for the settings given, or empty when neither is set.
std::string speakerCommand(std::optional<SpeakerVolume> volume, std::optional<SpeakerMode> mode);

}  // namespace rvx::tapi::modem
