// The background of DOReroz playback: the files of BackgroundFiles, then the memory
// background list, read in turn and mixed into each buffer just read from the main source
// with the weight BackgroundVolume.
#pragma once

#include "foundation/riff/riff.h"
#include "foundation/wave/wave.h"
#include "voice/play_source.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rvx {
class DOReroz;
}

namespace rvx::voice {

class BackgroundMixer {
public:
    explicit BackgroundMixer(DOReroz& owner) : owner_(owner) {}

    // The memory background list (MemoryBackListAdd, MemoryBackListClear).
    void MemoryListAdd(const void* memory, int size);
    void MemoryListClear() { memoryList_.clear(); }

    // At every start: expand BackgroundFiles and check every background against the main
    // source's format (51 when it differs); nothing is opened yet.
    int Prepare(const wave::WAVEFORMATEX& mainFormat);
    // The scratch area, as large as a play buffer; may throw std::bad_alloc.
    void Allocate(std::size_t bytes) { scratch_.assign(bytes, 0); }
    // Mix n bytes just read from the main source; an error ends the playback.
    int Mix(char* data, int n);
    void Close() { source_.close(); }

private:
    // Open the next background source; none when there is no more background.
    int Next(bool& none);

    DOReroz& owner_;
    std::vector<PlayItem> files_;          // BackgroundFiles, expanded
    std::vector<MemorySound> memoryList_;  // the memory background list
    int index_ = 0;
    bool done_ = false;
    riff::WaveReader source_;
    std::int64_t read_ = 0, dataSize_ = 0;
    int bits_ = 16;
    std::vector<char> scratch_;
};

}  // namespace rvx::voice
