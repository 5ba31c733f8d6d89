// The sounds DOReroz plays: wave files and memory sounds, checked and opened alike.
#pragma once

#include "foundation/riff/riff.h"

#include <string>
#include <utility>

namespace rvx {
class DOReroz;
}

namespace rvx::voice {

// One item of a play list or of the background: a file or a memory sound, with the format
// found when it was checked.
struct PlayItem {
    static PlayItem File(std::string name) {
        PlayItem item;
        item.fileName = std::move(name);
        return item;
    }
    static PlayItem Memory(const void* block, int blockSize) {
        PlayItem item;
        item.memory = block;
        item.size = blockSize;
        return item;
    }
    // Only a format, to check other items against.
    static PlayItem Format(int rate, int bits, int channels) {
        PlayItem item;
        item.rate = rate;
        item.bits = bits;
        item.channels = channels;
        return item;
    }

    std::string fileName;
    const void* memory = nullptr;
    int size = 0;  // block size (memory sounds)
    int rate = 0, bits = 0, channels = 0;
    int dataSize = 0;
};

// An entry of the memory play list or of the memory background list.
struct MemorySound {
    const void* memory;
    int size;
    int dataSize;
};

// Reads the item's header (ValidateFile or MemoryGetInfo) and fills in its format and data
// size; 51 when `previous` is given and the formats differ.
int validatePlayItem(DOReroz& owner, PlayItem& item, const PlayItem* previous);

// Opens a file, or a memory sound when `memory` is set, with the playback variant of the
// header reader: on success it stands at the first data byte.
int openPlaySource(const std::string& fileName, const void* memory, int size, riff::WaveReader& reader);

}  // namespace rvx::voice
