// The device registry and the format and error helpers shared by every device family.
#include "foundation/wave/device.h"
#include "foundation/wave/registry_internal.h"

#include <cerrno>
#include <cstdlib>

namespace rvx::wave {

namespace {

// The lists live for the whole process and are never destroyed, so that objects torn down
// at exit (telephone lines removing their devices) never find them gone.
std::vector<std::shared_ptr<OutputDevice>>& outputs() {
    static auto* v = new std::vector<std::shared_ptr<OutputDevice>>();
    return *v;
}

std::vector<std::shared_ptr<InputDevice>>& inputs() {
    static auto* v = new std::vector<std::shared_ptr<InputDevice>>();
    return *v;
}

}  // namespace

UINT addOutputDevice(std::shared_ptr<OutputDevice> device) {
    outputs().push_back(std::move(device));
    // The new number is the index just filled. Removal only empties a slot, so earlier numbers
    // stay put: the third device added gets 2.
    return static_cast<UINT>(outputs().size() - 1);
}

UINT addInputDevice(std::shared_ptr<InputDevice> device) {
    inputs().push_back(std::move(device));
    return static_cast<UINT>(inputs().size() - 1);
}

void removeOutputDevice(UINT id) {
    // Resetting in place instead of erasing keeps every later device's number valid. An id never
    // handed out is ignored.
    if (id < outputs().size()) outputs()[id].reset();
}

void removeInputDevice(UINT id) {
    if (id < inputs().size()) inputs()[id].reset();
}

void resetDevices() {
    // Open handles are dropped first, while the devices they were opened on are still listed.
    detail::closeAllHandles();
    outputs().clear();
    inputs().clear();
}

namespace detail {

UINT outputCount() { return static_cast<UINT>(outputs().size()); }
UINT inputCount() { return static_cast<UINT>(inputs().size()); }

MMRESULT findOutput(UINT id, std::shared_ptr<OutputDevice>* device) {
    // An index past the end was never handed out; an empty slot within range was removed.
    if (id >= outputs().size()) return MMSYSERR_BADDEVICEID;
    if (!outputs()[id]) return MMSYSERR_NODRIVER;
    *device = outputs()[id];
    return MMSYSERR_NOERROR;
}

MMRESULT findInput(UINT id, std::shared_ptr<InputDevice>* device) {
    if (id >= inputs().size()) return MMSYSERR_BADDEVICEID;
    if (!inputs()[id]) return MMSYSERR_NODRIVER;
    *device = inputs()[id];
    return MMSYSERR_NOERROR;
}

}  // namespace detail

bool isPlainPcm(const WAVEFORMATEX& f) {
    if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
    if (f.nChannels != 1 && f.nChannels != 2) return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
    if (f.nSamplesPerSec == 0 || f.nSamplesPerSec > 384000) return false;
    // Example: stereo 16-bit needs block align 4, so at 44100 Hz the byte rate must be 176400.
    if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
    return f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

MMRESULT errnoToWaveResult(int err) {
    // Taking the absolute value maps errno and ALSA's negative codes alike: EBUSY and -EBUSY both
    // give MMSYSERR_ALLOCATED.
    switch (std::abs(err)) {
    case 0: return MMSYSERR_NOERROR;
    case EBUSY: case EAGAIN: return MMSYSERR_ALLOCATED;
    case ENOENT: case ENODEV: case ENXIO: case EACCES: case EPERM: return MMSYSERR_NODRIVER;
    case ENOMEM: return MMSYSERR_NOMEM;
    case EBADF: case EBADFD: case ESHUTDOWN: return MMSYSERR_INVALHANDLE;
    case ENOSYS: case EOPNOTSUPP: return MMSYSERR_NOTSUPPORTED;
    default: return MMSYSERR_ERROR;
    }
}

}  // namespace rvx::wave
