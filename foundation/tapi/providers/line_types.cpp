/*
 * Registers the SIP and then the modem line provider in one call.
 */
#include "foundation/tapi/providers/line_types.h"

#include "foundation/tapi/providers/modem/modem_provider.h"
#include "foundation/tapi/providers/sip/sip_provider.h"

namespace rvx::tapi {

void registerLineTypes() {
    sip::registerSipProvider();
    modem::registerModemProvider();
}

}  // namespace rvx::tapi
