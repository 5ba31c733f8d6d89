// rovanix-import's options, as --help and the manual page show them.
#pragma once

#include "tools/common/usage.h"

namespace rvx::importtool {

extern const tools::Usage kUsage;

}  // namespace rvx::importtool
