// The parts of SIP message handling that read what the far end wrote: the keypad digit of
// an INFO request and the media a session description offers or answers.
#pragma once

#include "foundation/tapi/providers/sip/g711.h"

#include <string>
#include <vector>

struct sdp_media;

namespace rvx::tapi::sip {

// The key in an INFO body: "Signal=5" lines of application/dtmf-relay (relay = true) or
// the bare key of application/dtmf. 0 when there is none. Letters come back upper-case.
char infoDigit(bool relay, const std::string& body);

struct MediaChoice {
    Codec codec = Codec::Pcmu;
    int codecPt = -1;
    int televPt = -1;  // -1: the far end does not send telephone events
};

// What to send on the far end's described media: the first of its formats that is one of
// `codecs`, and its telephone-event payload type. False when the media has no address or
// port, or no codec in common.
bool chooseMedia(const struct sdp_media* media, const std::vector<Codec>& codecs, MediaChoice* out);

}  // namespace rvx::tapi::sip
