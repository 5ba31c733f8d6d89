// The media of one SIP call: an RTP socket (libre), a sender thread that sends one 20 ms
// G.711 packet per period at absolute deadlines of the monotonic clock, and the receiving
// side (run on the SIP thread) that decodes far-end audio and picks up keypad digits.
// With keys set, packets are encrypted and authenticated (SRTP) both ways.
#pragma once

#include "foundation/core/pi_mutex.h"
#include "foundation/tapi/providers/line_audio/g711.h"
#include "foundation/tapi/providers/line_audio/line_audio.h"
#include "foundation/tapi/providers/sip/sip_crypto.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <time.h>

struct rtp_sock;
struct rtp_header;
struct mbuf;
struct sa;
struct srtp;
struct udp_helper;

namespace rvx::tapi::sip {

// Keypad tones in the decoded far-end audio (8 kHz), one call of the handler per key press.
class InbandDetector {
public:
    explicit InbandDetector(std::function<void(char digit)> onDigit);
    ~InbandDetector();
    InbandDetector(const InbandDetector&) = delete;
    InbandDetector& operator=(const InbandDetector&) = delete;
    void feed(const std::int16_t* pcm, int samples);

private:
    static void digits(void* user, const char* digits, int len);
    std::function<void(char)> onDigit_;
    struct State;
    State* state_ = nullptr;
};

class RtpMedia {
public:
    // Called on the SIP thread, one call per key press.
    using DigitHandler = std::function<void(char digit)>;

    // Statistics of the sender, for benchmarks: the send times of packets, in monotonic
    // nanoseconds, when a recorder is installed.
    using SendRecorder = std::function<void(std::int64_t monotonicNs)>;

    // On the SIP thread. Binds an even RTP port of the range on `localIp`. With
    // `encryptedOnly`, nothing is sent or taken in while no keys are set.
    static int create(std::unique_ptr<RtpMedia>* out, const struct sa& localIp, std::uint16_t portMin,
                      std::uint16_t portMax, std::shared_ptr<LineAudio> audio, unsigned dtmfModes,
                      DigitHandler onDigit, bool encryptedOnly = false);
    ~RtpMedia();  // stops the sender

    std::uint16_t localPort() const;

    // The negotiated far end: where to send, the codec and the telephone-event payload
    // type (-1: none). Media is accepted from the SDP address and from the address the far
    // end signals from (a host with several addresses may send from either), and then only
    // from the first source port and SSRC heard there. Changing the address while sending
    // goes on with the same sequence and timestamp.
    void setRemote(const struct sa& remote, const struct sa& signalling, Codec codec, int televPt);
    Codec codec() const { return codec_; }
    int televPt() const { return televPt_; }
    // Whether `remote`, `codec` and `televPt` are what is set already.
    bool sameRemote(const struct sa& remote, Codec codec, int televPt) const;

    // SIP thread: the keys of the call (both or neither; neither is plain RTP). A key
    // that stays the same keeps its stream state, so the far end sees no break.
    int setKeys(const std::optional<SrtpKey>& send, const std::optional<SrtpKey>& receive);
    bool encrypted() const { return receiveKey_.has_value(); }
    const std::optional<SrtpKey>& sendKey() const { return sendKey_; }

    // Sending starts and stops with the call and for hold; a stream taken up again goes on
    // with the next sequence number and a timestamp that counts the pause.
    void startSending();
    void stopSending();
    bool sending() const { return sender_.joinable(); }
    // Whether the last packets could not be sent (a far end the socket cannot reach).
    bool sendFailing() const { return failedSends_.load() >= kFailedSendsForFault; }
    // Why the sender gave up the stream (its clock's sleep failed or keeps returning before
    // its time); empty while it sends.
    std::string senderFault() const;

    // The sender's sleep until an absolute time of the monotonic clock, returning 0 or an
    // errno value as clock_nanosleep does. Replaceable by tests and benchmarks (a sleep
    // that returns at once, as under a library that shifts the clock); nullptr restores
    // clock_nanosleep. Read at every sleep.
    using SleepUntil = int (*)(const timespec& deadline);
    static void setSleepUntil(SleepUntil sleep);
    int lastSendError() const { return lastSendError_.load(); }

    // Time since the last packet from the far end (or since sending started).
    std::chrono::milliseconds silenceFromFarEnd() const;
    // Time since the last packet that carried the line's audio (not the silence sent while
    // nothing is played); very long when none was sent.
    std::chrono::milliseconds sinceLastAudio() const;

    static void setSendRecorder(SendRecorder recorder);

    // Parses one RFC 4733 payload: the digit ('0'-'9', '*', '#', 'A'-'D') and whether it is
    // an end packet. False for events that are no keypad digits and for short payloads.
    static bool parseTelephoneEvent(const std::uint8_t* data, std::size_t len, char* digit, bool* end);

private:
    RtpMedia() = default;
    static void onRtp(const struct sa* src, const struct rtp_header* hdr, struct mbuf* mb, void* arg);
    static bool onDatagram(struct sa* src, struct mbuf* mb, void* arg);
    // Whether `src` is the far end: its first source once heard, else one of its addresses.
    bool fromFarEnd(const struct sa& src);
    void receive(const struct sa* src, const struct rtp_header* hdr, struct mbuf* mb);
    void sendLoop();
    // Sleeps until `deadlineNs`; false when the stream is to end (a stop, or a sleep that
    // cannot be trusted: then senderFault says why).
    bool sleepUntil(std::int64_t deadlineNs);
    void reportDigit(char digit);

    struct rtp_sock* rtp_ = nullptr;
    std::shared_ptr<LineAudio> audio_;
    unsigned dtmfModes_ = 0;
    DigitHandler onDigit_;
    std::unique_ptr<InbandDetector> inband_;

    // Set before the sender starts, read-only while it runs.
    int fd_ = -1;
    bool encryptedOnly_ = false;
    // Decryption (SIP thread only) and encryption (swapped under remoteMutex_, used by the
    // sender); each owns its libre context.
    struct udp_helper* helper_ = nullptr;
    std::optional<SrtpKey> receiveKey_, sendKey_;
    std::shared_ptr<struct srtp> decrypt_, encrypt_;
    mutable core::PriorityInheritingMutex remoteMutex_;  // remote_ and codec_, read by the sender for each packet
    std::unique_ptr<struct sa> remote_;
    std::unique_ptr<struct sa> signalling_;
    Codec codec_ = Codec::Pcmu;
    int televPt_ = -1;

    // The first source heard from (SIP thread only).
    bool locked_ = false;
    std::unique_ptr<struct sa> lockedSource_;
    std::uint32_t lockedSsrc_ = 0;

    static constexpr int kFailedSendsForFault = 25;  // half a second of packets
    // Wake-ups before the deadline in a row that show the sleep cannot be trusted (a signal
    // wakes it early now and then; a sleep that does not sleep does so every time).
    static constexpr int kEarlyWakesForFault = 50;
    mutable std::mutex faultMutex_;
    std::string senderFault_;
    std::thread sender_;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> lastRxNs_{0};
    std::atomic<std::int64_t> lastAudioNs_{0};
    std::atomic<int> failedSends_{0};
    std::atomic<int> lastSendError_{0};
    // The stream's position; owned by the sender while it runs.
    std::uint16_t seq_ = 0;
    std::uint32_t ts_ = 0;
    bool marker_ = true;
    std::int64_t lastSentNs_ = 0;

    // Telephone-event state: the timestamp of the last event reported (one key press is one
    // event timestamp, whatever its packets repeat).
    bool haveEvent_ = false;
    std::uint32_t lastEventTs_ = 0;
};

std::int64_t monotonicNs();

}  // namespace rvx::tapi::sip
