/*
 * Records and monitors audio from a wave input device, into a file, for listening, or both at once
 * on one device. Rec and ListenStart open the device through OpenInputDevice unless the other mode
 * already runs it, and StopRecording and ListenStop close it only when the other mode is off. The
 * device returns full buffers as window messages that OnBlock handles: it writes them to the file
 * while writing_ is set, feeds the level meter and queues the buffer again, and the two buffers
 * alternate through inSlot_. inState_ moves through Closed, Open, BuffersQueued, Running and
 * Stopping, and the release steps compare against that order.
 */
#include "voice/capture_engine.h"

#include "foundation/core/ui_services.h"
#include "foundation/wave/device.h"
#include "voice/doreroz.h"

#include <algorithm>
#include <new>
#include <utility>

namespace rvx::voice {

using namespace wave;

// Derives the block and buffer sizes from the initial format values, so they hold before any
// setter runs.
CaptureEngine::CaptureEngine(DOReroz& owner) : owner_(owner), meter_(owner) { RecomputeRecFormat(); }

TRecordingState CaptureEngine::RecordingState() const {
    if (!recording_) return rsIdle;
    return paused_ ? rsPaused : rsRecording;
}

void CaptureEngine::SetFmtRecSamplesPerSec(int v) {
    // An invalid value is reported, and the previous value is kept.
    if (v < 0) {
        core::ui().showMessage("Invalid value for FmtRecSamplesPerSec property specified.");
        return;
    }
    recRate_ = v;
    RecomputeRecFormat();
}

void CaptureEngine::SetFmtRecChannels(int v) {
    if (v < 1) {
        core::ui().showMessage("Invalid value for FmtRecChannels property specified.");
        return;
    }
    recChannels_ = v;
    RecomputeRecFormat();
}

void CaptureEngine::SetFmtRecBitsPerSample(int v) {
    if (v != 8 && v != 16) {
        core::ui().showMessage("The valid values for the FmtRecBitsPerSample are 8 or 16.");
        return;
    }
    recBits_ = v;
    RecomputeRecFormat();
}

void CaptureEngine::RecomputeRecFormat() {
    // For 8000 Hz, one channel and 16 bits, a block is 2 bytes and a second is 16000 bytes, so the
    // buffer holds 0.45 s, which is 7200 bytes.
    recBlockAlign_ = static_cast<int>(std::int64_t(recChannels_) * recBits_ / 8);
    recAvgBytes_ = std::int64_t(recBlockAlign_) * recRate_;
    recBufferSize_ = static_cast<int>(std::min<std::int64_t>(roundEven(recAvgBytes_ * 0.45), INT32_MAX));
}

bool CaptureEngine::RecFormatUsable() const {
    // A zero-byte block or level step would never advance; oversized values do not fit
    // the format fields.
    const int step = LevelMeter::StepFor(recAvgBytes_);
    return recBufferSize_ > 0 && step > 0 && recChannels_ <= 0xFFFF && recBlockAlign_ <= 0xFFFF &&
           recAvgBytes_ <= 0xFFFFFFFFLL;
}

int CaptureEngine::CreateRecordFile(const std::string& fileName) {
    // Returns -10 for an empty name. An open failure is mapped from errno, and any other create
    // failure gives -92.
    if (fileName.empty()) return -10;
    // The header takes the device format, so devFmt_ must already be set: just before, in
    // OpenInputDevice, or by the running device while listening.
    riff::PcmFormat f;
    f.formatTag = 1;
    f.channels = devFmt_.nChannels;
    f.samplesPerSec = devFmt_.nSamplesPerSec;
    f.avgBytesPerSec = devFmt_.nAvgBytesPerSec;
    f.blockAlign = devFmt_.nBlockAlign;
    f.bitsPerSample = devFmt_.wBitsPerSample;
    int r = writer_.create(fileName, f);
    if (r == riff::kOpenFailed) return MmioErrorToNumber(ErrnoToMmioError(writer_.openErrno()), fileName);
    if (r != 0) return -92;
    bytesWritten_ = 0;
    posOffset_ = 0;
    finishFailed_ = false;
    return 0;
}

void CaptureEngine::FinishRecordFile() {
    // A failed finish is only remembered here; StopRecording reports it.
    if (writer_.isOpen() && writer_.finish() != 0) finishFailed_ = true;
}

int CaptureEngine::OpenInputDevice(int DeviceID, const std::string* fileName) {
    // When the device is already running, nothing changes, and no file is created even if one was
    // asked for.
    if (inState_ == InputState::Running) return 0;
    if (inState_ != InputState::Closed) return -2;  // the device is still being closed
    UINT device = 0;
    int r = owner_.ResolveDevice(DeviceID, false, device);
    if (r != 0) return r;
    // Returns 14 for an unusable format.
    if (!RecFormatUsable()) return 14;
    devFmt_.wFormatTag = WAVE_FORMAT_PCM;
    devFmt_.nChannels = static_cast<WORD>(recChannels_);
    devFmt_.nSamplesPerSec = static_cast<DWORD>(recRate_);
    devFmt_.nAvgBytesPerSec = static_cast<DWORD>(recAvgBytes_);
    devFmt_.nBlockAlign = static_cast<WORD>(recBlockAlign_);
    devFmt_.wBitsPerSample = static_cast<WORD>(recBits_);
    devFmt_.cbSize = 0;
    devBufferSize_ = recBufferSize_;
    // The file is created before the device opens, so a bad file name leaves no device behind.
    if (fileName) {
        r = CreateRecordFile(*fileName);
        if (r != 0) return r;
    }
    MMRESULT m = waveInOpen(&hwi_, device, &devFmt_, owner_.MessageWindowRef(), 0, CALLBACK_WINDOW);
    if (m != MMSYSERR_NOERROR) {
        // hwi_ is cleared first, so ReleaseInputDevice only abandons the new file and touches no
        // device.
        hwi_ = nullptr;
        ReleaseInputDevice();
        return WaveErrorToNumber(m, true);
    }
    // Each state is set right after its step succeeds, so ReleaseInputDevice undoes exactly what
    // was done.
    inState_ = InputState::Open;
    try {
        for (auto& b : inBuf_) b.assign(static_cast<std::size_t>(devBufferSize_), 0);
    } catch (const std::bad_alloc&) {
        ReleaseInputDevice();
        return -50;
    }
    m = prepareHeaders(hwi_, inHdr_, inBuf_, devBufferSize_, waveInPrepareHeader, waveInUnprepareHeader);
    if (m != MMSYSERR_NOERROR) {
        ReleaseInputDevice();
        return WaveErrorToNumber(m);
    }
    // Set before the buffers are added, so a failed add still unprepares both headers.
    inState_ = InputState::BuffersQueued;
    m = waveInAddBuffer(hwi_, &inHdr_[0]);
    if (m == MMSYSERR_NOERROR) m = waveInAddBuffer(hwi_, &inHdr_[1]);
    if (m != MMSYSERR_NOERROR) {
        ReleaseInputDevice();
        return WaveErrorToNumber(m);
    }
    inSlot_ = 0;
    bytesWritten_ = 0;
    posOffset_ = 0;
    // Set before the start, so the first block returned is written.
    writing_ = fileName != nullptr;
    meter_.Start(devFmt_);
    m = waveInStart(hwi_);
    if (m != MMSYSERR_NOERROR) {
        writing_ = false;
        ReleaseInputDevice();
        return WaveErrorToNumber(m);
    }
    inState_ = InputState::Running;
    return 0;
}

int CaptureEngine::OpenInputDeviceGuarded(int DeviceID, const std::string* fileName) {
    try {
        return OpenInputDevice(DeviceID, fileName);
    } catch (...) {
        writing_ = false;
        ReleaseInputDevice();
        return -1;
    }
}

void CaptureEngine::ReleaseInputDevice() {
    // Undo a failed open: no device and no new file stay behind (the previous file, if
    // any, is left as it was).
    if (hwi_) {
        // Reset hands back the queued buffers first, because a header cannot be unprepared while
        // the device still holds it.
        waveInReset(hwi_);
        if (inState_ >= InputState::BuffersQueued) {
            waveInUnprepareHeader(hwi_, &inHdr_[0]);
            waveInUnprepareHeader(hwi_, &inHdr_[1]);
        }
        waveInClose(hwi_);
        hwi_ = nullptr;
    }
    writer_.abandon();
    inState_ = InputState::Closed;
}

void CaptureEngine::CloseInputDevice() {
    if (inState_ == InputState::Closed) return;
    meter_.StopTimer();
    if (inState_ == InputState::Running) {
        // Stopping lets OnBlock still write blocks that arrive, but no longer queue them again.
        // The 450 ms wait matches one 0.45 s buffer and lets the block in progress fill. Reset
        // then returns the other buffer, and pumping delivers its message while hwi_ is still set,
        // so its data reaches the file.
        inState_ = InputState::Stopping;
        pumpFor(core::ms(450));
        waveInReset(hwi_);
        pumpMessages();
    }
    if (inState_ >= InputState::BuffersQueued) {
        waveInUnprepareHeader(hwi_, &inHdr_[0]);
        waveInUnprepareHeader(hwi_, &inHdr_[1]);
    }
    if (inState_ >= InputState::Open) {
        waveInClose(hwi_);
        hwi_ = nullptr;
    }
    // The file is finished only after every delivered block has been written.
    FinishRecordFile();
    inState_ = InputState::Closed;
    // Messages still pending find hwi_ null and are ignored by OnBlock.
    pumpMessages();
}

int CaptureEngine::Rec(int DeviceID, const std::string& FileName) {
    // Returns -2 for a second Rec on the same device and 36 for another device.
    if (recording_) return DeviceID == curDevice_ ? -2 : 36;
    int r;
    // While listening, recording only adds a file to the device that is already running.
    if (listening_ && inState_ == InputState::Running) {
        r = CreateRecordFile(FileName);
        if (r == 0) writing_ = true;
    } else {
        r = OpenInputDeviceGuarded(DeviceID, &FileName);
    }
    if (r != 0) return r;
    curDevice_ = DeviceID;
    recording_ = true;
    paused_ = false;
    owner_.SoundState(ssRecBegin, 0, 0);
    return 0;
}

int CaptureEngine::ListenStart(int DeviceID) {
    if (listening_) return DeviceID == curDevice_ ? -2 : 36;
    if (!recording_) {
        int r = OpenInputDeviceGuarded(DeviceID, nullptr);
        if (r != 0) return r;
    }
    curDevice_ = DeviceID;
    listening_ = true;
    owner_.SoundState(ssListenBegin, 0, 0);
    return 0;
}

bool CaptureEngine::RecTimerConditions() const {
    return owner_.TimerRec().Milliseconds() > 0 && owner_.TimerRec().Enabled() && owner_.OnTimerRec;
}

void CaptureEngine::RecStop() { StopRecording(0); }

void CaptureEngine::StopRecording(int error) {
    if (!recording_) return;
    writing_ = false;
    recording_ = false;
    owner_.TimerRec().SetRunning(false);
    // While listening, the device keeps running and only the file is finished; otherwise closing
    // the device also finishes the file.
    if (listening_)
        FinishRecordFile();
    else
        CloseInputDevice();
    if (owner_.destroying_) return;
    // The position of the last byte written, -1 when nothing was written.
    const int position = static_cast<int>(bytesWritten_ - 1);
    if (RecTimerConditions()) owner_.Raise(owner_.OnTimerRec, position);
    owner_.SoundState(ssRecDone, position, 0);
    // One error report a stop: the failure that ended the recording, else a failure to
    // finish the file (whose samples are still in place as far as they could be kept).
    if (error == 0 && std::exchange(finishFailed_, false)) error = -93;
    // Cleared in every case, so a later stop never reports this finish failure.
    finishFailed_ = false;
    if (error != 0 && !owner_.destroying_) owner_.SoundState(ssError, 0, error);
}

void CaptureEngine::ListenStop() {
    if (!listening_) return;
    listening_ = false;
    // The device stays open while a recording is still running.
    if (!recording_) CloseInputDevice();
    if (!owner_.destroying_) owner_.SoundState(ssListenDone, 0, 0);
}

int CaptureEngine::RecPause() {
    if (!recording_) return 0;
    // The device keeps running, and its blocks are still queued again and metered; with writing_
    // off their data is dropped.
    writing_ = false;
    paused_ = true;
    owner_.TimerRec().SetRunning(false);
    const int position = static_cast<int>(bytesWritten_ - 1);
    if (RecTimerConditions()) owner_.Raise(owner_.OnTimerRec, position);
    if (!owner_.destroying_) owner_.SoundState(ssRecPaused, position, 0);
    return 0;
}

int CaptureEngine::RecContinue() {
    if (!recording_ || !paused_) return 0;
    writing_ = true;
    paused_ = false;
    // Without listening, silence was not tracked during the pause, so its count starts again.
    if (!listening_) meter_.ResetSilence();
    if (!owner_.destroying_) owner_.SoundState(ssRecResumed, static_cast<int>(bytesWritten_ - 1), 0);
    return 0;
}

bool CaptureEngine::ReadRecordedBytes(std::int64_t& bytes) {
    if (!hwi_) return false;
    MMTIME t;
    t.wType = TIME_BYTES;
    // False when there is no device or it cannot report a byte position.
    if (waveInGetPosition(hwi_, &t) != MMSYSERR_NOERROR || t.wType != TIME_BYTES) return false;
    bytes = t.u.cb;
    return true;
}

void CaptureEngine::OnBlock(std::uintptr_t handle) {
    // Messages for a closed or earlier device are ignored.
    if (!hwi_ || handle != handleValue(hwi_)) return;
    const HWAVEIN h = hwi_;
    // Buffers come back in the order they were queued, so inSlot_ names the one just filled.
    WAVEHDR& hdr = inHdr_[inSlot_];
    const int n = static_cast<int>(std::min<DWORD>(hdr.dwBytesRecorded, hdr.dwBufferLength));
    if (writing_) {
        // The first block written while the timer is not running raises OnTimerRec. Once data is
        // in the file, posOffset_ ties the device position to bytesWritten_, so RecTimerTick
        // reports bytesWritten_-1 at this moment plus the device bytes since. With 7200 bytes
        // written and the device at 14400, posOffset_ is -1, and a tick at 20000 reports 12799.
        if (!owner_.TimerRec().Running() && RecTimerConditions()) {
            owner_.Raise(owner_.OnTimerRec, bytesWritten_ > 0 ? static_cast<int>(bytesWritten_ - 1) : 0);
            // With nothing written yet the timer does not start, so the next block repeats this
            // step.
            if (bytesWritten_ > 0) {
                std::int64_t device = 0;
                // A failed position read stops the timer and reports error 50.
                if (!ReadRecordedBytes(device)) {
                    owner_.TimerRec().SetRunning(false);
                    owner_.SoundState(ssError, 0, 50);
                } else {
                    owner_.TimerRec().SetRunning(true);
                }
                posOffset_ = bytesWritten_ - 1 - device + devBufferSize_;
            }
        }
        // A handler may have stopped the recording or the device.
        if (hwi_ != h) return;
        if (writing_) {
            if (writer_.write(hdr.lpData, static_cast<std::size_t>(n)) < static_cast<std::size_t>(n)) {
                // Listening goes on with both buffers; otherwise the device is closed.
                StopRecording(-93);
                // Listening goes on with both buffers; otherwise the device is closed.
                if (hwi_ != h) return;
            } else {
                bytesWritten_ += n;
            }
        }
    }
    meter_.StopTimer();
    // Silence is tracked while listening or while a recording runs unpaused.
    const bool silenceActive = meter_.SilenceWanted() && (listening_ || (recording_ && !paused_));
    // While stopping, blocks are written but neither metered nor queued again.
    if (inState_ != InputState::Running) return;
    if ((meter_.MeterWanted() || silenceActive) && !owner_.destroying_) {
        meter_.Measure(hdr.lpData, n);
        if (hwi_ != h || inState_ != InputState::Running) return;
    }
    // The buffer goes back to the device only after its data has been written and measured.
    MMRESULT m = waveInAddBuffer(hwi_, &hdr);
    if (m != MMSYSERR_NOERROR) {
        StopRecording(WaveErrorToNumber(m));
        return;
    }
    inSlot_ = 1 - inSlot_;
    if (silenceActive && !owner_.destroying_) meter_.ReportSilenceWhenDue();
}

void CaptureEngine::RecTimerTick() {
    if (!RecTimerConditions() || owner_.destroying_) return;
    std::int64_t device = 0;
    // Without a device position the timer stops, and error 50 is reported.
    if (!ReadRecordedBytes(device)) {
        owner_.TimerRec().SetRunning(false);
        owner_.SoundState(ssError, 0, 50);
        return;
    }
    // Adds posOffset_ from OnBlock, so the reported value follows the file position.
    owner_.Raise(owner_.OnTimerRec, static_cast<int>(device + posOffset_ - devBufferSize_));
}

}  // namespace rvx::voice
