/*
 * Plays wave sources on an output device: every start stops any current playback first, opens the
 * source through OpenMainSource, sizes two buffers and queues them with Refill. The device reports
 * each finished buffer through the message window to OnBufferDone, which refills it, moves to the
 * next list item or wraps for AutoRepeat, until the buffer marked last completes. playState_
 * climbs Idle, DeviceOpen, HeadersPrepared, Playing (or Paused), Stopping, and StopPlayback undoes
 * only the steps that order shows were done. Handlers raised through owner_ may stop or restart
 * playback at any point, so after each event or message pump the code checks that the state and
 * device handle are still its own.
 */
#include "voice/playback_engine.h"

#include "foundation/common/kdfiles.h"
#include "foundation/core/ui_services.h"
#include "foundation/wave/device.h"
#include "voice/doreroz.h"
#include "voice/engine_support.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

namespace rvx::voice {

using namespace wave;

namespace {

// The mark in a header's dwUser: this buffer holds the end of the playback, or more follows.
constexpr std::uintptr_t kMoreFollows = 0;
constexpr std::uintptr_t kLastBuffer = 1;

}  // namespace

PlaybackEngine::PlaybackEngine(DOReroz& owner) : owner_(owner), background_(owner) {}

// Stopping counts as idle for callers, while the set-up states DeviceOpen and HeadersPrepared
// already count as playing.
TPlayingState PlaybackEngine::PlayingState() const {
    if (playState_ == PlayState::Idle || playState_ == PlayState::Stopping) return psIdle;
    return playState_ == PlayState::Paused ? psPaused : psPlaying;
}

// A null pointer or a size of zero adds nothing; otherwise the pointer and size are stored as
// given.
void PlaybackEngine::MemoryListAdd(const void* memory, int size) {
    if (memory && size != 0) memPlayList_.push_back({memory, size, 0});
}

// Only a close of the current device seen while Playing stops; messages for an older handle, or a
// close seen while paused or stopping, are ignored.
void PlaybackEngine::OnDeviceClosed(std::uintptr_t handle) {
    if (hwo_ && handle == handleValue(hwo_) && playState_ == PlayState::Playing) StopPlayback();
}

// Play timer events need all three: a positive interval, Enabled, and an OnTimerPlay handler.
bool PlaybackEngine::PlayTimerConditions() const {
    return owner_.TimerPlay().Milliseconds() > 0 && owner_.TimerPlay().Enabled() && owner_.OnTimerPlay;
}

bool PlaybackEngine::StopAllPlayback() {
    // A handler of the ssPlayDone delivered by the stop may start a new playback; that
    // one is stopped too, so the caller starts from idle. A handler that answers every
    // stop with a new playback would keep this loop going for ever: after a few rounds
    // its latest playback is left running and the caller gives up.
    constexpr int kStopRounds = 4;
    for (int round = 0; round < kStopRounds && playState_ != PlayState::Idle; ++round) StopPlayback();
    return playState_ == PlayState::Idle;
}

int PlaybackEngine::Play(int DeviceID, const std::string& FileName, int StartPosition, int EndPosition) {
    // EndPosition -1 means to the end of the data; anything lower is refused with -10 before the
    // running playback is touched.
    if (EndPosition < -1) return -10;
    if (!StopAllPlayback()) return -2;
    sourceKind_ = SourceKind::Single;
    return StartPlayback(DeviceID, FileName, nullptr, 0, StartPosition, EndPosition);
}

int PlaybackEngine::MemoryPlay(const void* Memory, int Size, int DeviceID, int StartPosition, int EndPosition) {
    if (EndPosition < -1) return -10;
    if (!StopAllPlayback()) return -2;
    // Checked only after the stop, so a bad memory argument still ends the playback that was
    // running.
    if (!Memory || Size <= 0) return -88;
    sourceKind_ = SourceKind::Single;
    return StartPlayback(DeviceID, {}, Memory, Size, StartPosition, EndPosition);
}

int PlaybackEngine::PlayMultipleFiles(int DeviceID, const std::string& FileNames, int& TotalSize) {
    if (FileNames.empty()) return -10;
    // Zeroed only after the empty check, so an empty FileNames leaves the caller's value as it
    // was.
    TotalSize = 0;
    if (!StopAllPlayback()) return -2;
    TDynamicFileList expanded;
    int r = ParseFileList(FileNames, expanded, true, true);
    if (r != 0) return r;
    fileList_.clear();
    for (const auto& entry : expanded) fileList_.push_back(PlayItem::File(entry.FileName));
    return PlayList(DeviceID, SourceKind::FileList, TotalSize);
}

int PlaybackEngine::MemoryListPlay(int DeviceID, int& TotalSize) {
    TotalSize = 0;
    if (!StopAllPlayback()) return -2;
    if (memPlayList_.empty()) return -10;
    fileList_.clear();
    for (const auto& entry : memPlayList_) fileList_.push_back(PlayItem::Memory(entry.memory, entry.size));
    return PlayList(DeviceID, SourceKind::MemoryList, TotalSize);
}

int PlaybackEngine::PlayList(int DeviceID, SourceKind kind, int& TotalSize) {
    std::int64_t total = 0;
    for (std::size_t i = 0; i < fileList_.size(); ++i) {
        // Each item is checked against the one before it (null for the first), and the first
        // failure returns before playback starts.
        int r = validatePlayItem(owner_, fileList_[i], i > 0 ? &fileList_[i - 1] : nullptr);
        if (r != 0) return r;
        total += fileList_[i].dataSize;
    }
    // Summed in 64 bits and clamped, so a list of more than INT_MAX bytes reports INT_MAX instead
    // of wrapping.
    TotalSize = static_cast<int>(std::min<std::int64_t>(total, std::numeric_limits<int>::max()));
    listIndex_ = 0;
    sourceKind_ = kind;
    // The list's end report is its last byte offset across all items: items of 1000 and 500 data
    // bytes give TotalSize 1500 and report 1499.
    listEndReport_ = TotalSize - 1;
    // Copied rather than referenced, so the arguments do not depend on fileList_, which
    // StopPlayback clears.
    const PlayItem first = fileList_[0];
    return StartPlayback(DeviceID, first.fileName, first.memory, first.size, 0, -1);
}

int PlaybackEngine::OpenMainSource(const std::string& fileName, const void* memory, int size, std::int64_t start,
                            std::int64_t end) {
    if (!memory && fileName.empty()) return -10;
    int r = openPlaySource(fileName, memory, size, source_);
    if (r != 0) return r;
    const auto& f = source_.format();
    playFmt_.wFormatTag = WAVE_FORMAT_PCM;
    playFmt_.nChannels = f.channels;
    playFmt_.nSamplesPerSec = f.samplesPerSec;
    playFmt_.nAvgBytesPerSec = f.avgBytesPerSec;
    playFmt_.nBlockAlign = f.blockAlign;
    playFmt_.wBitsPerSample = f.bitsPerSample;
    playFmt_.cbSize = 0;

    const std::int64_t dataSize = source_.dataSize();
    // end is inclusive: -1 or a value past the data becomes the last byte, so 1000 data bytes give
    // 999.
    if (end == -1 || end >= dataSize) end = dataSize - 1;
    // For 16-bit data the range is widened to whole samples: start 5 and end 100 become 4 and 101.
    if (f.bitsPerSample == 16) {
        if (start % 2 != 0) --start;
        if (end % 2 == 0) ++end;
        // A 16-bit data chunk of odd size: never read past its last byte.
        if (end >= dataSize) end = dataSize - 1;
    }
    // A negative start becomes 0, and a start past end is pulled back to end, so Refill always has
    // at least one byte to ask for.
    if (start < 0) start = 0;
    if (start > end) start = end;
    if (!source_.seekData(static_cast<std::uint64_t>(start))) {
        source_.close();
        return -93;
    }
    // readPos_ is the next byte to read; startPos_ is where AutoRepeat seeks back to and the base
    // of reported positions.
    readPos_ = startPos_ = start;
    endPos_ = end;
    return 0;
}

int PlaybackEngine::StartPlayback(int DeviceID, const std::string& fileName, const void* memory, int size,
                           int StartPosition, int EndPosition) {
    UINT device = 0;
    int r = owner_.ResolveDevice(DeviceID, true, device);
    if (r != 0) return r;
    r = OpenMainSource(fileName, memory, size, StartPosition, EndPosition);
    if (r != 0) return r;

    // A format no device takes is refused before its buffers are sized from it (a bad
    // header could ask for gigabytes).
    if (!isPlainPcm(playFmt_)) {
        CloseSources();
        return 14;
    }
    // Half a second of sound per buffer, in whole sample frames.
    std::int64_t bufferSize = roundEven(playFmt_.nAvgBytesPerSec * 0.5);
    // Trimmed down to whole frames: 11025 Hz mono 16-bit gives 22050 * 0.5 = 11025 bytes, cut to
    // 11024 for a block align of 2.
    if (playFmt_.nBlockAlign > 1) bufferSize -= bufferSize % playFmt_.nBlockAlign;
    playBufferSize_ = static_cast<int>(bufferSize);
    try {
        for (auto& b : playBuf_) b.assign(static_cast<std::size_t>(playBufferSize_), 0);
        background_.Allocate(static_cast<std::size_t>(playBufferSize_));
    } catch (const std::bad_alloc&) {
        CloseSources();
        return -50;
    }
    r = background_.Prepare(playFmt_);
    if (r != 0) {
        CloseSources();
        return r;
    }
    // Positions of this playback count from the device's first byte until AutoRepeat rebases them
    // in Refill.
    positionBase_ = 0;

    // CALLBACK_WINDOW sends the device's completions to the owner's message window, from which
    // they reach OnBufferDone and OnDeviceClosed.
    MMRESULT m = waveOutOpen(&hwo_, device, &playFmt_, owner_.MessageWindowRef(), 0, CALLBACK_WINDOW);
    if (m != MMSYSERR_NOERROR) {
        // The state is still Idle here, so StopPlayback only closes the sources.
        hwo_ = nullptr;
        StopPlayback();
        return WaveErrorToNumber(m, true);
    }
    // Each state set from here on tells StopPlayback how much to undo; the enum order is the
    // teardown order.
    playState_ = PlayState::DeviceOpen;
    m = prepareHeaders(hwo_, playHdr_, playBuf_, playBufferSize_, waveOutPrepareHeader, waveOutUnprepareHeader);
    if (m != MMSYSERR_NOERROR) {
        StopPlayback();
        return WaveErrorToNumber(m);
    }
    playState_ = PlayState::HeadersPrepared;
    // slot_ is the buffer to fill now and, once both are queued, the one the device finishes next.
    slot_ = 0;
    // A list reports its total at its end; set here, before any handler runs, so that a
    // playback a handler starts keeps its own end report.
    endReport_ = sourceKind_ == SourceKind::Single ? static_cast<int>(endPos_) : listEndReport_;
    lastQueued_ = false;
    finished_ = false;
    deferredDone_ = 0;
    playState_ = PlayState::Playing;

    // Slot 0 is queued before ssPlayBegin, so the device is already playing when handlers run.
    r = Refill();
    if (r != 0) return r;
    // A handler may stop, pause or replace the playback (handles are never reused). A
    // pause only holds this playback: its second buffer is queued all the same, so it
    // goes on after PlayContinue. A stop means the start did not complete. A replacement
    // is the handler's own playback, which goes on.
    const HWAVEOUT h = hwo_;
    auto ours = [&] { return hwo_ == h && (playState_ == PlayState::Playing || playState_ == PlayState::Paused); };
    auto ended = [&]() -> int { return playState_ == PlayState::Idle ? -93 : 0; };
    owner_.SoundState(ssPlayBegin, StartPosition, 0);
    if (PlayTimerConditions() && ours() && playState_ == PlayState::Playing) {
        owner_.Raise(owner_.OnTimerPlay, StartPosition);
        if (ours() && playState_ == PlayState::Playing) owner_.TimerPlay().SetRunning(true);
    }
    if (!ours()) return ended();
    // If the whole range fit in one buffer, slot 1 stays unqueued and OnBufferDone ends on slot
    // 0's completion.
    if (!lastQueued_) {
        slot_ = 1;
        r = Refill();
        if (r != 0) return r;
    }
    // Buffers complete in queue order, so the next completion is slot 0's.
    slot_ = 0;
    return 0;
}

int PlaybackEngine::OpenListItem() {
    const PlayItem& item = fileList_[static_cast<std::size_t>(listIndex_)];
    // Each list item plays from its first to its last data byte; a file item passes size 0.
    return OpenMainSource(item.fileName, item.memory, item.memory ? item.size : 0, 0, -1);
}

bool PlaybackEngine::DevicePlayedBytes(std::int64_t& bytes) {
    if (!hwo_) return false;
    MMTIME t;
    t.wType = TIME_BYTES;
    // Fails when there is no device or it reports the time in a unit other than bytes.
    if (waveOutGetPosition(hwo_, &t) != MMSYSERR_NOERROR || t.wType != TIME_BYTES) return false;
    bytes = t.u.cb;
    return true;
}

bool PlaybackEngine::ReadPlayPosition(int& position) {
    std::int64_t bytes = 0;
    if (!DevicePlayedBytes(bytes)) return false;
    // With start 4000, 88200 bytes played and no rebase this gives 92200; list items always start
    // at 0, so a list's position counts bytes across its items.
    position = static_cast<int>(bytes + startPos_ - positionBase_);
    return true;
}

int PlaybackEngine::Refill() {
    WAVEHDR& hdr = playHdr_[slot_];
    char* buffer = playBuf_[slot_].data();
    if (readPos_ > endPos_) {
        core::ui().showMessage("Abnormal error number 145");
        StopPlayback();
        return -93;
    }
    // With endPos_ 99999, readPos_ 88200 and 88200-byte buffers, this asks for 11800 bytes.
    const std::int64_t want = std::min<std::int64_t>(endPos_ + 1 - readPos_, playBufferSize_);
    const long got = source_.read(buffer, static_cast<std::size_t>(want));
    if (got <= 0) {
        StopPlayback();
        return -93;
    }
    if (owner_.BackgroundEnabled && owner_.BackgroundVolume > 0) {
        int r = background_.Mix(buffer, static_cast<int>(got));
        if (r != 0) {
            StopPlayback();
            return r;
        }
    }
    hdr.dwBufferLength = static_cast<DWORD>(got);
    // Setting the flags to just WHDR_PREPARED drops the done flag of the header's previous use, so
    // it can be written again.
    hdr.dwFlags = WHDR_PREPARED;
    readPos_ += got;

    bool rebase = false;
    std::uintptr_t lastMark = kMoreFollows;
    // This buffer took the last byte of the current source.
    if (readPos_ > endPos_) {
        const int lastIndex = static_cast<int>(fileList_.size()) - 1;
        if (owner_.AutoRepeat) {
            if (sourceKind_ == SourceKind::Single) {
                if (!source_.seekData(static_cast<std::uint64_t>(startPos_))) {
                    StopPlayback();
                    return -93;
                }
                readPos_ = startPos_;
                rebase = true;
            } else if (listIndex_ == lastIndex) {
                // -1 so the step below advances to item 0 and the list starts over.
                listIndex_ = -1;
                rebase = true;
            }
        }
        // A list opens its next item here, so the next Refill reads from it without a gap.
        if (sourceKind_ != SourceKind::Single && listIndex_ != lastIndex) {
            source_.close();
            ++listIndex_;
            int r = OpenListItem();
            if (r != 0) {
                StopPlayback();
                return r;
            }
        } else if (!owner_.AutoRepeat) {
            lastMark = kLastBuffer;
            lastQueued_ = true;
        }
    }
    hdr.dwUser = lastMark;
    // Reported positions start again at startPos_, counted from the bytes the device had played
    // when this wrapped buffer is queued.
    if (rebase) {
        std::int64_t bytes = 0;
        if (!DevicePlayedBytes(bytes)) {
            StopPlayback();
            return 50;
        }
        positionBase_ = bytes;
    }
    MMRESULT m = waveOutWrite(hwo_, &hdr);
    if (m != MMSYSERR_NOERROR) {
        StopPlayback();
        return WaveErrorToNumber(m);
    }
    return 0;
}

void PlaybackEngine::OnBufferDone(std::uintptr_t handle) {
    // A completion from an earlier device's handle is dropped.
    if (!hwo_ || handle != handleValue(hwo_)) return;
    if (playState_ == PlayState::Paused) {
        // Completed just before a pause: handled when playback continues, so that both
        // buffers stay in use.
        ++deferredDone_;
        return;
    }
    // While Stopping, the buffers handed back by waveOutReset are ignored here.
    if (playState_ != PlayState::Playing) return;
    if (!lastQueued_) {
        int r = Refill();
        if (r != 0) {
            // Refill has already stopped the playback on every failure; only the error report is
            // left.
            owner_.SoundState(ssError, 0, r);
            return;
        }
    } else if (playHdr_[slot_].dwUser == kLastBuffer) {
        finished_ = true;
        StopPlayback();
        return;
    }
    slot_ = 1 - slot_;
}

void PlaybackEngine::CloseSources() {
    source_.close();
    background_.Close();
}

void PlaybackEngine::StopPlayback() {
    if (playState_ == PlayState::Idle) {
        CloseSources();
        return;
    }
    owner_.TimerPlay().SetRunning(false);
    bool reportDue = false;
    int position = 0;
    // A position is reported only for a playback that reached Playing: the end report if it
    // finished, the pause position if paused, else the device's position, and a failed read means
    // no report.
    if (playState_ == PlayState::Playing || playState_ == PlayState::Paused) {
        if (finished_) {
            reportDue = true;
            position = endReport_;
        } else if (playState_ == PlayState::Paused && pausePositionValid_) {
            reportDue = true;
            position = pausePosition_;
        } else {
            reportDue = ReadPlayPosition(position);
        }
        playState_ = PlayState::Stopping;
        const HWAVEOUT h = hwo_;
        // waveOutReset hands back every queued buffer; the pump delivers those completions, which
        // OnBufferDone ignores as Stopping, along with any other pending messages.
        waveOutReset(hwo_);
        pumpMessages();
        // A handler run by the pump has already taken the device down or over.
        if (playState_ != PlayState::Stopping || hwo_ != h) return;
    }
    // States from HeadersPrepared on, Stopping included, have prepared headers, and states from
    // DeviceOpen on have an open device.
    if (playState_ >= PlayState::HeadersPrepared) {
        waveOutUnprepareHeader(hwo_, &playHdr_[0]);
        waveOutUnprepareHeader(hwo_, &playHdr_[1]);
    }
    if (playState_ >= PlayState::DeviceOpen) {
        waveOutClose(hwo_);
        hwo_ = nullptr;
    }
    CloseSources();
    playState_ = PlayState::Idle;
    deferredDone_ = 0;
    pumpMessages();
    // The pump may let a handler start a new playback, whose list must be kept; only an engine
    // still idle clears fileList_.
    if (playState_ == PlayState::Idle) fileList_.clear();
    // Reported after teardown, so a handler may start a new playback at once.
    if (reportDue && !owner_.destroying_) {
        if (PlayTimerConditions()) owner_.Raise(owner_.OnTimerPlay, position);
        owner_.SoundState(ssPlayDone, position, 0);
    }
}

int PlaybackEngine::PlayPause() {
    if (playState_ != PlayState::Playing) return 0;
    // Set before waveOutPause so completions arriving meanwhile are counted in deferredDone_.
    playState_ = PlayState::Paused;
    pausePositionValid_ = false;
    pausePosition_ = 0;
    owner_.TimerPlay().SetRunning(false);
    MMRESULT m = waveOutPause(hwo_);
    if (m != MMSYSERR_NOERROR) {
        StopPlayback();
        return WaveErrorToNumber(m);
    }
    pumpMessages();
    // A handler run by the pump may have stopped or replaced the playback, and nothing more is
    // reported for it.
    if (playState_ != PlayState::Paused) return 0;
    // A failed read leaves the position 0 and not valid, so no pause events are raised and a later
    // stop reads the device instead.
    pausePositionValid_ = ReadPlayPosition(pausePosition_);
    if (!pausePositionValid_) pausePosition_ = 0;
    if (!owner_.OnSoundState && !PlayTimerConditions()) return 0;
    if (!pausePositionValid_) return 0;
    if (PlayTimerConditions()) owner_.Raise(owner_.OnTimerPlay, pausePosition_);
    if (!owner_.destroying_ && playState_ == PlayState::Paused) owner_.SoundState(ssPlayPaused, pausePosition_, 0);
    return 0;
}

int PlaybackEngine::PlayContinue() {
    if (playState_ != PlayState::Paused) return 0;
    MMRESULT m = waveOutRestart(hwo_);
    if (m != MMSYSERR_NOERROR) {
        StopPlayback();
        return WaveErrorToNumber(m);
    }
    playState_ = PlayState::Playing;
    // Completions that came in while paused are handled now.
    const HWAVEOUT h = hwo_;
    // deferredDone_ is zeroed first; each deferred completion refills and flips as it would have,
    // until one ends the playback.
    for (int pending = std::exchange(deferredDone_, 0); pending > 0 && playState_ == PlayState::Playing; --pending)
        OnBufferDone(handleValue(h));
    pumpMessages();
    if (playState_ == PlayState::Playing) {
        // ssPlayResumed reports the position taken at the pause, not a fresh reading.
        if (!owner_.destroying_) owner_.SoundState(ssPlayResumed, pausePosition_, 0);
        if (PlayTimerConditions() && playState_ == PlayState::Playing) {
            owner_.Raise(owner_.OnTimerPlay, pausePosition_);
            owner_.TimerPlay().SetRunning(true);
        }
    }
    return 0;
}

void PlaybackEngine::PlayTimerTick() {
    if (!PlayTimerConditions() || owner_.destroying_) return;
    int position = 0;
    // A failed read stops the timer and reports error 50 through ssError, while the playback
    // itself goes on.
    if (!ReadPlayPosition(position)) {
        owner_.TimerPlay().SetRunning(false);
        owner_.SoundState(ssError, 0, 50);
        return;
    }
    owner_.Raise(owner_.OnTimerPlay, position);
}

}  // namespace rvx::voice
