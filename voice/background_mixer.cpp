/*
 * Supplies the background for playback and blends it into the main audio. Prepare resets the
 * position and checks each background file and memory block against the main source's format. Mix
 * then fills its scratch area from the background sources in order, opening each one through Next
 * as the previous one runs out, and replaces each main sample with a weighted average. With
 * BackgroundAutoRepeat the order starts again after the last source; without it the background
 * ends and later buffers pass through unchanged.
 */
#include "voice/background_mixer.h"

#include "foundation/common/kdfiles.h"
#include "voice/doreroz.h"
#include "voice/engine_support.h"

#include <algorithm>

namespace rvx::voice {

void BackgroundMixer::MemoryListAdd(const void* memory, int size) {
    // A null block or a zero size is dropped; dataSize starts at 0 and is filled in by Prepare.
    if (memory && size != 0) memoryList_.push_back({memory, size, 0});
}

int BackgroundMixer::Prepare(const wave::WAVEFORMATEX& mainFormat) {
    index_ = 0;
    bits_ = mainFormat.wBitsPerSample;
    done_ = false;
    source_.close();
    files_.clear();
    if (!owner_.BackgroundFiles.empty()) {
        TDynamicFileList expanded;
        // The expansion is redone at every Prepare, so a change to BackgroundFiles takes effect at
        // the next start; its first error is returned as is.
        int r = ParseFileList(owner_.BackgroundFiles, expanded, true, true);
        if (r != 0) return r;
        for (const auto& entry : expanded) files_.push_back(PlayItem::File(entry.FileName));
    }
    // Files first, then the memory background list; all in the main source's format.
    const PlayItem mainItem =
        PlayItem::Format(static_cast<int>(mainFormat.nSamplesPerSec), mainFormat.wBitsPerSample, mainFormat.nChannels);
    for (auto& item : files_) {
        int r = validatePlayItem(owner_, item, &mainItem);
        if (r != 0) return r;
    }
    for (auto& entry : memoryList_) {
        PlayItem item = PlayItem::Memory(entry.memory, entry.size);
        int r = validatePlayItem(owner_, item, &mainItem);
        if (r != 0) return r;
        // The first block that fails the check stops Prepare with its code; the checked data size
        // is stored with the entry.
        entry.dataSize = item.dataSize;
    }
    return 0;
}

int BackgroundMixer::Next(bool& none) {
    none = false;
    source_.close();
    const std::size_t files = files_.size();
    const std::size_t total = files + memoryList_.size();
    // With no background at all and auto repeat on, index_ wraps to 0 but matches neither branch
    // below, so the background ends instead of looping.
    if (static_cast<std::size_t>(index_) >= total) {
        if (!owner_.BackgroundAutoRepeat) {
            done_ = none = true;
            return 0;
        }
        index_ = 0;
    }
    const auto index = static_cast<std::size_t>(index_);
    int r;
    if (!owner_.BackgroundFiles.empty() && index < files) {
        r = openPlaySource(files_[index].fileName, nullptr, 0, source_);
    } else if (index >= files && index - files < memoryList_.size()) {
        const auto& m = memoryList_[index - files];
        r = openPlaySource({}, m.memory, m.size, source_);
    } else {
        done_ = none = true;
        return 0;
    }
    // A failed open leaves dataSize_ at 0, and its code goes back to Mix, which ends the playback
    // with it.
    read_ = 0;
    dataSize_ = r == 0 ? source_.dataSize() : 0;
    ++index_;
    return r;
}

int BackgroundMixer::Mix(char* data, int n) {
    bool none = false;
    if (!source_.isOpen()) {
        // Once the background has ended, the main data is left as read.
        if (done_) return 0;
        int r = Next(none);
        if (r != 0) return r;
        if (none) return 0;
    }
    int got = 0;
    // scratch_ must hold at least n bytes (see Allocate). When the background ends part way, only
    // the first got bytes are mixed and the rest of data keeps the main samples.
    while (got < n) {
        const std::int64_t want = std::min<std::int64_t>(n - got, dataSize_ - read_);
        if (want <= 0) {
            int r = Next(none);
            if (r != 0) return r;
            if (none) break;
            continue;
        }
        const long k = source_.read(scratch_.data() + got, static_cast<std::size_t>(want));
        // A source that yields nothing before its data size is reached counts as a read failure.
        if (k <= 0) return -93;
        got += static_cast<int>(k);
        read_ += k;
    }
    // Each sample becomes x*background + (1-x)*main, rounded and clamped to the sample range. For
    // 16 bits at volume 25, main 1000 and background -200 give 0.75*1000 + 0.25*(-200) = 700.
    const double x = owner_.BackgroundVolume / 100.0;
    if (bits_ == 16) {
        // Samples are signed little-endian pairs; an odd trailing byte is left unmixed.
        for (int i = 0; i + 1 < got; i += 2) {
            auto main = static_cast<std::int16_t>(std::uint16_t(std::uint8_t(data[i]) | std::uint8_t(data[i + 1]) << 8));
            auto back = static_cast<std::int16_t>(
                std::uint16_t(std::uint8_t(scratch_[i]) | std::uint8_t(scratch_[i + 1]) << 8));
            auto v = std::clamp<std::int64_t>(roundEven(x * back + (1 - x) * main), -32768, 32767);
            auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
            data[i] = static_cast<char>(u & 0xFF);
            data[i + 1] = static_cast<char>(u >> 8);
        }
    } else if (bits_ == 8) {
        // 8-bit samples are unsigned: at volume 50, main 200 and background 100 give 150. Any
        // other sample size leaves data unchanged, though the background bytes are still consumed.
        for (int i = 0; i < got; ++i) {
            const double v = x * std::uint8_t(scratch_[i]) + (1 - x) * std::uint8_t(data[i]);
            data[i] = static_cast<char>(static_cast<std::uint8_t>(std::clamp<std::int64_t>(roundEven(v), 0, 255)));
        }
    }
    return 0;
}


}  // namespace rvx::voice
