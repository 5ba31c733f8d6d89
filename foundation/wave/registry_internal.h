// What the service needs from the registry (internal to foundation/wave).
#pragma once

#include "foundation/wave/device.h"

namespace rvx::wave::detail {

UINT outputCount();
UINT inputCount();
// MMSYSERR_BADDEVICEID for a number never handed out, MMSYSERR_NODRIVER for a removed device.
MMRESULT findOutput(UINT id, std::shared_ptr<OutputDevice>* device);
MMRESULT findInput(UINT id, std::shared_ptr<InputDevice>* device);
// Drop every open handle without notifications (resetDevices).
void closeAllHandles();

}  // namespace rvx::wave::detail
