// How KDPhone turns the telephony service's error numbers into its own result codes. Each
// request has its own mapping; the mappings several requests share are written once here.
#pragma once

#include "foundation/tapi/tapi.h"

namespace rvx {

// The line, the call or a resource is taken by another application.
inline bool IsInUseError(tapi::LONG r) {
    return r == tapi::LINEERR_ALLOCATED || r == tapi::LINEERR_INUSE || r == tapi::LINEERR_RESOURCEUNAVAIL;
}

// Replies to requests that place or dial a call.
inline int CallRequestError(tapi::LONG r) {
    if (r == tapi::LINEERR_CALLUNAVAIL) return 107;
    if (r == tapi::LINEERR_INVALADDRESS) return 155;
    return 108;
}

// Hold, transfers and conference requests.
inline int TransferError(tapi::LONG r) {
    if (r == tapi::LINEERR_INVALADDRESS) return 155;
    if (r == tapi::LINEERR_INVALCALLHANDLE) return 115;
    if (r == tapi::LINEERR_INVALMEDIAMODE) return 162;
    return 108;
}

// Requests that set a call up for something new: a consultation, the passthrough switch.
inline int CallSetupError(tapi::LONG r) {
    if (r == tapi::LINEERR_CALLUNAVAIL) return 107;
    if (r == tapi::LINEERR_INVALCALLHANDLE) return 115;
    if (r == tapi::LINEERR_INVALMEDIAMODE) return 162;
    return -1;
}

// Requests on a call's device (dropping, digits, tones); `otherwise` for the rest.
inline int CallDeviceError(tapi::LONG r, int otherwise) {
    if (IsInUseError(r)) return 106;
    if (r == tapi::LINEERR_INVALCALLHANDLE) return 115;
    if (r == tapi::LINEERR_NODEVICE) return 101;
    if (r == tapi::LINEERR_NOMEM) return -50;
    return otherwise;
}

// Queries and settings of a line device: capabilities, its configuration.
inline int CapsError(tapi::LONG r) {
    if (r == tapi::LINEERR_BADDEVICEID) return 102;
    if (r == tapi::LINEERR_NODEVICE) return 101;
    if (r == tapi::LINEERR_NOMEM) return -50;
    return -1;
}

}  // namespace rvx
