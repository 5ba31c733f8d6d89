#include "foundation/tapi/providers/modem/answer_watch.h"

#include <cstdlib>

namespace rvx::tapi::modem {

AnswerWatch::Verdict AnswerWatch::event(char code, Clock::time_point now) {
    switch (code) {
    case 'r':
        lastRingBack_ = now;
        soundSince_.reset();  // the sound was this ring-back burst
        return tick(now);
    case 'b': return Verdict::Busy;
    case 'd': return Verdict::NoAnswer;  // dial tone: the exchange gave the line back
    case 'q': return Verdict::Answered;  // quiet after speech: someone said something
    case 's':
        // Silence where ring-back was: the ringing stopped and the party says nothing.
        // Before any ring-back it only says that nothing was heard yet.
        return ringBackHeard() ? Verdict::Answered : tick(now);
    case 'c':  // a fax machine calling, or the answer tone of a fax or data modem
    case 'e':
    case 'a':
        fax_ = true;
        return Verdict::Answered;
    default: return tick(now);
    }
}

AnswerWatch::Verdict AnswerWatch::key(char digit, Clock::time_point) {
    keys_ += digit;
    return Verdict::Answered;
}

AnswerWatch::Verdict AnswerWatch::audio(const std::int16_t* pcm, std::size_t count, Clock::time_point now) {
    if (count == 0) return tick(now);
    long long sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += std::abs(static_cast<int>(pcm[i]));
    const bool sound = sum / static_cast<long long>(count) >= kSoundLevel;
    const bool inRingBurst = lastRingBack_ && now - *lastRingBack_ < kRingBurst;
    if (sound && !inRingBurst) {
        if (!soundSince_) {
            soundSince_ = now;
            soundFrames_ = 0;
        }
        ++soundFrames_;
    }
    return tick(now);
}

AnswerWatch::Verdict AnswerWatch::tick(Clock::time_point now) {
    if (lastRingBack_) {
        // Sound only counts as a voice on a modem that showed it reports ring-back: on
        // others it may be the ring-back itself.
        if (soundSince_ && soundFrames_ >= kVoiceFrames && now - *soundSince_ >= kVoiceConfirm)
            return Verdict::Answered;
        if (now - *lastRingBack_ >= kRingBackGone) return Verdict::Answered;
    } else if (now - start_ >= kNoRingBack) {
        return Verdict::Answered;
    }
    return Verdict::Waiting;
}

}  // namespace rvx::tapi::modem
