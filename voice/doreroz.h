// DOReroz: the voice component. It plays PCM wave sound (a file, a memory sound, a list
// of files or of memory sounds, optionally repeated and with background sound mixed in)
// on any output device of the wave service, and records or listens on any input device,
// with a level meter, silence detection and position timers.
//
// Everything runs on the GUI thread. Device notifications and timer ticks arrive on the
// component's message window; several operations process pending messages while they
// run, so event handlers may run inside them (and may call the component again).
//
// Operations return an error number (0 = success; texts from GetErrorText) and never
// throw for device, file or argument errors. Failures found later arrive as
// OnSoundState(ssError, 0, number). Property setters refuse a bad value with a message
// box and keep the old value. File names are UTF-8 paths.
#pragma once

#include "foundation/common/kdcommon.h"
#include "foundation/riff/riff.h"
#include "foundation/wave/wave.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rvx {

class DOReroz;

// ---- enumerations (ordinals are stable) ----
enum TSoundState : std::uint8_t {
    ssPlayBegin,
    ssPlayPaused,
    ssPlayResumed,
    ssPlayDone,
    ssRecBegin,
    ssRecPaused,
    ssRecResumed,
    ssRecDone,
    ssError,
    ssListenBegin,
    ssListenDone,
};
enum TPlayingState : std::uint8_t { psIdle, psPlaying, psPaused };
enum TRecordingState : std::uint8_t { rsIdle, rsRecording, rsPaused };
enum TListeningAudioState : std::uint8_t { lasIdle, lasListening };

const char* SoundStateName(TSoundState s);

// ---- event types; the first argument is the sending component ----
using TSoundStateEvent = std::function<void(TComponent* Sender, TSoundState State, int BytePosition, int ErrorNumber)>;
using TSoundTimerEvent = std::function<void(TComponent* Sender, int BytePosition)>;
using TVUMeterEvent = std::function<void(TComponent* Sender, int Level)>;
using TSilenceEvent = std::function<void(TComponent* Sender)>;

// Window timer ids on the component's message window.
constexpr std::uint32_t kPlayTimerId = 1;
constexpr std::uint32_t kRecTimerId = 2;
constexpr std::uint32_t kLevelTimerId = 3;
constexpr std::uint32_t kLevelTimerMs = 150;

// A timer setting: Enabled (published) and, internally, whether the owner wants it
// running. The window timer ticks only while both hold, every interval - 10 ms.
class TTimerPai {
public:
    // window may be null for a setting that never runs a timer of its own.
    TTimerPai(core::MessageSink* window, std::uint32_t timerId, int intervalMs);
    virtual ~TTimerPai() = default;
    TTimerPai(const TTimerPai&) = delete;
    TTimerPai& operator=(const TTimerPai&) = delete;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v);

    // ---- used by the owning component ----
    bool Running() const { return running_; }
    void SetRunning(bool v);
    int Interval() const { return interval_; }

protected:
    void Start();
    void Kill();
    int interval_;

private:
    core::MessageSink* window_;
    std::uint32_t timerId_;
    bool enabled_ = false;
    bool running_ = false;
};

class TTimerMilliseconds : public TTimerPai {
public:
    using TTimerPai::TTimerPai;
    int Milliseconds() const { return interval_; }
    // Refuses a negative value ("Interval cannot be negative."). Takes effect at the next
    // start of the timer.
    void SetMilliseconds(int v);
};

// Silence detection settings; never runs a timer of its own.
class TTimerSilence : public TTimerPai {
public:
    TTimerSilence() : TTimerPai(nullptr, 0, 3000) {}
    int Seconds() const;
    void SetSeconds(int v);  // 0 to 60
    int Level() const { return level_; }
    void SetLevel(int v);  // 0 to 32000

private:
    int level_ = 6500;
};

class DOReroz : public TTEL_ComponentVCL {
public:
    explicit DOReroz(TComponent* owner = nullptr);
    // Stops playback, recording and listening without events and frees every memory
    // sound still loaded.
    ~DOReroz() override;

    void MessageWindowProc(core::Message& msg) override;

    // ---- wave files and memory sounds ----
    int ValidateFile(const std::string& FileName, int& DataSize, int& SamplesPerSec, int& BitsPerSample,
                     int& Channels);
    int MemoryGetInfo(const void* Memory, int Size, int& DataSize, int& SamplesPerSec, int& BitsPerSample,
                      int& Channels);
    int MemoryLoadFile(const std::string& FileName, void*& Memory, int& Size);
    void MemoryRelease(void* Memory);
    void MemoryListAdd(const void* Memory, int Size);
    void MemoryListClear();
    void MemoryBackListAdd(const void* Memory, int Size);
    void MemoryBackListClear();
    static std::string FmtByteToTime(int SamplesPerSec, int BitsPerSample, int Channels, int BytePosition,
                                     int Precision);

    // ---- playback ----
    int Play(int DeviceID, const std::string& FileName, int StartPosition, int EndPosition);
    int MemoryPlay(const void* Memory, int Size, int DeviceID, int StartPosition, int EndPosition);
    int PlayMultipleFiles(int DeviceID, const std::string& FileNames, int& TotalSize);
    int MemoryListPlay(int DeviceID, int& TotalSize);
    void PlayStop();
    int PlayPause();
    int PlayContinue();
    int PlayGetDevName(int DeviceID, std::string& DevName);

    int PlayNumberOfDevs() const;
    TPlayingState PlayingState() const;
    int FmtPlaySamplesPerSec() const { return static_cast<int>(playFmt_.nSamplesPerSec); }
    int FmtPlayChannels() const { return playFmt_.nChannels; }
    int FmtPlayBitsPerSample() const { return playFmt_.wBitsPerSample; }
    bool AutoRepeat = false;
    TTimerMilliseconds& TimerPlay() { return *timerPlay_; }
    std::string BackgroundFiles;
    bool BackgroundEnabled = false;
    int BackgroundVolume = 30;
    bool BackgroundAutoRepeat = true;

    // ---- recording and listening ----
    int Rec(int DeviceID, const std::string& FileName);
    void RecStop();
    int RecPause();
    int RecContinue();
    int ListenStart(int DeviceID);
    void ListenStop();
    int RecGetDevName(int DeviceID, std::string& DevName);

    int RecNumberOfDevs() const;
    TRecordingState RecordingState() const;
    TListeningAudioState ListeningState() const { return listening_ ? lasListening : lasIdle; }
    int FmtRecSamplesPerSec() const { return recRate_; }
    void SetFmtRecSamplesPerSec(int v);
    int FmtRecChannels() const { return recChannels_; }
    void SetFmtRecChannels(int v);
    int FmtRecBitsPerSample() const { return recBits_; }
    void SetFmtRecBitsPerSample(int v);
    TTimerMilliseconds& TimerRec() { return *timerRec_; }
    bool EnableVUMeter = false;
    TTimerSilence& SilenceDetection() { return *silence_; }

    // ---- events (raised only when assigned) ----
    TSoundStateEvent OnSoundState;
    TSoundTimerEvent OnTimerPlay;
    TSoundTimerEvent OnTimerRec;
    TVUMeterEvent OnVUMeter;
    TSilenceEvent OnSilenceDetected;

private:
    struct MemorySound {
        const void* memory;
        int size;
        int dataSize;
    };
    // One item of a play list or of the background files: a file or a memory sound.
    struct ListFile {
        std::string fileName;
        const void* memory;
        int size;  // block size (memory sounds)
        int rate, bits, channels;
        int dataSize = 0;
    };
    enum class SourceKind { Single, FileList, MemoryList };

    // playback
    bool StopAllPlayback();
    int ValidateItem(ListFile& item, const ListFile* previous);
    int PlayList(int DeviceID, SourceKind kind, int& TotalSize);
    int StartPlayback(int DeviceID, const std::string& fileName, const void* memory, int size, int StartPosition,
                      int EndPosition);
    int OpenPlaySource(const std::string& fileName, const void* memory, int size, riff::WaveReader& reader);
    int OpenMainSource(const std::string& fileName, const void* memory, int size, std::int64_t start,
                       std::int64_t end);
    int OpenListItem();
    int PrepareBackground();
    int NextBackground(bool& none);
    int MixBackground(char* data, int n);
    int Refill();
    void OnBufferDone(std::uintptr_t handle);
    void StopPlayback();
    void CloseSources();
    bool DevicePlayedBytes(std::int64_t& bytes);
    bool ReadPlayPosition(int& position);
    bool PlayTimerConditions() const;
    void PlayTimerTick();
    template <typename Event, typename... Args>
    void Raise(const Event& event, Args... args);
    void SoundState(TSoundState state, int position, int error);

    // recording
    bool RecFormatUsable() const;
    int OpenInputDevice(int DeviceID, const std::string* fileName);
    int OpenInputDeviceGuarded(int DeviceID, const std::string* fileName);
    void ReleaseInputDevice();
    void CloseInputDevice();
    // RecStop; a non-zero error (the failure that ends the recording) is reported after
    // ssRecDone.
    void StopRecording(int error);
    int CreateRecordFile(const std::string& fileName);
    void FinishRecordFile();
    bool ReadRecordedBytes(std::int64_t& bytes);
    void OnBlock(std::uintptr_t handle);
    int PeakLevel(const char* data, int n, int p) const;
    void MeasureBlock(const char* data, int n);
    bool SilenceActive() const;
    bool RecTimerConditions() const;
    void RecTimerTick();
    void LevelTimerTick();
    void RecomputeRecFormat();

    int ResolveDevice(int DeviceID, bool playback, wave::UINT& device) const;

    bool destroying_ = false;

    // ---- playback fields ----
    int playState_ = 0;  // 0 idle, 1 device open, 2 headers prepared, 3 playing, 4 paused, 5 stopping
    wave::HWAVEOUT hwo_ = nullptr;
    wave::WAVEFORMATEX playFmt_{0, 0, 0, 0, 0, 0, 0};
    int playBufferSize_ = 0;
    std::vector<char> playBuf_[2];
    std::vector<char> scratch_;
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
    std::vector<ListFile> fileList_;
    std::vector<MemorySound> memPlayList_;  // the memory play list
    riff::WaveReader source_;

    // background
    std::vector<ListFile> backFiles_;
    std::vector<MemorySound> memBackList_;
    int backIndex_ = 0;
    bool backDone_ = false;
    riff::WaveReader backSource_;
    std::int64_t backRead_ = 0, backDataSize_ = 0;
    int backBits_ = 16;

    // memory sounds
    std::vector<void*> loadedBlocks_;

    // ---- recording fields ----
    int recRate_ = 8000, recChannels_ = 1, recBits_ = 16;
    int recBlockAlign_ = 2;
    std::int64_t recAvgBytes_ = 16000;
    int recBufferSize_ = 7200;
    int inState_ = 0;  // 0 closed, 2 open, 3 buffers queued, 4 running, 5 stopping
    wave::HWAVEIN hwi_ = nullptr;
    wave::WAVEFORMATEX devFmt_;  // the format the open input device runs with
    int devBufferSize_ = 0;
    std::vector<char> inBuf_[2];
    wave::WAVEHDR inHdr_[2];
    int inSlot_ = 0;
    bool recording_ = false, paused_ = false, listening_ = false, writing_ = false;
    int curDevice_ = 0;
    riff::WaveWriter writer_;
    bool finishFailed_ = false;
    std::int64_t bytesWritten_ = 0;
    std::int64_t posOffset_ = 0;
    int levelStep_ = 0, levelWindow_ = 0;
    std::vector<int> levels_;
    int nextLevel_ = 0, lastLevel_ = -1;
    int silenceCount_ = 0;

    std::unique_ptr<TTimerMilliseconds> timerPlay_;
    std::unique_ptr<TTimerMilliseconds> timerRec_;
    std::unique_ptr<TTimerSilence> silence_;
};

}  // namespace rvx
