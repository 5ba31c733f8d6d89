// The "modem" line type of the telephony service: an analogue telephone line through a
// voice modem (ITU-T V.253) on a serial or USB port, with its own "wave/out" and
// "wave/in" devices for the call's audio and the port as its "comm/datamodem" device.
#pragma once

#include "foundation/tapi/provider.h"

namespace rvx::tapi::modem {

// Makes `type = modem` known to the telephony configuration file. Programs that link this
// line type call it once at start-up, before the first telephony function.
void registerModemProvider();

}  // namespace rvx::tapi::modem
