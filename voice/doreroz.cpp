/*
 * Serves the DOReroz component's calls: playback, recording and listening calls go to the playback
 * and capture engines, while wave header checks, loading files into memory and the byte-to-time
 * text are done here. The constructor builds the timers and both engines. The message window
 * procedure routes wave-out completion and close, wave-in data and the timer ticks to the engine
 * that owns them. Blocks loaded by MemoryLoadFile are tracked in loadedBlocks_, so MemoryRelease
 * frees only those and destruction frees whatever is left.
 */
#include "voice/doreroz.h"

#include "foundation/common/kdfiles.h"
#include "foundation/riff/riff.h"
#include "foundation/wave/device.h"
#include "voice/capture_engine.h"
#include "voice/engine_support.h"
#include "voice/playback_engine.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace rvx {

using namespace wave;

const char* SoundStateName(TSoundState s) {
    // The order of these names must follow the enum ordinals, since the state indexes the array
    // directly.
    static const char* const names[] = {"ssPlayBegin", "ssPlayPaused", "ssPlayResumed", "ssPlayDone",
                                        "ssRecBegin",  "ssRecPaused",  "ssRecResumed",  "ssRecDone",
                                        "ssError",     "ssListenBegin", "ssListenDone"};
    // The enum is unsigned, so only values past ssListenDone fall outside the array; they give
    // "?".
    return s <= ssListenDone ? names[s] : "?";
}

// ======================================================================= component

DOReroz::DOReroz(TComponent* owner) : TTEL_ComponentVCL(owner) {
    // Both position timers start with a 1000 ms period and tick as WM_TIMER on the message window
    // under their ids, which MessageWindowProc uses to pick the engine.
    timerPlay_ = std::make_unique<TTimerMilliseconds>(&MessageWindow(), kPlayTimerId, 1000);
    timerRec_ = std::make_unique<TTimerMilliseconds>(&MessageWindow(), kRecTimerId, 1000);
    silence_ = std::make_unique<TTimerSilence>();
    // The engines get the component itself so they can raise its events and use its timers and
    // settings.
    playback_ = std::make_unique<voice::PlaybackEngine>(*this);
    capture_ = std::make_unique<voice::CaptureEngine>(*this);
}

DOReroz::~DOReroz() {
    // Set before any stop call, so every stop below already runs with the component marked as
    // going away.
    destroying_ = true;
    playback_->StopPlayback();
    capture_->RecStop();
    capture_->ListenStop();
    // After RecStop and ListenStop, this closes the input device whatever may still run on it.
    capture_->CloseInputDevice();
    timerPlay_->SetRunning(false);
    timerRec_->SetRunning(false);
    // The level timer is a plain window timer, not a TTimerMilliseconds, so it is killed on the
    // window directly.
    MessageWindow().killTimer(kLevelTimerId);
    // Frees each block MemoryLoadFile handed out that MemoryRelease has not freed yet.
    for (void* block : loadedBlocks_) std::free(block);
    loadedBlocks_.clear();
}

void DOReroz::MessageWindowProc(core::Message& msg) {
    // The base handler sees every message first; the switch then routes the wave notifications and
    // timers.
    TTEL_ComponentVCL::MessageWindowProc(msg);
    try {
        switch (msg.msg) {
        case MM_WOM_DONE:
            playback_->OnBufferDone(msg.wParam);
            break;
        case MM_WOM_CLOSE:
            playback_->OnDeviceClosed(msg.wParam);
            break;
        case MM_WIM_DATA:
            capture_->OnBlock(msg.wParam);
            break;
        case core::WM_TIMER:
            // wParam carries the timer id; ids other than the three known ones are ignored.
            if (msg.wParam == kPlayTimerId)
                playback_->PlayTimerTick();
            else if (msg.wParam == kRecTimerId)
                capture_->RecTimerTick();
            else if (msg.wParam == kLevelTimerId)
                capture_->LevelTimerTick();
            break;
        default:
            // Other messages have their result set to 0 after the base handler ran.
            msg.result = 0;
            break;
        }
    } catch (...) {
        // Nothing thrown by an engine or an event handler leaves the window procedure.
        HandleMessageException();
    }
}

// Raise does nothing when OnSoundState is not assigned.
void DOReroz::SoundState(TSoundState state, int position, int error) { Raise(OnSoundState, state, position, error); }

// DeviceID -1 picks the preferred device among those the wave service counts for the direction,
// values below -1 give 11, and 0 or more are used as given without a range check here; e.g. 2
// gives device 2 and returns 0.
int DOReroz::ResolveDevice(int DeviceID, bool playback, UINT& device) const {
    if (DeviceID < -1) return 11;
    if (DeviceID >= 0) {
        device = static_cast<UINT>(DeviceID);
        return 0;
    }
    int id = 0;
    int r = playback ? FindPreferredWaveDevice(WaveDirection::Playback, static_cast<int>(waveOutGetNumDevs()), id)
                     : FindPreferredWaveDevice(WaveDirection::Record, static_cast<int>(waveInGetNumDevs()), id);
    if (r != 0) return r;
    device = static_cast<UINT>(id);
    return 0;
}

// ======================================================================= wave files

namespace {

// The four values of a header read with success.
int headerInfo(const riff::WaveReader& r, int result, int& DataSize, int& SamplesPerSec, int& BitsPerSample,
               int& Channels) {
    // On failure the reader's result is returned and the outputs keep the zeros the callers set.
    if (result != 0) return result;
    // The data size is unsigned 32-bit and is clamped to int; e.g. 3,000,000,000 becomes
    // 2,147,483,647.
    DataSize = static_cast<int>(std::min<std::uint32_t>(r.dataSize(), std::numeric_limits<int>::max()));
    SamplesPerSec = static_cast<int>(r.format().samplesPerSec);
    BitsPerSample = r.format().bitsPerSample;
    Channels = r.format().channels;
    return 0;
}

}  // namespace

int DOReroz::ValidateFile(const std::string& FileName, int& DataSize, int& SamplesPerSec, int& BitsPerSample,
                          int& Channels) {
    // The outputs are cleared first, so every failure leaves them at 0.
    DataSize = SamplesPerSec = BitsPerSample = Channels = 0;
    if (FileName.empty()) return -10;
    riff::WaveReader r;
    int result = r.openFile(FileName);
    // An open failure becomes an error number with the non-playback mapping; any other non-zero
    // result passes through headerInfo unchanged.
    if (result == riff::kOpenFailed) return voice::openFailureNumber(r, FileName, false);
    return headerInfo(r, result, DataSize, SamplesPerSec, BitsPerSample, Channels);
}

int DOReroz::MemoryGetInfo(const void* Memory, int Size, int& DataSize, int& SamplesPerSec, int& BitsPerSample,
                           int& Channels) {
    DataSize = SamplesPerSec = BitsPerSample = Channels = 0;
    riff::WaveReader r;
    // A negative Size is treated as an empty block.
    int result = r.openMemory(Memory, Size > 0 ? static_cast<std::size_t>(Size) : 0);
    return headerInfo(r, result, DataSize, SamplesPerSec, BitsPerSample, Channels);
}

int DOReroz::MemoryLoadFile(const std::string& FileName, void*& Memory, int& Size) {
    Memory = nullptr;
    Size = 0;
    int error = -1;
    // The file is opened for reading with others allowed to share it; any open error is returned
    // as is.
    TKDFileStream stream(FileName, fmOpenRead | fmShareDenyNone, error);
    if (error != 0) return error;
    const std::int64_t size = stream.Size();
    if (size < 0) return -93;
    // An empty file succeeds with Memory null and Size 0, and nothing is tracked.
    if (size == 0) return 0;
    if (size > std::numeric_limits<int>::max()) return -50;
    void* block = std::malloc(static_cast<std::size_t>(size));
    if (!block) return -50;
    // A short read frees the block, so the caller never gets a partial sound.
    if (stream.Read(block, size) != size) {
        std::free(block);
        return -50;
    }
    Memory = block;
    Size = static_cast<int>(size);
    // Tracking the block lets MemoryRelease or the destructor free it later.
    loadedBlocks_.push_back(block);
    return 0;
}

void DOReroz::MemoryRelease(void* Memory) {
    if (!Memory) return;
    // Pointers not in the list, including ones already released, are ignored, so a double release
    // does nothing.
    auto it = std::find(loadedBlocks_.begin(), loadedBlocks_.end(), Memory);
    // Only blocks this component loaded (and has not freed yet) are freed.
    if (it == loadedBlocks_.end()) return;
    loadedBlocks_.erase(it);
    std::free(Memory);
}

void DOReroz::MemoryListAdd(const void* Memory, int Size) { playback_->MemoryListAdd(Memory, Size); }

void DOReroz::MemoryListClear() { playback_->MemoryListClear(); }

// The background list belongs to the playback engine's background mixer.
void DOReroz::MemoryBackListAdd(const void* Memory, int Size) { playback_->Background().MemoryListAdd(Memory, Size); }

void DOReroz::MemoryBackListClear() { playback_->Background().MemoryListClear(); }

std::string DOReroz::FmtByteToTime(int SamplesPerSec, int BitsPerSample, int Channels, int BytePosition,
                                   int Precision) {
    // Negative positions count as 0; p is the bit rate, so p / 8 is bytes per second and t is in
    // milliseconds.
    std::int64_t pos = std::max(0, BytePosition);
    const std::int64_t p = std::int64_t(SamplesPerSec) * Channels * BitsPerSample;
    double t = 0;
    // A zero bit rate leaves t at 0, giving "00:00".
    if (p > 0) {
        // With 16-bit samples an odd position is moved down one byte; e.g. 8000 Hz mono 16-bit
        // (16000 bytes/s) and 1,000,001 bytes become 1,000,000, t = 62500 ms, giving "01:02",
        // "01:02:5" or "01:02:50".
        if (BitsPerSample == 16 && pos % 2 != 0) --pos;
        t = static_cast<double>(pos) / (static_cast<double>(p) / 8) * 1000;
    }
    auto twoDigits = [](std::int64_t v) {
        std::string digits = std::to_string(v);
        // Values below 10 get a leading zero; minutes of 100 or more just print all their digits.
        if (v < 10) digits.insert(digits.begin(), '0');
        return digits;
    };
    const auto m = static_cast<std::int64_t>(t / 60000);
    const auto s = static_cast<std::int64_t>((t - m * 60000.0) / 1000);
    std::string text = twoDigits(m) + ":" + twoDigits(s);
    if (Precision == 0) return text;
    const double rest = t - m * 60000.0 - s * 1000.0;
    // Precision 1 adds tenths as one digit; every other non-zero Precision adds hundredths as two
    // digits.
    if (Precision == 1) return text + ":" + std::to_string(static_cast<std::int64_t>(rest / 100));
    return text + ":" + twoDigits(static_cast<std::int64_t>(rest / 10));
}

// ======================================================================= playback

int DOReroz::Play(int DeviceID, const std::string& FileName, int StartPosition, int EndPosition) {
    return playback_->Play(DeviceID, FileName, StartPosition, EndPosition);
}

int DOReroz::MemoryPlay(const void* Memory, int Size, int DeviceID, int StartPosition, int EndPosition) {
    return playback_->MemoryPlay(Memory, Size, DeviceID, StartPosition, EndPosition);
}

int DOReroz::PlayMultipleFiles(int DeviceID, const std::string& FileNames, int& TotalSize) {
    return playback_->PlayMultipleFiles(DeviceID, FileNames, TotalSize);
}

int DOReroz::MemoryListPlay(int DeviceID, int& TotalSize) { return playback_->MemoryListPlay(DeviceID, TotalSize); }

void DOReroz::PlayStop() { playback_->StopPlayback(); }

int DOReroz::PlayPause() { return playback_->PlayPause(); }

int DOReroz::PlayContinue() { return playback_->PlayContinue(); }

int DOReroz::PlayGetDevName(int DeviceID, std::string& DevName) {
    // The name lookup is given the current output device count to check DeviceID against.
    return GetWaveOutDevName(DeviceID, PlayNumberOfDevs(), DevName);
}

int DOReroz::PlayNumberOfDevs() const { return static_cast<int>(waveOutGetNumDevs()); }

TPlayingState DOReroz::PlayingState() const { return playback_->PlayingState(); }

// The play format is the one the playback engine reports for its current sound.
int DOReroz::FmtPlaySamplesPerSec() const { return static_cast<int>(playback_->Format().nSamplesPerSec); }

int DOReroz::FmtPlayChannels() const { return playback_->Format().nChannels; }

int DOReroz::FmtPlayBitsPerSample() const { return playback_->Format().wBitsPerSample; }

// ======================================================================= recording

int DOReroz::Rec(int DeviceID, const std::string& FileName) { return capture_->Rec(DeviceID, FileName); }

void DOReroz::RecStop() { capture_->RecStop(); }

int DOReroz::RecPause() { return capture_->RecPause(); }

int DOReroz::RecContinue() { return capture_->RecContinue(); }

int DOReroz::ListenStart(int DeviceID) { return capture_->ListenStart(DeviceID); }

void DOReroz::ListenStop() { capture_->ListenStop(); }

int DOReroz::RecGetDevName(int DeviceID, std::string& DevName) {
    return GetWaveInDevName(DeviceID, RecNumberOfDevs(), DevName);
}

int DOReroz::RecNumberOfDevs() const { return static_cast<int>(waveInGetNumDevs()); }

TRecordingState DOReroz::RecordingState() const { return capture_->RecordingState(); }

// Listening maps to lasListening and everything else to lasIdle.
TListeningAudioState DOReroz::ListeningState() const { return capture_->Listening() ? lasListening : lasIdle; }

int DOReroz::FmtRecSamplesPerSec() const { return capture_->FmtRecSamplesPerSec(); }

void DOReroz::SetFmtRecSamplesPerSec(int v) { capture_->SetFmtRecSamplesPerSec(v); }

int DOReroz::FmtRecChannels() const { return capture_->FmtRecChannels(); }

void DOReroz::SetFmtRecChannels(int v) { capture_->SetFmtRecChannels(v); }

int DOReroz::FmtRecBitsPerSample() const { return capture_->FmtRecBitsPerSample(); }

void DOReroz::SetFmtRecBitsPerSample(int v) { capture_->SetFmtRecBitsPerSample(v); }

}  // namespace rvx
