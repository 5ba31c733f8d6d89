// Helpers that the playback and capture engines of DOReroz share.
#pragma once

#include "foundation/core/scheduler.h"
#include "foundation/riff/riff.h"
#include "foundation/wave/wave.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace rvx::voice {

// Nearest integer, halves to even.
inline std::int64_t roundEven(double v) { return static_cast<std::int64_t>(std::nearbyint(v)); }

// An odd byte count raised to the next even one.
inline int evenUp(std::int64_t v) { return static_cast<int>(v % 2 ? v + 1 : v); }

inline void pumpMessages() { core::Scheduler::instance().processPending(); }

// Process pending messages for a while (virtual time moves on in tests). In real time a
// nested event loop waits without using the processor.
void pumpFor(core::Duration d);

inline std::uintptr_t handleValue(const void* h) { return reinterpret_cast<std::uintptr_t>(h); }

// A reader's failure to open a file as the error number of the playback paths.
int openFailureNumber(const riff::WaveReader& reader, const std::string& fileName, bool playback);

// Give both headers their buffers and prepare them, header 0 first; when header 1 fails,
// header 0 is unprepared again.
template <typename Handle, typename Prepare, typename Unprepare>
wave::MMRESULT prepareHeaders(Handle h, wave::WAVEHDR (&hdr)[2], std::vector<char> (&buf)[2], int size,
                              Prepare prepare, Unprepare unprepare) {
    for (int i = 0; i < 2; ++i) {
        hdr[i] = wave::WAVEHDR{};
        hdr[i].lpData = buf[i].data();
        hdr[i].dwBufferLength = static_cast<wave::DWORD>(size);
    }
    wave::MMRESULT m = prepare(h, &hdr[0], sizeof(wave::WAVEHDR));
    if (m == wave::MMSYSERR_NOERROR) {
        m = prepare(h, &hdr[1], sizeof(wave::WAVEHDR));
        if (m != wave::MMSYSERR_NOERROR) unprepare(h, &hdr[0], sizeof(wave::WAVEHDR));
    }
    return m;
}

}  // namespace rvx::voice
