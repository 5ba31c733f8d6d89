// The capture engine of DOReroz: one input device shared by recording (blocks written to a
// wave file) and listening (blocks only measured), double-buffered with 0.45 s blocks that
// arrive on the component's message window, with the level meter, silence detection and
// the TimerRec position ticks.
#pragma once

#include "foundation/riff/riff.h"
#include "foundation/wave/wave.h"
#include "voice/doreroz.h"
#include "voice/level_meter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rvx::voice {

class CaptureEngine {
public:
    explicit CaptureEngine(DOReroz& owner);
    CaptureEngine(const CaptureEngine&) = delete;
    CaptureEngine& operator=(const CaptureEngine&) = delete;

    int Rec(int DeviceID, const std::string& FileName);
    void RecStop();
    // RecStop; a non-zero error (the failure that ends the recording) is reported after
    // ssRecDone.
    void StopRecording(int error);
    int RecPause();
    int RecContinue();
    int ListenStart(int DeviceID);
    void ListenStop();
    // Close the device whatever runs on it (destruction).
    void CloseInputDevice();

    TRecordingState RecordingState() const;
    bool Listening() const { return listening_; }

    // ---- the record format ----
    int FmtRecSamplesPerSec() const { return recRate_; }
    void SetFmtRecSamplesPerSec(int v);
    int FmtRecChannels() const { return recChannels_; }
    void SetFmtRecChannels(int v);
    int FmtRecBitsPerSample() const { return recBits_; }
    void SetFmtRecBitsPerSample(int v);

    // ---- from the message window ----
    void OnBlock(std::uintptr_t handle);
    void RecTimerTick();
    void LevelTimerTick() { meter_.TimerTick(); }

private:
    // The input device's state; 1 is not used.
    enum class InputState { Closed = 0, Open = 2, BuffersQueued = 3, Running = 4, Stopping = 5 };

    void RecomputeRecFormat();
    bool RecFormatUsable() const;
    int OpenInputDevice(int DeviceID, const std::string* fileName);
    int OpenInputDeviceGuarded(int DeviceID, const std::string* fileName);
    void ReleaseInputDevice();
    int CreateRecordFile(const std::string& fileName);
    void FinishRecordFile();
    bool ReadRecordedBytes(std::int64_t& bytes);
    bool RecTimerConditions() const;

    DOReroz& owner_;
    int recRate_ = 8000, recChannels_ = 1, recBits_ = 16;
    int recBlockAlign_ = 2;
    std::int64_t recAvgBytes_ = 16000;
    int recBufferSize_ = 7200;
    InputState inState_ = InputState::Closed;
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
    LevelMeter meter_;
};

}  // namespace rvx::voice
