// rovanix-run's options, as --help and the manual page show them.
#pragma once

#include "tools/common/usage.h"

namespace rvx::run {

extern const tools::Usage kUsage;

}  // namespace rvx::run
