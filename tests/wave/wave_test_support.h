// A sink that records every wave notification with the time it arrived.
#pragma once

#include "foundation/core/message_sink.h"
#include "foundation/core/scheduler.h"
#include "foundation/wave/wave.h"

#include <vector>

namespace rvx::wave::test {

// One record per message the sink took in. The header pointer still points at the caller's live
// header, so its fields can differ later from the flags and byte count copied here.
struct Notice {
    UINT msg;
    std::uintptr_t handle;
    WAVEHDR* hdr;
    DWORD flags;          // the header's flags when the notice arrived
    DWORD bytesRecorded;  // the header's dwBytesRecorded when the notice arrived
    core::TimePoint at;
};

class NoticeSink {
public:
    NoticeSink()
        : sink_([this](core::Message& m) {
              // The message's lParam carries the header. With a null lParam, hdr is null and flags
              // and bytesRecorded are stored as 0 instead of being read.
              auto* hdr = reinterpret_cast<WAVEHDR*>(m.lParam);
              // The handle is taken from wParam, and the time comes from the scheduler's clock
              // when the message is delivered.
              notices.push_back({m.msg, m.wParam, hdr, hdr ? hdr->dwFlags : 0, hdr ? hdr->dwBytesRecorded : 0,
                                 core::Scheduler::instance().now()});
          }) {}
    core::SinkRef ref() const { return sink_.ref(); }
    std::vector<UINT> messages() const {
        std::vector<UINT> out;
        for (const auto& n : notices) out.push_back(n.msg);
        return out;
    }
    std::vector<Notice> notices;

private:
    core::MessageSink sink_;
};

inline WAVEFORMATEX pcm(DWORD rate, WORD channels, WORD bits) {
    WAVEFORMATEX f;
    f.nSamplesPerSec = rate;
    f.nChannels = channels;
    f.wBitsPerSample = bits;
    // For example, pcm(44100, 2, 16) gives a block align of 2 * 16 / 8 = 4 bytes and an average of
    // 44100 * 4 = 176400 bytes a second.
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// A caller's buffer with its bytes.
struct Buffer {
    explicit Buffer(std::vector<char> bytes) : data(std::move(bytes)) {
        // The header points into this object's own vector, so the bytes live exactly as long as
        // the Buffer.
        hdr.lpData = data.data();
        hdr.dwBufferLength = static_cast<DWORD>(data.size());
    }
    std::vector<char> data;
    WAVEHDR hdr;
};

inline std::vector<char> pattern(std::size_t n, int seed) {
    std::vector<char> v(n);
    // Each value is masked to 0..127, so the char is never negative. For example, seed 3 gives 3
    // at i = 0 and (140 + 3) & 0x7f = 15 at i = 20.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 7 + seed) & 0x7f);
    return v;
}

}  // namespace rvx::wave::test
