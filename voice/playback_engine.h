// The playback engine of DOReroz: one source (a wave file or a memory sound) or a list of
// them, double-buffered on an output device with half-second buffers, optionally repeated
// and with background sound mixed in. Device completions and the TimerPlay ticks arrive
// from the component's message window.
#pragma once

#include "foundation/riff/riff.h"
#include "foundation/wave/wave.h"
#include "voice/background_mixer.h"
#include "voice/doreroz.h"
#include "voice/play_source.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rvx::voice {

class PlaybackEngine {
public:
    explicit PlaybackEngine(DOReroz& owner);
    PlaybackEngine(const PlaybackEngine&) = delete;
    PlaybackEngine& operator=(const PlaybackEngine&) = delete;

    int Play(int DeviceID, const std::string& FileName, int StartPosition, int EndPosition);
    int MemoryPlay(const void* Memory, int Size, int DeviceID, int StartPosition, int EndPosition);
    int PlayMultipleFiles(int DeviceID, const std::string& FileNames, int& TotalSize);
    int MemoryListPlay(int DeviceID, int& TotalSize);
    // Stop (PlayStop, and every stop of the engine itself): ssPlayDone when a report is due.
    void StopPlayback();
    int PlayPause();
    int PlayContinue();

    TPlayingState PlayingState() const;
    // The format of the source opened last.
    const wave::WAVEFORMATEX& Format() const { return playFmt_; }

    // The memory play list (MemoryListAdd, MemoryListClear).
    void MemoryListAdd(const void* memory, int size);
    void MemoryListClear() { memPlayList_.clear(); }
    BackgroundMixer& Background() { return background_; }

    // ---- from the message window ----
    void OnBufferDone(std::uintptr_t handle);
    void OnDeviceClosed(std::uintptr_t handle);
    void PlayTimerTick();

private:
    enum class PlayState { Idle, DeviceOpen, HeadersPrepared, Playing, Paused, Stopping };
    enum class SourceKind { Single, FileList, MemoryList };

    bool StopAllPlayback();
    int PlayList(int DeviceID, SourceKind kind, int& TotalSize);
    int StartPlayback(int DeviceID, const std::string& fileName, const void* memory, int size, int StartPosition,
                      int EndPosition);
    int OpenMainSource(const std::string& fileName, const void* memory, int size, std::int64_t start,
                       std::int64_t end);
    int OpenListItem();
    int Refill();
    void CloseSources();
    bool DevicePlayedBytes(std::int64_t& bytes);
    bool ReadPlayPosition(int& position);
    bool PlayTimerConditions() const;

    DOReroz& owner_;
    PlayState playState_ = PlayState::Idle;
    wave::HWAVEOUT hwo_ = nullptr;
    wave::WAVEFORMATEX playFmt_{0, 0, 0, 0, 0, 0, 0};
    int playBufferSize_ = 0;
    std::vector<char> playBuf_[2];
    wave::WAVEHDR playHdr_[2];
    int slot_ = 0;
    std::int64_t readPos_ = 0, startPos_ = 0, endPos_ = 0;
    std::int64_t positionBase_ = 0;
    int endReport_ = 0;
    int listEndReport_ = 0;  // TotalSize - 1 of the list being started
    int pausePosition_ = 0;
    bool pausePositionValid_ = false;
    int deferredDone_ = 0;  // completions that arrived while paused
    bool lastQueued_ = false, finished_ = false;
    SourceKind sourceKind_ = SourceKind::Single;
    int listIndex_ = 0;
    std::vector<PlayItem> fileList_;
    std::vector<MemorySound> memPlayList_;
    riff::WaveReader source_;
    BackgroundMixer background_;
};

}  // namespace rvx::voice
