// Every line type of this build, made known to the telephony configuration file in one
// call. Programs that open lines (the main program, rovanix-run, linetest) call it once at
// start-up, before the first telephony function, so that a line that works in one of
// them works in all. "sim" is built into the service and always known.
#pragma once

namespace rvx::tapi {

void registerLineTypes();

}  // namespace rvx::tapi
