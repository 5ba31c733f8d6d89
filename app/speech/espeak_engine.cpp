// The espeak-ng library in this process: started once, synthesising synchronously into
// memory. Its state is global, so every use holds one lock.
#include "speech_internal.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace rvx::speech::detail {

namespace {

std::mutex engineLock;
// Where the synthesis callback puts the samples; set only while the lock is held.
std::vector<std::int16_t>* sink = nullptr;

int collect(short* wav, int count, espeak_EVENT*) {
    if (sink && wav && count > 0) sink->insert(sink->end(), wav, wav + count);
    return 0;  // go on
}

// The engine's output rate, or 0 when it cannot be started. Called with the lock held.
int engineRate() {
    static int rate = -1;
    if (rate < 0) {
        // Without DONT_EXIT the library ends the process when its data is missing.
        const int r = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
        rate = r > 0 ? r : 0;
        if (rate > 0) espeak_SetSynthCallback(collect);
    }
    return rate;
}

// The first language of a voice: its list is (priority byte, name, NUL)..., NUL.
std::string firstLanguage(const espeak_VOICE& v) {
    if (!v.languages || v.languages[0] == 0) return {};
    return std::string(v.languages + 1);
}

bool setVoice(const std::string& name, const Settings& s) {
    if (espeak_SetVoiceByName(name.c_str()) != EE_OK) return false;
    espeak_SetParameter(espeakRATE, std::clamp(s.rate, kMinRate, kMaxRate), 0);
    espeak_SetParameter(espeakPITCH, std::clamp(s.pitch, kMinPitch, kMaxPitch), 0);
    return true;
}

// "+f3" of "fa+f3": the variant part of a voice id, applied to the other scripts' voices.
std::string variantOf(const std::string& voice) {
    const auto plus = voice.find('+');
    return plus == std::string::npos ? std::string() : voice.substr(plus);
}

}  // namespace

bool persianEngineVoices(std::vector<EngineVoice>& out) {
    std::lock_guard guard(engineLock);
    out.clear();
    if (engineRate() == 0) return false;
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (; list && *list; ++list) {
        const espeak_VOICE& v = **list;
        const std::string language = firstLanguage(v);
        // Persian in Arabic script; the Latin-script (transliterated) Persian voice does not
        // read what the operator types.
        if (language != "fa" && language.rfind("fa-", 0) != 0) continue;
        if (language.find("latn") != std::string::npos) continue;
        if (!v.name || !v.identifier) continue;
        // A voice whose back end is not installed is listed but does not load.
        if (espeak_SetVoiceByName(v.name) != EE_OK) continue;
        out.push_back({.name = v.name,
                       .identifier = v.identifier,
                       .formant = std::strncmp(v.identifier, "mb/", 3) != 0});
    }
    return true;
}

EngineResult speak(const std::vector<TextRun>& runs, const Settings& settings, std::vector<std::int16_t>& samples,
                   int& rate) {
    std::lock_guard guard(engineLock);
    samples.clear();
    rate = engineRate();
    if (rate == 0) return EngineResult::NoEngine;
    if (!setVoice(settings.voice, settings)) return EngineResult::UnknownVoice;
    const std::string variant = variantOf(settings.voice);
    sink = &samples;
    for (const TextRun& run : runs) {
        if (run.language.empty() || !setVoice(run.language + variant, settings)) setVoice(settings.voice, settings);
        const QByteArray text = run.text.toUtf8();
        // About 100 ms of sound per character at the engine's rate: fewer reallocations.
        samples.reserve(samples.size() + static_cast<std::size_t>(text.size()) * rate / 10);
        // Plain text: markup characters are read as the characters they are.
        espeak_Synth(text.constData(), static_cast<size_t>(text.size()) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                     nullptr, nullptr);
    }
    sink = nullptr;
    return EngineResult::Ok;
}

}  // namespace rvx::speech::detail
