// The simulated line (being written).
#include "foundation/tapi/providers/sim/sim.h"
