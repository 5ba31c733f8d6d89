/*
 * Checks and opens play items, files and memory sounds alike.
 */
#include "voice/play_source.h"

#include "voice/doreroz.h"
#include "voice/engine_support.h"

#include <algorithm>
#include <cstddef>

namespace rvx::voice {

int validatePlayItem(DOReroz& owner, PlayItem& item, const PlayItem* previous) {
    int dataSize = 0;
    int r = item.memory ? owner.MemoryGetInfo(item.memory, item.size, dataSize, item.rate, item.bits, item.channels)
                        : owner.ValidateFile(item.fileName, dataSize, item.rate, item.bits, item.channels);
    if (r != 0) return r;
    // Items after the first must match the previous item's rate, bits and channels; dataSize is
    // stored only on success.
    if (previous && !(item.rate == previous->rate && item.bits == previous->bits && item.channels == previous->channels))
        return 51;
    item.dataSize = dataSize;
    return 0;
}

int openPlaySource(const std::string& fileName, const void* memory, int size, riff::WaveReader& reader) {
    int r;
    if (memory) {
        // A negative size counts as an empty block.
        r = reader.openMemory(memory, static_cast<std::size_t>(std::max(0, size)));
    } else {
        r = reader.openFile(fileName);
        // Only an open failure is mapped, with the playback numbers; other results are returned as
        // they are.
        if (r == riff::kOpenFailed) return openFailureNumber(reader, fileName, true);
    }
    return r;
}

}  // namespace rvx::voice
