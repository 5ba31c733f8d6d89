// The telephony service (being written).
#include "foundation/tapi/provider.h"
#include "foundation/tapi/tapi.h"
