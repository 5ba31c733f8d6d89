// The pieces behind speech.h: the engine wrapper and the conversion to the message format.
#pragma once

#include "speech.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rvx::speech::detail {

// ---- the engine (espeak_engine.cpp) ----

struct EngineVoice {
    std::string name;        // the engine's name, which selects it
    std::string identifier;  // its file in the engine's data
    bool formant = true;     // the engine's own synthesis (variants apply); false for other back ends
};

// The engine's voices whose first language is Persian and that load. Empty (and false)
// when the engine cannot be started.
bool persianEngineVoices(std::vector<EngineVoice>& out);

enum class EngineResult { Ok, NoEngine, UnknownVoice };

// Speaks the runs one after the other into `samples` at the engine's rate (`rate`).
// A run whose script voice does not load is spoken by the chosen voice.
EngineResult speak(const std::vector<TextRun>& runs, const Settings& settings, std::vector<std::int16_t>& samples,
                   int& rate);

// ---- the message format (telephone_sound.cpp) ----

// True when some sample rises above the level where speech is heard at all.
bool audible(const std::vector<std::int16_t>& samples);

// Resampled from `rate` to kSampleRate, peaks brought below full scale, kEdgeSilenceMs of
// silence added at both ends.
std::vector<std::int16_t> toMessageFormat(const std::vector<std::int16_t>& samples, int rate);

}  // namespace rvx::speech::detail
