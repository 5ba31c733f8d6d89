// The settings the phone and voice components of a calling run start with, shared by the
// main window and rovanix-run so that both place their calls the same way.
#pragma once

#include "phone/kdphone.h"
#include "voice/doreroz.h"

namespace rvx::app {

void applyComponentSettings(KDPhone& phone, DOReroz& voice);

}  // namespace rvx::app
