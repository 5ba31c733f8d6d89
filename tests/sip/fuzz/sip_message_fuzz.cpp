// Feeds arbitrary datagrams through what the SIP line does with a request from outside:
// the message parser and the checks of a request's shape, the offer's session description
// and the media choice, the keypad digit of an INFO body, the RFC 4733 payload reader, and
// the digest headers the transport rewrites in both directions.
#include "foundation/tapi/providers/sip/rtp_media.h"
#include "foundation/tapi/providers/sip/sip_digest.h"
#include "foundation/tapi/providers/sip/sip_parse.h"

#include <re.h>

#include <cstdint>
#include <string>

using namespace rvx::tapi;
using namespace rvx::tapi::sip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int init = libre_init();
    (void)init;
    char digit = 0;
    bool end = false;
    RtpMedia::parseTelephoneEvent(data, size, &digit, &end);

    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        DigestParams params;
        if (parseDigest(text, &params)) parseDigest(params.text(), &params);
        Sha256Nonces nonces;
        std::string challenged = text;
        rewriteChallenges(challenged, nonces);
        std::string request = text;
        rewriteCredentials(request, true, nonces, "secret");
        std::string again = request;
        // Rewriting is idempotent: a retransmission leaves as it left the first time.
        if (rewriteCredentials(again, true, nonces, "secret") && again != request) __builtin_trap();
        rewriteCredentials(request, false, nonces, "secret");
    }

    struct mbuf* mb = mbuf_alloc(size + 1);
    mbuf_write_mem(mb, data, size);
    mb->pos = 0;
    struct sip_msg* msg = nullptr;
    if (sip_msg_decode(&msg, mb) == 0) {
        if (msg->req) {
            requestShapeProblem(msg);
            requiredOptions(msg);
            bodyIsSdpOrEmpty(msg);
        }
        const std::string body(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), mbuf_get_left(msg->mb));
        infoDigit(true, body);
        infoDigit(false, body);
        struct sa local;
        sa_set_str(&local, "127.0.0.1", 0);
        struct sdp_session* sdp = nullptr;
        struct sdp_media* media = nullptr;
        if (sdp_session_alloc(&sdp, &local) == 0 && sdp_media_add(&media, sdp, sdp_media_audio, 30000, sdp_proto_rtpavp) == 0) {
            sdp_format_add(nullptr, media, false, "0", "PCMU", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
            sdp_format_add(nullptr, media, false, "8", "PCMA", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
            sdp_format_add(nullptr, media, false, "101", telev_rtpfmt, 8000, 1, nullptr, nullptr, nullptr, false, "0-15");
            if (sdp_decode(sdp, msg->mb, true) == 0) {
                MediaChoice choice;
                chooseMedia(media, {Codec::Pcmu, Codec::Pcma}, &choice);
                struct mbuf* answer = nullptr;
                if (sdp_encode(&answer, sdp, false) == 0) mem_deref(answer);
            }
        }
        mem_deref(sdp);
        mem_deref(msg);
    }
    mem_deref(mb);
    return 0;
}
