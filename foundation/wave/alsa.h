// Sound cards through ALSA.
//
// addAlsaDevices() registers the PCMs that ALSA's device hints offer (what `aplay -L`
// lists): "default" first, then the others in ALSA's order; "null" and the converter
// plugins are left out. A hint with IOID "Output" is only a playback device, "Input"
// only a recording device, none both. A device's name is the first line of the hint's
// description, or the PCM name when several hints share that line.
//
// Each open stream runs one thread that writes or reads the PCM and only reports through
// the service's listener. Streams keep to real time even on a PCM that does not (a file
// or null plugin): they never run more than a fraction of a second ahead of the clock.
#pragma once

#include "foundation/wave/device.h"

#include <string>
#include <vector>

namespace rvx::wave {

struct AlsaPcmHint {
    std::string pcm;   // what snd_pcm_open takes
    std::string name;  // what the device shows
    bool playback = false;
    bool capture = false;
};

// The PCMs addAlsaDevices() would register, in that order.
std::vector<AlsaPcmHint> alsaPcmHints();

// Registers them; returns how many devices were added (playback and recording together).
int addAlsaDevices();

// One ALSA PCM as a device.
std::shared_ptr<OutputDevice> makeAlsaOutputDevice(const std::string& pcm, const std::string& name);
std::shared_ptr<InputDevice> makeAlsaInputDevice(const std::string& pcm, const std::string& name);

}  // namespace rvx::wave
