// The "sip" line type of the telephony service: a telephone line that places and takes
// calls over SIP, with its own "wave/out" and "wave/in" devices for the call's audio.
#pragma once

#include "foundation/tapi/provider.h"

namespace rvx::tapi::sip {

// Makes `type = sip` known to the telephony configuration file. Programs that link this
// line type call it once at start-up, before the first telephony function.
void registerSipProvider();

}  // namespace rvx::tapi::sip
