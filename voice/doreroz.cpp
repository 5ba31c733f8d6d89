#include "doreroz.h"

#include "foundation/core/scheduler.h"
#include "foundation/core/ui_services.h"
#include "foundation/common/kdfiles.h"
#include "foundation/wave/device.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace rvx {

using namespace wave;

namespace {

// Nearest integer, halves to even.
std::int64_t roundEven(double v) { return static_cast<std::int64_t>(std::nearbyint(v)); }

void pumpMessages() { core::Scheduler::instance().processPending(); }

// Process pending messages for a while (virtual time moves on in tests). In real time a
// nested event loop waits without using the processor.
void pumpFor(core::Duration d) {
    auto& s = core::Scheduler::instance();
    if (s.mode() == core::Scheduler::Mode::Virtual) {
        s.runFor(d);
        return;
    }
    s.processPending();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()), &loop,
                       &QEventLoop::quit);
    loop.exec();
    s.processPending();
}

constexpr std::uintptr_t handleValue(const void* h) { return reinterpret_cast<std::uintptr_t>(h); }

// A reader's failure to open a file as the error number of the playback paths.
int openFailureNumber(const riff::WaveReader& reader, const std::string& fileName, bool playback) {
    int n = MmioErrorToNumber(ErrnoToMmioError(reader.openErrno()), fileName);
    return (playback && n == -1) ? -89 : n;
}

// Give both headers their buffers and prepare them, header 0 first; when header 1 fails,
// header 0 is unprepared again.
template <typename Handle, typename Prepare, typename Unprepare>
MMRESULT prepareHeaders(Handle h, WAVEHDR (&hdr)[2], std::vector<char> (&buf)[2], int size, Prepare prepare,
                        Unprepare unprepare) {
    for (int i = 0; i < 2; ++i) {
        hdr[i] = WAVEHDR{};
        hdr[i].lpData = buf[i].data();
        hdr[i].dwBufferLength = static_cast<DWORD>(size);
    }
    MMRESULT m = prepare(h, &hdr[0], sizeof(WAVEHDR));
    if (m == MMSYSERR_NOERROR) {
        m = prepare(h, &hdr[1], sizeof(WAVEHDR));
        if (m != MMSYSERR_NOERROR) unprepare(h, &hdr[0], sizeof(WAVEHDR));
    }
    return m;
}

}  // namespace

const char* SoundStateName(TSoundState s) {
    static const char* const names[] = {"ssPlayBegin", "ssPlayPaused", "ssPlayResumed", "ssPlayDone",
                                        "ssRecBegin",  "ssRecPaused",  "ssRecResumed",  "ssRecDone",
                                        "ssError",     "ssListenBegin", "ssListenDone"};
    return s <= ssListenDone ? names[s] : "?";
}

// ======================================================================= timer settings

TTimerPai::TTimerPai(core::MessageSink* window, std::uint32_t timerId, int intervalMs)
    : interval_(intervalMs), window_(window), timerId_(timerId) {}

void TTimerPai::SetRunning(bool v) {
    if (v == running_) return;
    running_ = v;
    if (!v)
        Kill();
    else if (enabled_)
        Start();
}

void TTimerPai::SetEnabled(bool v) {
    if (v == enabled_) return;
    enabled_ = v;
    if (!v)
        Kill();
    else if (running_)
        Start();
}

void TTimerPai::Kill() {
    if (window_) window_->killTimer(timerId_);
}

void TTimerPai::Start() {
    Kill();
    if (enabled_ && interval_ > 0 && window_)
        window_->setTimer(timerId_, static_cast<std::uint32_t>(std::max(0, interval_ - 10)));
}

void TTimerMilliseconds::SetMilliseconds(int v) {
    if (v < 0) {
        core::ui().showMessage("Interval cannot be negative.");
        return;
    }
    interval_ = v;
}

int TTimerSilence::Seconds() const { return static_cast<int>(roundEven(interval_ / 1000.0)); }

void TTimerSilence::SetSeconds(int v) {
    if (v < 0 || v > 60) {
        core::ui().showMessage("Interval must be between 0 and 60 seconds");
        return;
    }
    interval_ = v * 1000;
}

void TTimerSilence::SetLevel(int v) {
    if (v < 0 || v > 32000) {
        core::ui().showMessage("Level must be between 0 and 32000");
        return;
    }
    level_ = v;
}

// ======================================================================= component

DOReroz::DOReroz(TComponent* owner) : TTEL_ComponentVCL(owner) {
    timerPlay_ = std::make_unique<TTimerMilliseconds>(&MessageWindow(), kPlayTimerId, 1000);
    timerRec_ = std::make_unique<TTimerMilliseconds>(&MessageWindow(), kRecTimerId, 1000);
    silence_ = std::make_unique<TTimerSilence>();
    RecomputeRecFormat();
}

DOReroz::~DOReroz() {
    destroying_ = true;
    StopPlayback();
    RecStop();
    ListenStop();
    CloseInputDevice();
    timerPlay_->SetRunning(false);
    timerRec_->SetRunning(false);
    MessageWindow().killTimer(kLevelTimerId);
    for (void* block : loadedBlocks_) std::free(block);
    loadedBlocks_.clear();
}

void DOReroz::MessageWindowProc(core::Message& msg) {
    TTEL_ComponentVCL::MessageWindowProc(msg);
    try {
        switch (msg.msg) {
        case MM_WOM_DONE:
            OnBufferDone(msg.wParam);
            break;
        case MM_WOM_CLOSE:
            if (hwo_ && msg.wParam == handleValue(hwo_) && playState_ == 3) StopPlayback();
            break;
        case MM_WIM_DATA:
            OnBlock(msg.wParam);
            break;
        case core::WM_TIMER:
            if (msg.wParam == kPlayTimerId)
                PlayTimerTick();
            else if (msg.wParam == kRecTimerId)
                RecTimerTick();
            else if (msg.wParam == kLevelTimerId)
                LevelTimerTick();
            break;
        default:
            msg.result = 0;
            break;
        }
    } catch (...) {
        HandleMessageException();
    }
}

// A handler that throws is reported to the application's exception handler, and the
// component goes on with what it was doing: its buffers and files stay in order.
template <typename Event, typename... Args>
void DOReroz::Raise(const Event& event, Args... args) {
    if (event) core::guarded([&] { event(this, args...); });
}

void DOReroz::SoundState(TSoundState state, int position, int error) { Raise(OnSoundState, state, position, error); }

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
    if (result != 0) return result;
    DataSize = static_cast<int>(std::min<std::uint32_t>(r.dataSize(), std::numeric_limits<int>::max()));
    SamplesPerSec = static_cast<int>(r.format().samplesPerSec);
    BitsPerSample = r.format().bitsPerSample;
    Channels = r.format().channels;
    return 0;
}

}  // namespace

int DOReroz::ValidateFile(const std::string& FileName, int& DataSize, int& SamplesPerSec, int& BitsPerSample,
                          int& Channels) {
    DataSize = SamplesPerSec = BitsPerSample = Channels = 0;
    if (FileName.empty()) return -10;
    riff::WaveReader r;
    int result = r.openFile(FileName);
    if (result == riff::kOpenFailed) return openFailureNumber(r, FileName, false);
    return headerInfo(r, result, DataSize, SamplesPerSec, BitsPerSample, Channels);
}

int DOReroz::MemoryGetInfo(const void* Memory, int Size, int& DataSize, int& SamplesPerSec, int& BitsPerSample,
                           int& Channels) {
    DataSize = SamplesPerSec = BitsPerSample = Channels = 0;
    riff::WaveReader r;
    int result = r.openMemory(Memory, Size > 0 ? static_cast<std::size_t>(Size) : 0);
    return headerInfo(r, result, DataSize, SamplesPerSec, BitsPerSample, Channels);
}

int DOReroz::MemoryLoadFile(const std::string& FileName, void*& Memory, int& Size) {
    Memory = nullptr;
    Size = 0;
    int error = -1;
    TKDFileStream stream(FileName, fmOpenRead | fmShareDenyNone, error);
    if (error != 0) return error;
    const std::int64_t size = stream.Size();
    if (size < 0) return -93;
    if (size == 0) return 0;
    if (size > std::numeric_limits<int>::max()) return -50;
    void* block = std::malloc(static_cast<std::size_t>(size));
    if (!block) return -50;
    if (stream.Read(block, size) != size) {
        std::free(block);
        return -50;
    }
    Memory = block;
    Size = static_cast<int>(size);
    loadedBlocks_.push_back(block);
    return 0;
}

void DOReroz::MemoryRelease(void* Memory) {
    if (!Memory) return;
    auto it = std::find(loadedBlocks_.begin(), loadedBlocks_.end(), Memory);
    // Only blocks this component loaded (and has not freed yet) are freed.
    if (it == loadedBlocks_.end()) return;
    loadedBlocks_.erase(it);
    std::free(Memory);
}

void DOReroz::MemoryListAdd(const void* Memory, int Size) {
    if (Memory && Size != 0) memPlayList_.push_back({Memory, Size, 0});
}

void DOReroz::MemoryListClear() { memPlayList_.clear(); }

void DOReroz::MemoryBackListAdd(const void* Memory, int Size) {
    if (Memory && Size != 0) memBackList_.push_back({Memory, Size, 0});
}

void DOReroz::MemoryBackListClear() { memBackList_.clear(); }

std::string DOReroz::FmtByteToTime(int SamplesPerSec, int BitsPerSample, int Channels, int BytePosition,
                                   int Precision) {
    std::int64_t pos = std::max(0, BytePosition);
    const std::int64_t p = std::int64_t(SamplesPerSec) * Channels * BitsPerSample;
    double t = 0;
    if (p > 0) {
        if (BitsPerSample == 16 && pos % 2 != 0) --pos;
        t = static_cast<double>(pos) / (static_cast<double>(p) / 8) * 1000;
    }
    auto twoDigits = [](std::int64_t v) {
        std::string digits = std::to_string(v);
        if (v < 10) digits.insert(digits.begin(), '0');
        return digits;
    };
    const auto m = static_cast<std::int64_t>(t / 60000);
    const auto s = static_cast<std::int64_t>((t - m * 60000.0) / 1000);
    std::string text = twoDigits(m) + ":" + twoDigits(s);
    if (Precision == 0) return text;
    const double rest = t - m * 60000.0 - s * 1000.0;
    if (Precision == 1) return text + ":" + std::to_string(static_cast<std::int64_t>(rest / 100));
    return text + ":" + twoDigits(static_cast<std::int64_t>(rest / 10));
}

// ======================================================================= playback

int DOReroz::PlayNumberOfDevs() const { return static_cast<int>(waveOutGetNumDevs()); }

TPlayingState DOReroz::PlayingState() const {
    if (playState_ == 0 || playState_ == 5) return psIdle;
    return playState_ == 4 ? psPaused : psPlaying;
}

int DOReroz::PlayGetDevName(int DeviceID, std::string& DevName) {
    return GetWaveOutDevName(DeviceID, PlayNumberOfDevs(), DevName);
}

bool DOReroz::PlayTimerConditions() const {
    return timerPlay_->Milliseconds() > 0 && timerPlay_->Enabled() && OnTimerPlay;
}

bool DOReroz::StopAllPlayback() {
    // A handler of the ssPlayDone delivered by the stop may start a new playback; that
    // one is stopped too, so the caller starts from idle. A handler that answers every
    // stop with a new playback would keep this loop going for ever: after a few rounds
    // its latest playback is left running and the caller gives up.
    constexpr int kStopRounds = 4;
    for (int round = 0; round < kStopRounds && playState_ != 0; ++round) StopPlayback();
    return playState_ == 0;
}

int DOReroz::Play(int DeviceID, const std::string& FileName, int StartPosition, int EndPosition) {
    if (EndPosition < -1) return -10;
    if (!StopAllPlayback()) return -2;
    sourceKind_ = SourceKind::Single;
    return StartPlayback(DeviceID, FileName, nullptr, 0, StartPosition, EndPosition);
}

int DOReroz::MemoryPlay(const void* Memory, int Size, int DeviceID, int StartPosition, int EndPosition) {
    if (EndPosition < -1) return -10;
    if (!StopAllPlayback()) return -2;
    if (!Memory || Size <= 0) return -88;
    sourceKind_ = SourceKind::Single;
    return StartPlayback(DeviceID, {}, Memory, Size, StartPosition, EndPosition);
}

int DOReroz::PlayMultipleFiles(int DeviceID, const std::string& FileNames, int& TotalSize) {
    if (FileNames.empty()) return -10;
    TotalSize = 0;
    if (!StopAllPlayback()) return -2;
    TDynamicFileList expanded;
    int r = ParseFileList(FileNames, expanded, true, true);
    if (r != 0) return r;
    fileList_.clear();
    for (const auto& entry : expanded) fileList_.push_back({entry.FileName, nullptr, 0, 0, 0, 0});
    return PlayList(DeviceID, SourceKind::FileList, TotalSize);
}

int DOReroz::MemoryListPlay(int DeviceID, int& TotalSize) {
    TotalSize = 0;
    if (!StopAllPlayback()) return -2;
    if (memPlayList_.empty()) return -10;
    fileList_.clear();
    for (const auto& entry : memPlayList_) fileList_.push_back({{}, entry.memory, entry.size, 0, 0, 0});
    return PlayList(DeviceID, SourceKind::MemoryList, TotalSize);
}

int DOReroz::ValidateItem(ListFile& item, const ListFile* previous) {
    int dataSize = 0;
    int r = item.memory ? MemoryGetInfo(item.memory, item.size, dataSize, item.rate, item.bits, item.channels)
                        : ValidateFile(item.fileName, dataSize, item.rate, item.bits, item.channels);
    if (r != 0) return r;
    if (previous && !(item.rate == previous->rate && item.bits == previous->bits && item.channels == previous->channels))
        return 51;
    item.dataSize = dataSize;
    return 0;
}

int DOReroz::PlayList(int DeviceID, SourceKind kind, int& TotalSize) {
    std::int64_t total = 0;
    for (std::size_t i = 0; i < fileList_.size(); ++i) {
        int r = ValidateItem(fileList_[i], i > 0 ? &fileList_[i - 1] : nullptr);
        if (r != 0) return r;
        total += fileList_[i].dataSize;
    }
    TotalSize = static_cast<int>(std::min<std::int64_t>(total, std::numeric_limits<int>::max()));
    listIndex_ = 0;
    sourceKind_ = kind;
    listEndReport_ = TotalSize - 1;
    const ListFile first = fileList_[0];
    return StartPlayback(DeviceID, first.fileName, first.memory, first.size, 0, -1);
}

int DOReroz::OpenPlaySource(const std::string& fileName, const void* memory, int size, riff::WaveReader& reader) {
    int r;
    if (memory) {
        r = reader.openMemory(memory, static_cast<std::size_t>(std::max(0, size)));
    } else {
        r = reader.openFile(fileName);
        if (r == riff::kOpenFailed) return openFailureNumber(reader, fileName, true);
    }
    return r;
}

int DOReroz::OpenMainSource(const std::string& fileName, const void* memory, int size, std::int64_t start,
                            std::int64_t end) {
    if (!memory && fileName.empty()) return -10;
    int r = OpenPlaySource(fileName, memory, size, source_);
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
    if (end == -1 || end >= dataSize) end = dataSize - 1;
    if (f.bitsPerSample == 16) {
        if (start % 2 != 0) --start;
        if (end % 2 == 0) ++end;
        // A 16-bit data chunk of odd size: never read past its last byte.
        if (end >= dataSize) end = dataSize - 1;
    }
    if (start < 0) start = 0;
    if (start > end) start = end;
    if (!source_.seekData(static_cast<std::uint64_t>(start))) {
        source_.close();
        return -93;
    }
    readPos_ = startPos_ = start;
    endPos_ = end;
    return 0;
}

int DOReroz::StartPlayback(int DeviceID, const std::string& fileName, const void* memory, int size,
                           int StartPosition, int EndPosition) {
    UINT device = 0;
    int r = ResolveDevice(DeviceID, true, device);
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
    if (playFmt_.nBlockAlign > 1) bufferSize -= bufferSize % playFmt_.nBlockAlign;
    playBufferSize_ = static_cast<int>(bufferSize);
    try {
        for (auto& b : playBuf_) b.assign(static_cast<std::size_t>(playBufferSize_), 0);
        scratch_.assign(static_cast<std::size_t>(playBufferSize_), 0);
    } catch (const std::bad_alloc&) {
        CloseSources();
        return -50;
    }
    r = PrepareBackground();
    if (r != 0) {
        CloseSources();
        return r;
    }
    positionBase_ = 0;

    MMRESULT m = waveOutOpen(&hwo_, device, &playFmt_, MessageWindowRef(), 0, CALLBACK_WINDOW);
    if (m != MMSYSERR_NOERROR) {
        hwo_ = nullptr;
        StopPlayback();
        return WaveErrorToNumber(m, true);
    }
    playState_ = 1;
    m = prepareHeaders(hwo_, playHdr_, playBuf_, playBufferSize_, waveOutPrepareHeader, waveOutUnprepareHeader);
    if (m != MMSYSERR_NOERROR) {
        StopPlayback();
        return WaveErrorToNumber(m);
    }
    playState_ = 2;
    slot_ = 0;
    // A list reports its total at its end; set here, before any handler runs, so that a
    // playback a handler starts keeps its own end report.
    endReport_ = sourceKind_ == SourceKind::Single ? static_cast<int>(endPos_) : listEndReport_;
    lastQueued_ = false;
    finished_ = false;
    deferredDone_ = 0;
    playState_ = 3;

    r = Refill();
    if (r != 0) return r;
    // A handler may stop, pause or replace the playback (handles are never reused). A
    // pause holds this playback, whose second buffer is still queued; a stop means the
    // start did not complete; a replacement is the handler's own playback.
    const HWAVEOUT h = hwo_;
    auto ours = [&] { return hwo_ == h && (playState_ == 3 || playState_ == 4); };
    auto ended = [&]() -> int { return playState_ == 0 ? -93 : 0; };
    SoundState(ssPlayBegin, StartPosition, 0);
    if (PlayTimerConditions() && ours() && playState_ == 3) {
        Raise(OnTimerPlay, StartPosition);
        if (ours() && playState_ == 3) timerPlay_->SetRunning(true);
    }
    if (!ours()) return ended();
    if (!lastQueued_) {
        slot_ = 1;
        r = Refill();
        if (r != 0) return r;
    }
    slot_ = 0;
    return 0;
}

int DOReroz::OpenListItem() {
    const ListFile& item = fileList_[static_cast<std::size_t>(listIndex_)];
    return OpenMainSource(item.fileName, item.memory, item.memory ? item.size : 0, 0, -1);
}

bool DOReroz::DevicePlayedBytes(std::int64_t& bytes) {
    if (!hwo_) return false;
    MMTIME t;
    t.wType = TIME_BYTES;
    if (waveOutGetPosition(hwo_, &t) != MMSYSERR_NOERROR || t.wType != TIME_BYTES) return false;
    bytes = t.u.cb;
    return true;
}

bool DOReroz::ReadPlayPosition(int& position) {
    std::int64_t bytes = 0;
    if (!DevicePlayedBytes(bytes)) return false;
    position = static_cast<int>(bytes + startPos_ - positionBase_);
    return true;
}

int DOReroz::Refill() {
    WAVEHDR& hdr = playHdr_[slot_];
    char* buffer = playBuf_[slot_].data();
    if (readPos_ > endPos_) {
        core::ui().showMessage("Abnormal error number 145");
        StopPlayback();
        return -93;
    }
    const std::int64_t want = std::min<std::int64_t>(endPos_ + 1 - readPos_, playBufferSize_);
    const long got = source_.read(buffer, static_cast<std::size_t>(want));
    if (got <= 0) {
        StopPlayback();
        return -93;
    }
    if (BackgroundEnabled && BackgroundVolume > 0) {
        int r = MixBackground(buffer, static_cast<int>(got));
        if (r != 0) {
            StopPlayback();
            return r;
        }
    }
    hdr.dwBufferLength = static_cast<DWORD>(got);
    hdr.dwFlags = WHDR_PREPARED;
    readPos_ += got;

    bool rebase = false;
    std::uintptr_t lastMark = 0;
    if (readPos_ > endPos_) {
        const int lastIndex = static_cast<int>(fileList_.size()) - 1;
        if (AutoRepeat) {
            if (sourceKind_ == SourceKind::Single) {
                if (!source_.seekData(static_cast<std::uint64_t>(startPos_))) {
                    StopPlayback();
                    return -93;
                }
                readPos_ = startPos_;
                rebase = true;
            } else if (listIndex_ == lastIndex) {
                listIndex_ = -1;
                rebase = true;
            }
        }
        if (sourceKind_ != SourceKind::Single && listIndex_ != lastIndex) {
            source_.close();
            ++listIndex_;
            int r = OpenListItem();
            if (r != 0) {
                StopPlayback();
                return r;
            }
        } else if (!AutoRepeat) {
            lastMark = 1;
            lastQueued_ = true;
        }
    }
    hdr.dwUser = lastMark;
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

void DOReroz::OnBufferDone(std::uintptr_t handle) {
    if (!hwo_ || handle != handleValue(hwo_)) return;
    if (playState_ == 4) {
        // Completed just before a pause: handled when playback continues, so that both
        // buffers stay in use.
        ++deferredDone_;
        return;
    }
    if (playState_ != 3) return;
    if (!lastQueued_) {
        int r = Refill();
        if (r != 0) {
            SoundState(ssError, 0, r);
            return;
        }
    } else if (playHdr_[slot_].dwUser == 1) {
        finished_ = true;
        StopPlayback();
        return;
    }
    slot_ = 1 - slot_;
}

void DOReroz::CloseSources() {
    source_.close();
    backSource_.close();
}

void DOReroz::StopPlayback() {
    if (playState_ == 0) {
        CloseSources();
        return;
    }
    timerPlay_->SetRunning(false);
    bool reportDue = false;
    int position = 0;
    if (playState_ == 3 || playState_ == 4) {
        if (finished_) {
            reportDue = true;
            position = endReport_;
        } else if (playState_ == 4 && pausePositionValid_) {
            reportDue = true;
            position = pausePosition_;
        } else {
            reportDue = ReadPlayPosition(position);
        }
        playState_ = 5;
        const HWAVEOUT h = hwo_;
        waveOutReset(hwo_);
        pumpMessages();
        // A handler run by the pump has already taken the device down or over.
        if (playState_ != 5 || hwo_ != h) return;
    }
    if (playState_ >= 2) {
        waveOutUnprepareHeader(hwo_, &playHdr_[0]);
        waveOutUnprepareHeader(hwo_, &playHdr_[1]);
    }
    if (playState_ >= 1) {
        waveOutClose(hwo_);
        hwo_ = nullptr;
    }
    CloseSources();
    playState_ = 0;
    deferredDone_ = 0;
    pumpMessages();
    if (playState_ == 0) fileList_.clear();
    if (reportDue && !destroying_) {
        if (PlayTimerConditions()) Raise(OnTimerPlay, position);
        SoundState(ssPlayDone, position, 0);
    }
}

void DOReroz::PlayStop() { StopPlayback(); }

int DOReroz::PlayPause() {
    if (playState_ != 3) return 0;
    playState_ = 4;
    pausePositionValid_ = false;
    pausePosition_ = 0;
    timerPlay_->SetRunning(false);
    MMRESULT m = waveOutPause(hwo_);
    if (m != MMSYSERR_NOERROR) {
        StopPlayback();
        return WaveErrorToNumber(m);
    }
    pumpMessages();
    if (playState_ != 4) return 0;
    pausePositionValid_ = ReadPlayPosition(pausePosition_);
    if (!pausePositionValid_) pausePosition_ = 0;
    if (!OnSoundState && !PlayTimerConditions()) return 0;
    if (!pausePositionValid_) return 0;
    if (PlayTimerConditions()) Raise(OnTimerPlay, pausePosition_);
    if (!destroying_ && playState_ == 4) SoundState(ssPlayPaused, pausePosition_, 0);
    return 0;
}

int DOReroz::PlayContinue() {
    if (playState_ != 4) return 0;
    MMRESULT m = waveOutRestart(hwo_);
    if (m != MMSYSERR_NOERROR) {
        StopPlayback();
        return WaveErrorToNumber(m);
    }
    playState_ = 3;
    // Completions that came in while paused are handled now.
    const HWAVEOUT h = hwo_;
    for (int pending = std::exchange(deferredDone_, 0); pending > 0 && playState_ == 3; --pending)
        OnBufferDone(handleValue(h));
    pumpMessages();
    if (playState_ == 3) {
        if (!destroying_) SoundState(ssPlayResumed, pausePosition_, 0);
        if (PlayTimerConditions() && playState_ == 3) {
            Raise(OnTimerPlay, pausePosition_);
            timerPlay_->SetRunning(true);
        }
    }
    return 0;
}

void DOReroz::PlayTimerTick() {
    if (!PlayTimerConditions() || destroying_) return;
    int position = 0;
    if (!ReadPlayPosition(position)) {
        timerPlay_->SetRunning(false);
        SoundState(ssError, 0, 50);
        return;
    }
    Raise(OnTimerPlay, position);
}

// ----------------------------------------------------------------------- background

int DOReroz::PrepareBackground() {
    backIndex_ = 0;
    backBits_ = playFmt_.wBitsPerSample;
    backDone_ = false;
    backSource_.close();
    backFiles_.clear();
    if (!BackgroundFiles.empty()) {
        TDynamicFileList expanded;
        int r = ParseFileList(BackgroundFiles, expanded, true, true);
        if (r != 0) return r;
        for (const auto& entry : expanded) backFiles_.push_back({entry.FileName, nullptr, 0, 0, 0, 0});
    }
    // Files first, then the memory background list; all in the main source's format.
    ListFile main{{}, nullptr, 0, static_cast<int>(playFmt_.nSamplesPerSec), playFmt_.wBitsPerSample,
                  playFmt_.nChannels};
    for (auto& item : backFiles_) {
        int r = ValidateItem(item, &main);
        if (r != 0) return r;
    }
    for (auto& entry : memBackList_) {
        ListFile item{{}, entry.memory, entry.size, 0, 0, 0};
        int r = ValidateItem(item, &main);
        if (r != 0) return r;
        entry.dataSize = item.dataSize;
    }
    return 0;
}

int DOReroz::NextBackground(bool& none) {
    none = false;
    backSource_.close();
    const std::size_t files = backFiles_.size();
    const std::size_t total = files + memBackList_.size();
    if (static_cast<std::size_t>(backIndex_) >= total) {
        if (!BackgroundAutoRepeat) {
            backDone_ = none = true;
            return 0;
        }
        backIndex_ = 0;
    }
    const auto index = static_cast<std::size_t>(backIndex_);
    int r;
    if (!BackgroundFiles.empty() && index < files) {
        r = OpenPlaySource(backFiles_[index].fileName, nullptr, 0, backSource_);
    } else if (index >= files && index - files < memBackList_.size()) {
        const auto& m = memBackList_[index - files];
        r = OpenPlaySource({}, m.memory, m.size, backSource_);
    } else {
        backDone_ = none = true;
        return 0;
    }
    backRead_ = 0;
    backDataSize_ = r == 0 ? backSource_.dataSize() : 0;
    ++backIndex_;
    return r;
}

int DOReroz::MixBackground(char* data, int n) {
    bool none = false;
    if (!backSource_.isOpen()) {
        if (backDone_) return 0;
        int r = NextBackground(none);
        if (r != 0) return r;
        if (none) return 0;
    }
    int got = 0;
    while (got < n) {
        const std::int64_t want = std::min<std::int64_t>(n - got, backDataSize_ - backRead_);
        if (want <= 0) {
            int r = NextBackground(none);
            if (r != 0) return r;
            if (none) break;
            continue;
        }
        const long k = backSource_.read(scratch_.data() + got, static_cast<std::size_t>(want));
        if (k <= 0) return -93;
        got += static_cast<int>(k);
        backRead_ += k;
    }
    const double x = BackgroundVolume / 100.0;
    if (backBits_ == 16) {
        for (int i = 0; i + 1 < got; i += 2) {
            auto main = static_cast<std::int16_t>(std::uint16_t(std::uint8_t(data[i]) | std::uint8_t(data[i + 1]) << 8));
            auto back = static_cast<std::int16_t>(
                std::uint16_t(std::uint8_t(scratch_[i]) | std::uint8_t(scratch_[i + 1]) << 8));
            auto v = std::clamp<std::int64_t>(roundEven(x * back + (1 - x) * main), -32768, 32767);
            auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
            data[i] = static_cast<char>(u & 0xFF);
            data[i + 1] = static_cast<char>(u >> 8);
        }
    } else if (backBits_ == 8) {
        for (int i = 0; i < got; ++i) {
            const double v = x * std::uint8_t(scratch_[i]) + (1 - x) * std::uint8_t(data[i]);
            data[i] = static_cast<char>(static_cast<std::uint8_t>(std::clamp<std::int64_t>(roundEven(v), 0, 255)));
        }
    }
    return 0;
}

// ======================================================================= recording

int DOReroz::RecNumberOfDevs() const { return static_cast<int>(waveInGetNumDevs()); }

TRecordingState DOReroz::RecordingState() const {
    if (!recording_) return rsIdle;
    return paused_ ? rsPaused : rsRecording;
}

int DOReroz::RecGetDevName(int DeviceID, std::string& DevName) {
    return GetWaveInDevName(DeviceID, RecNumberOfDevs(), DevName);
}

void DOReroz::SetFmtRecSamplesPerSec(int v) {
    if (v < 0) {
        core::ui().showMessage("Invalid value for FmtRecSamplesPerSec property specified.");
        return;
    }
    recRate_ = v;
    RecomputeRecFormat();
}

void DOReroz::SetFmtRecChannels(int v) {
    if (v < 1) {
        core::ui().showMessage("Invalid value for FmtRecChannels property specified.");
        return;
    }
    recChannels_ = v;
    RecomputeRecFormat();
}

void DOReroz::SetFmtRecBitsPerSample(int v) {
    if (v != 8 && v != 16) {
        core::ui().showMessage("The valid values for the FmtRecBitsPerSample are 8 or 16.");
        return;
    }
    recBits_ = v;
    RecomputeRecFormat();
}

void DOReroz::RecomputeRecFormat() {
    recBlockAlign_ = static_cast<int>(std::int64_t(recChannels_) * recBits_ / 8);
    recAvgBytes_ = std::int64_t(recBlockAlign_) * recRate_;
    recBufferSize_ = static_cast<int>(std::min<std::int64_t>(roundEven(recAvgBytes_ * 0.45), INT32_MAX));
}

namespace {
int evenUp(std::int64_t v) { return static_cast<int>(v % 2 ? v + 1 : v); }
}  // namespace

bool DOReroz::RecFormatUsable() const {
    // A zero-byte block or level step would never advance; oversized values do not fit
    // the format fields.
    const int step = evenUp(roundEven(recAvgBytes_ * 0.15));
    return recBufferSize_ > 0 && step > 0 && recChannels_ <= 0xFFFF && recBlockAlign_ <= 0xFFFF &&
           recAvgBytes_ <= 0xFFFFFFFFLL;
}

int DOReroz::CreateRecordFile(const std::string& fileName) {
    if (fileName.empty()) return -10;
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

void DOReroz::FinishRecordFile() {
    if (writer_.isOpen() && writer_.finish() != 0) finishFailed_ = true;
}

int DOReroz::OpenInputDevice(int DeviceID, const std::string* fileName) {
    if (inState_ == 4) return 0;
    if (inState_ != 0) return -2;  // the device is still being closed
    UINT device = 0;
    int r = ResolveDevice(DeviceID, false, device);
    if (r != 0) return r;
    if (!RecFormatUsable()) return 14;
    devFmt_.wFormatTag = WAVE_FORMAT_PCM;
    devFmt_.nChannels = static_cast<WORD>(recChannels_);
    devFmt_.nSamplesPerSec = static_cast<DWORD>(recRate_);
    devFmt_.nAvgBytesPerSec = static_cast<DWORD>(recAvgBytes_);
    devFmt_.nBlockAlign = static_cast<WORD>(recBlockAlign_);
    devFmt_.wBitsPerSample = static_cast<WORD>(recBits_);
    devFmt_.cbSize = 0;
    devBufferSize_ = recBufferSize_;
    if (fileName) {
        r = CreateRecordFile(*fileName);
        if (r != 0) return r;
    }
    MMRESULT m = waveInOpen(&hwi_, device, &devFmt_, MessageWindowRef(), 0, CALLBACK_WINDOW);
    if (m != MMSYSERR_NOERROR) {
        hwi_ = nullptr;
        ReleaseInputDevice();
        return WaveErrorToNumber(m, true);
    }
    inState_ = 2;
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
    inState_ = 3;
    m = waveInAddBuffer(hwi_, &inHdr_[0]);
    if (m == MMSYSERR_NOERROR) m = waveInAddBuffer(hwi_, &inHdr_[1]);
    if (m != MMSYSERR_NOERROR) {
        ReleaseInputDevice();
        return WaveErrorToNumber(m);
    }
    inSlot_ = 0;
    bytesWritten_ = 0;
    silenceCount_ = 0;
    posOffset_ = 0;
    writing_ = fileName != nullptr;
    levelStep_ = evenUp(roundEven(devFmt_.nAvgBytesPerSec * 0.15));
    levelWindow_ = evenUp(roundEven(devFmt_.nAvgBytesPerSec * 0.7));
    m = waveInStart(hwi_);
    if (m != MMSYSERR_NOERROR) {
        writing_ = false;
        ReleaseInputDevice();
        return WaveErrorToNumber(m);
    }
    inState_ = 4;
    return 0;
}

int DOReroz::OpenInputDeviceGuarded(int DeviceID, const std::string* fileName) {
    try {
        return OpenInputDevice(DeviceID, fileName);
    } catch (...) {
        writing_ = false;
        ReleaseInputDevice();
        return -1;
    }
}

void DOReroz::ReleaseInputDevice() {
    // Undo a failed open: no device and no new file stay behind (the previous file, if
    // any, is left as it was).
    if (hwi_) {
        waveInReset(hwi_);
        if (inState_ >= 3) {
            waveInUnprepareHeader(hwi_, &inHdr_[0]);
            waveInUnprepareHeader(hwi_, &inHdr_[1]);
        }
        waveInClose(hwi_);
        hwi_ = nullptr;
    }
    writer_.abandon();
    inState_ = 0;
}

void DOReroz::CloseInputDevice() {
    if (inState_ == 0) return;
    MessageWindow().killTimer(kLevelTimerId);
    if (inState_ == 4) {
        inState_ = 5;
        pumpFor(core::ms(450));
        waveInReset(hwi_);
        pumpMessages();
    }
    if (inState_ >= 3) {
        waveInUnprepareHeader(hwi_, &inHdr_[0]);
        waveInUnprepareHeader(hwi_, &inHdr_[1]);
    }
    if (inState_ >= 2) {
        waveInClose(hwi_);
        hwi_ = nullptr;
    }
    FinishRecordFile();
    inState_ = 0;
    pumpMessages();
}

int DOReroz::Rec(int DeviceID, const std::string& FileName) {
    if (recording_) return DeviceID == curDevice_ ? -2 : 36;
    int r;
    if (listening_ && inState_ == 4) {
        r = CreateRecordFile(FileName);
        if (r == 0) writing_ = true;
    } else {
        r = OpenInputDeviceGuarded(DeviceID, &FileName);
    }
    if (r != 0) return r;
    curDevice_ = DeviceID;
    recording_ = true;
    paused_ = false;
    SoundState(ssRecBegin, 0, 0);
    return 0;
}

int DOReroz::ListenStart(int DeviceID) {
    if (listening_) return DeviceID == curDevice_ ? -2 : 36;
    if (!recording_) {
        int r = OpenInputDeviceGuarded(DeviceID, nullptr);
        if (r != 0) return r;
    }
    curDevice_ = DeviceID;
    listening_ = true;
    SoundState(ssListenBegin, 0, 0);
    return 0;
}

bool DOReroz::RecTimerConditions() const {
    return timerRec_->Milliseconds() > 0 && timerRec_->Enabled() && OnTimerRec;
}

void DOReroz::RecStop() { StopRecording(0); }

void DOReroz::StopRecording(int error) {
    if (!recording_) return;
    writing_ = false;
    recording_ = false;
    timerRec_->SetRunning(false);
    if (listening_)
        FinishRecordFile();
    else
        CloseInputDevice();
    if (destroying_) return;
    const int position = static_cast<int>(bytesWritten_ - 1);
    if (RecTimerConditions()) Raise(OnTimerRec, position);
    SoundState(ssRecDone, position, 0);
    // One error report a stop: the failure that ended the recording, else a failure to
    // finish the file (whose samples are still in place as far as they could be kept).
    if (error == 0 && std::exchange(finishFailed_, false)) error = -93;
    finishFailed_ = false;
    if (error != 0 && !destroying_) SoundState(ssError, 0, error);
}

void DOReroz::ListenStop() {
    if (!listening_) return;
    listening_ = false;
    if (!recording_) CloseInputDevice();
    if (!destroying_) SoundState(ssListenDone, 0, 0);
}

int DOReroz::RecPause() {
    if (!recording_) return 0;
    writing_ = false;
    paused_ = true;
    timerRec_->SetRunning(false);
    const int position = static_cast<int>(bytesWritten_ - 1);
    if (RecTimerConditions()) Raise(OnTimerRec, position);
    if (!destroying_) SoundState(ssRecPaused, position, 0);
    return 0;
}

int DOReroz::RecContinue() {
    if (!recording_ || !paused_) return 0;
    writing_ = true;
    paused_ = false;
    if (!listening_) silenceCount_ = 0;
    if (!destroying_) SoundState(ssRecResumed, static_cast<int>(bytesWritten_ - 1), 0);
    return 0;
}

bool DOReroz::ReadRecordedBytes(std::int64_t& bytes) {
    if (!hwi_) return false;
    MMTIME t;
    t.wType = TIME_BYTES;
    if (waveInGetPosition(hwi_, &t) != MMSYSERR_NOERROR || t.wType != TIME_BYTES) return false;
    bytes = t.u.cb;
    return true;
}

bool DOReroz::SilenceActive() const {
    return silence_->Seconds() > 0 && silence_->Enabled() && OnSilenceDetected &&
           (listening_ || (recording_ && !paused_));
}

void DOReroz::OnBlock(std::uintptr_t handle) {
    if (!hwi_ || handle != handleValue(hwi_)) return;
    const HWAVEIN h = hwi_;
    WAVEHDR& hdr = inHdr_[inSlot_];
    const int n = static_cast<int>(std::min<DWORD>(hdr.dwBytesRecorded, hdr.dwBufferLength));
    if (writing_) {
        if (!timerRec_->Running() && RecTimerConditions()) {
            Raise(OnTimerRec, bytesWritten_ > 0 ? static_cast<int>(bytesWritten_ - 1) : 0);
            if (bytesWritten_ > 0) {
                std::int64_t device = 0;
                if (!ReadRecordedBytes(device)) {
                    timerRec_->SetRunning(false);
                    SoundState(ssError, 0, 50);
                } else {
                    timerRec_->SetRunning(true);
                }
                posOffset_ = bytesWritten_ - 1 - device + devBufferSize_;
            }
        }
        // A handler may have stopped the recording or the device.
        if (hwi_ != h) return;
        if (writing_) {
            if (writer_.write(hdr.lpData, static_cast<std::size_t>(n)) < static_cast<std::size_t>(n)) {
                StopRecording(-93);
                // Listening goes on with both buffers; otherwise the device is closed.
                if (hwi_ != h) return;
            } else {
                bytesWritten_ += n;
            }
        }
    }
    MessageWindow().killTimer(kLevelTimerId);
    const bool silenceActive = SilenceActive();
    if (inState_ != 4) return;
    if (((OnVUMeter && EnableVUMeter) || silenceActive) && !destroying_) {
        MeasureBlock(hdr.lpData, n);
        if (hwi_ != h || inState_ != 4) return;
    }
    MMRESULT m = waveInAddBuffer(hwi_, &hdr);
    if (m != MMSYSERR_NOERROR) {
        StopRecording(WaveErrorToNumber(m));
        return;
    }
    inSlot_ = 1 - inSlot_;
    if (silenceActive && !destroying_ && silenceCount_ > silence_->Seconds() / 0.45 - 0.225) {
        silenceCount_ = 0;
        Raise(OnSilenceDetected);
    }
}

int DOReroz::PeakLevel(const char* data, int n, int p) const {
    const int lo = std::max(0, p - levelWindow_);
    int hi = p + levelWindow_;
    if (hi >= n) hi = n - 2;
    int peak = 0;
    if (devFmt_.wBitsPerSample == 16) {
        for (int i = lo; i <= hi && i + 1 < n; i += 2) {
            int v = static_cast<std::int16_t>(std::uint16_t(std::uint8_t(data[i]) | std::uint8_t(data[i + 1]) << 8));
            peak = std::max(peak, std::abs(v));
        }
    } else {
        int distance = 0;
        for (int i = lo; i <= hi; ++i) distance = std::max(distance, std::abs(int(std::uint8_t(data[i])) - 128));
        peak = static_cast<int>(roundEven(distance / 128.0 * 32768));
    }
    return peak;
}

void DOReroz::MeasureBlock(const char* data, int n) {
    bool loud = false;
    levels_.clear();
    for (int p = 0; p < n; p += levelStep_) {
        const int level = PeakLevel(data, n, p);
        if (level > silence_->Level()) loud = true;
        levels_.push_back(level);
    }
    lastLevel_ = static_cast<int>(levels_.size()) - 1;
    nextLevel_ = 1;
    silenceCount_ = loud ? 0 : silenceCount_ + 1;
    if (OnVUMeter && EnableVUMeter && !levels_.empty()) {
        Raise(OnVUMeter, levels_[0]);
        MessageWindow().setTimer(kLevelTimerId, kLevelTimerMs);
    }
}

void DOReroz::LevelTimerTick() {
    if (OnVUMeter && nextLevel_ <= lastLevel_ && EnableVUMeter) Raise(OnVUMeter, levels_[static_cast<std::size_t>(nextLevel_)]);
    ++nextLevel_;
    if (nextLevel_ > lastLevel_) MessageWindow().killTimer(kLevelTimerId);
}

void DOReroz::RecTimerTick() {
    if (!RecTimerConditions() || destroying_) return;
    std::int64_t device = 0;
    if (!ReadRecordedBytes(device)) {
        timerRec_->SetRunning(false);
        SoundState(ssError, 0, 50);
        return;
    }
    Raise(OnTimerRec, static_cast<int>(device + posOffset_ - devBufferSize_));
}

}  // namespace rvx
