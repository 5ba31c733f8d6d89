// The parts of SIP message handling that read what the far end wrote: the keypad digit of
// an INFO request and the media a session description offers or answers.
#pragma once

#include "foundation/tapi/providers/line_audio/g711.h"

#include <string>
#include <vector>

struct sdp_media;
struct sip_msg;

namespace rvx::tapi::sip {

// The key in an INFO body: "Signal=5" lines of application/dtmf-relay (relay = true) or
// the bare key of application/dtmf. 0 when there is none. Letters come back upper-case.
char infoDigit(bool relay, const std::string& body);

struct MediaChoice {
    Codec codec = Codec::Pcmu;
    int codecPt = -1;
    int televPt = -1;  // -1: the far end does not send telephone events
    bool hold = false;  // the far end takes no audio now (c=0.0.0.0, sendonly or inactive)
};

// What to send on the far end's described media: the first of its formats that is one of
// `codecs` (G.711 at 8000 Hz only), and its telephone-event payload type. False when the
// media has no IPv4 address (the line's sockets are IPv4) or no port, or no codec in
// common.
bool chooseMedia(const struct sdp_media* media, const std::vector<Codec>& codecs, MediaChoice* out);

// Whether the first audio stream of a session description names where its media goes: a
// c= line at media or session level with a numeric IPv4 address (0.0.0.0 is hold). The SIP
// library reads a missing c= line, and a host name in one, as the zero address, which
// would put a call on hold that the far end never asked to hold.
bool audioHasIpv4Connection(const std::string& sdp);

// What is wrong with a request before anything reads it: 0 (nothing), 400 (a missing or
// broken From, To, Call-ID or CSeq, a CSeq method other than the request's, a
// Content-Length that is no number or says more than the datagram holds), or -1 (no Via:
// there is nowhere to answer; the request is dropped).
int requestShapeProblem(const struct sip_msg* msg);

// The option tags of the request's Require headers, comma-separated; the line supports
// no extension, so any tag there is one it cannot serve (420 Bad Extension).
std::string requiredOptions(const struct sip_msg* msg);

// Whether the request's Content-Type is application/sdp, or there is no body at all.
bool bodyIsSdpOrEmpty(const struct sip_msg* msg);

}  // namespace rvx::tapi::sip
