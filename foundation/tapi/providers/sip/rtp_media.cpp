#include "foundation/tapi/providers/sip/rtp_media.h"

#include "foundation/tapi/providers/sip/sip_config.h"

#include <re.h>

#include <spandsp.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>

namespace rvx::tapi::sip {

namespace {
constexpr std::int64_t kPeriodNs = 20'000'000;
// A sender that fell this far behind (a stalled machine) starts a fresh schedule instead
// of sending a burst of late packets.
constexpr std::int64_t kResyncNs = 200'000'000;

std::mutex recorderMutex;
RtpMedia::SendRecorder recorder;

int sleepWithClock(const timespec& deadline) {
    return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
}
std::atomic<RtpMedia::SleepUntil> senderSleep{&sleepWithClock};

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, static_cast<std::uint16_t>(v >> 16));
    put16(p + 2, static_cast<std::uint16_t>(v));
}
}  // namespace

std::int64_t monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

struct InbandDetector::State {
    dtmf_rx_state_t* rx = nullptr;
};

InbandDetector::InbandDetector(std::function<void(char)> onDigit) : onDigit_(std::move(onDigit)), state_(new State) {
    state_->rx = dtmf_rx_init(nullptr, &InbandDetector::digits, this);
}

InbandDetector::~InbandDetector() {
    if (state_->rx) dtmf_rx_free(state_->rx);
    delete state_;
}

void InbandDetector::feed(const std::int16_t* pcm, int samples) {
    if (state_->rx) dtmf_rx(state_->rx, pcm, samples);
}

void InbandDetector::digits(void* user, const char* digits, int len) {
    auto* self = static_cast<InbandDetector*>(user);
    for (int i = 0; i < len; ++i) self->onDigit_(digits[i]);
}

int RtpMedia::create(std::unique_ptr<RtpMedia>* out, const struct sa& localIp, std::uint16_t portMin,
                     std::uint16_t portMax, std::shared_ptr<LineAudio> audio, unsigned dtmfModes,
                     DigitHandler onDigit, bool encryptedOnly) {
    std::unique_ptr<RtpMedia> m(new RtpMedia);
    m->encryptedOnly_ = encryptedOnly;
    m->audio_ = std::move(audio);
    m->dtmfModes_ = dtmfModes;
    m->onDigit_ = std::move(onDigit);
    m->remote_ = std::make_unique<struct sa>();
    m->signalling_ = std::make_unique<struct sa>();
    m->lockedSource_ = std::make_unique<struct sa>();
    sa_init(m->remote_.get(), AF_INET);
    sa_init(m->signalling_.get(), AF_INET);
    m->seq_ = static_cast<std::uint16_t>(rand_u16());
    m->ts_ = rand_u32();
    if (dtmfModes & DtmfInband)
        m->inband_ = std::make_unique<InbandDetector>([raw = m.get()](char d) { raw->reportDigit(d); });
    const int err = rtp_listen(&m->rtp_, IPPROTO_UDP, &localIp, portMin, portMax, false, &RtpMedia::onRtp,
                               nullptr, m.get());
    if (err) return err;
    auto* sock = static_cast<struct udp_sock*>(rtp_sock(m->rtp_));
    m->fd_ = udp_sock_fd(sock, AF_INET);
    // Every datagram passes here before it is read as RTP: decrypted, or dropped.
    if (const int e = udp_register_helper(&m->helper_, sock, 0, nullptr, &RtpMedia::onDatagram, m.get())) return e;
    *out = std::move(m);
    return 0;
}

RtpMedia::~RtpMedia() {
    stopSending();
    mem_deref(helper_);
    mem_deref(rtp_);
}

namespace {
std::shared_ptr<struct srtp> srtpContext(const SrtpKey& key, int* err) {
    struct srtp* ctx = nullptr;
    const auto suite = key.suite == SrtpSuite::AesCm128Sha1_32 ? SRTP_AES_CM_128_HMAC_SHA1_32
                                                               : SRTP_AES_CM_128_HMAC_SHA1_80;
    *err = srtp_alloc(&ctx, suite, key.material.data(), key.material.size(), 0);
    if (*err) return nullptr;
    return std::shared_ptr<struct srtp>(ctx, [](struct srtp* p) { mem_deref(p); });
}
}  // namespace

int RtpMedia::setKeys(const std::optional<SrtpKey>& send, const std::optional<SrtpKey>& receive) {
    int err = 0;
    std::shared_ptr<struct srtp> decrypt = decrypt_, encrypt;
    if (receive != receiveKey_) decrypt = receive ? srtpContext(*receive, &err) : nullptr;
    if (err) return err;
    std::lock_guard lock(remoteMutex_);
    encrypt = encrypt_;
    if (send != sendKey_) encrypt = send ? srtpContext(*send, &err) : nullptr;
    if (err) return err;
    decrypt_ = std::move(decrypt);
    encrypt_ = std::move(encrypt);
    receiveKey_ = receive;
    sendKey_ = send;
    return 0;
}

bool RtpMedia::onDatagram(struct sa* src, struct mbuf* mb, void* arg) {
    auto* self = static_cast<RtpMedia*>(arg);
    if (!self->decrypt_) return self->encryptedOnly_;  // true: dropped
    // Only the far end's packets are decrypted: the decryption keeps state for each source
    // it sees (and has room for a few), which strangers must not fill up.
    if (!self->fromFarEnd(*src)) return true;
    if (self->locked_ && mbuf_get_left(mb) >= 12) {
        const std::uint8_t* p = mbuf_buf(mb);
        const std::uint32_t ssrc = std::uint32_t{p[8]} << 24 | std::uint32_t{p[9]} << 16 | std::uint32_t{p[10]} << 8 | p[11];
        if (ssrc != self->lockedSsrc_) return true;
    }
    return srtp_decrypt(self->decrypt_.get(), mb) != 0;
}

bool RtpMedia::fromFarEnd(const struct sa& src) {
    if (locked_) return sa_cmp(&src, lockedSource_.get(), SA_ALL);
    std::lock_guard lock(remoteMutex_);
    return (sa_isset(remote_.get(), SA_ADDR) && sa_cmp(&src, remote_.get(), SA_ADDR)) ||
           (sa_isset(signalling_.get(), SA_ADDR) && sa_cmp(&src, signalling_.get(), SA_ADDR));
}

std::uint16_t RtpMedia::localPort() const { return sa_port(rtp_local(rtp_)); }

void RtpMedia::setRemote(const struct sa& remote, const struct sa& signalling, Codec codec, int televPt) {
    std::lock_guard lock(remoteMutex_);
    if (!sa_cmp(&remote, remote_.get(), SA_ALL)) {
        locked_ = false;  // a new far end: listen for its first source again
        failedSends_ = 0;
    }
    *remote_ = remote;
    *signalling_ = signalling;
    codec_ = codec;
    televPt_ = televPt;
}

bool RtpMedia::sameRemote(const struct sa& remote, Codec codec, int televPt) const {
    std::lock_guard lock(remoteMutex_);
    return sa_cmp(&remote, remote_.get(), SA_ALL) && codec == codec_ && televPt == televPt_;
}

void RtpMedia::startSending() {
    if (sender_.joinable()) return;
    lastRxNs_ = monotonicNs();
    if (lastSentNs_ != 0) {
        // After a pause the timestamp counts the time that passed, in whole packets.
        const std::int64_t packets = (monotonicNs() - lastSentNs_) / kPeriodNs;
        ts_ += static_cast<std::uint32_t>(packets * static_cast<std::int64_t>(LineAudio::kFrameSamples));
        marker_ = true;
    }
    stop_ = false;
    sender_ = std::thread([this] { sendLoop(); });
}

void RtpMedia::stopSending() {
    stop_ = true;
    if (sender_.joinable()) sender_.join();
}

std::chrono::milliseconds RtpMedia::silenceFromFarEnd() const {
    return std::chrono::milliseconds((monotonicNs() - lastRxNs_.load()) / 1'000'000);
}

std::chrono::milliseconds RtpMedia::sinceLastAudio() const {
    const std::int64_t last = lastAudioNs_.load();
    if (last == 0) return std::chrono::milliseconds::max();
    return std::chrono::milliseconds((monotonicNs() - last) / 1'000'000);
}

void RtpMedia::setSleepUntil(SleepUntil sleep) { senderSleep = sleep ? sleep : &sleepWithClock; }

std::string RtpMedia::senderFault() const {
    std::lock_guard lock(faultMutex_);
    return senderFault_;
}

bool RtpMedia::sleepUntil(std::int64_t deadlineNs) {
    // The sender runs at a real-time priority: a sleep that fails, or returns before its
    // time again and again, would make this loop a spin that starves the machine (and the
    // program's own stop). The stream ends instead, saying why; the call's check ends it.
    const timespec t{static_cast<time_t>(deadlineNs / 1'000'000'000), static_cast<long>(deadlineNs % 1'000'000'000)};
    for (int early = 0;;) {
        const int rc = senderSleep.load()(t);
        if (stop_) return false;
        std::string fault;
        if (rc != 0 && rc != EINTR) {
            fault = std::string("the clock's sleep failed (") + std::strerror(rc) + ")";
        } else if (monotonicNs() >= deadlineNs) {
            return true;
        } else if (++early >= kEarlyWakesForFault) {
            fault = "the clock's sleep keeps returning before its time";
        } else {
            continue;
        }
        std::lock_guard lock(faultMutex_);
        senderFault_ = fault;
        return false;
    }
}

void RtpMedia::setSendRecorder(SendRecorder r) {
    std::lock_guard lock(recorderMutex);
    recorder = std::move(r);
}

namespace {
// The sender wakes every 20 ms for a few microseconds of work: it asks the kernel to wake it
// on time (no timer slack) and, where the system allows it, at a low real-time priority so
// that other work on a busy machine does not delay a packet. Without the permission it
// runs as an ordinary thread.
void prepareSenderThread() {
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 9;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}
}  // namespace

void RtpMedia::sendLoop() {
    prepareSenderThread();
    constexpr std::size_t kSamples = LineAudio::kFrameSamples;
    std::uint8_t packet[RTP_HEADER_SIZE + kSamples];
    // Room for the authentication tag and the roll-over counter the encryption adds.
    struct mbuf* secured = mbuf_alloc(sizeof packet + 32);
    std::int16_t pcm[kSamples];
    const std::uint32_t ssrc = rtp_sess_ssrc(rtp_);
    struct sa remote;
    std::int64_t deadline = monotonicNs();
    SendRecorder record;
    {
        std::lock_guard lock(recorderMutex);
        record = recorder;
    }
    while (!stop_) {
        deadline += kPeriodNs;
        if (!sleepUntil(deadline)) break;
        const std::int64_t now = monotonicNs();
        if (now - deadline > kResyncNs) deadline = now;

        Codec codec;
        std::shared_ptr<struct srtp> encrypt;
        {
            std::lock_guard lock(remoteMutex_);
            remote = *remote_;
            codec = codec_;
            encrypt = encrypt_;
        }
        const auto pulled = audio_->pull(pcm, kSamples);
        packet[0] = 0x80;  // version 2, no padding, no extension, no CSRC
        packet[1] = static_cast<std::uint8_t>((marker_ ? 0x80 : 0) | payloadType(codec));
        put16(packet + 2, seq_);
        put32(packet + 4, ts_);
        put32(packet + 8, ssrc);
        encode(codec, pcm, kSamples, packet + RTP_HEADER_SIZE);
        const std::uint8_t* wire = packet;
        std::size_t wireSize = sizeof packet;
        if (encrypt) {
            mbuf_rewind(secured);
            mbuf_write_mem(secured, packet, sizeof packet);
            secured->pos = 0;
            if (srtp_encrypt(encrypt.get(), secured) != 0) wire = nullptr;
            else wire = secured->buf, wireSize = secured->end;
        } else if (encryptedOnly_) {
            wire = nullptr;  // never a plain packet: without keys nothing leaves
        }
        if (!wire) {
            // Nothing sent; the period still passes, so the stream keeps its timing.
        } else if (::sendto(fd_, wire, wireSize, MSG_NOSIGNAL, &remote.u.sa, remote.len) < 0) {
            lastSendError_ = errno;
            ++failedSends_;
        } else {
            failedSends_ = 0;
        }
        if (record) record(now);
        if (pulled.bytes > 0) lastAudioNs_ = now;
        audio_->sent(pulled);
        ++seq_;
        ts_ += kSamples;
        marker_ = false;
        lastSentNs_ = now;
    }
    mem_deref(secured);
}

void RtpMedia::onRtp(const struct sa* src, const struct rtp_header* hdr, struct mbuf* mb, void* arg) {
    static_cast<RtpMedia*>(arg)->receive(src, hdr, mb);
}

bool RtpMedia::parseTelephoneEvent(const std::uint8_t* data, std::size_t len, char* digit, bool* end) {
    if (len < 4) return false;
    const int code = data[0];
    if (code > 15) return false;  // 0-9, *, #, A-D are the keypad; others are tones
    *digit = static_cast<char>(telev_code2digit(code));
    *end = (data[1] & 0x80) != 0;
    return *digit != 0 && *digit != static_cast<char>(-1);
}

void RtpMedia::receive(const struct sa* src, const struct rtp_header* hdr, struct mbuf* mb) {
    // Media is taken only from the far end's own addresses, and there only from the first
    // source (port and SSRC) heard: symmetric RTP.
    if (!fromFarEnd(*src)) return;
    if (locked_) {
        if (hdr->ssrc != lockedSsrc_) return;
    } else {
        locked_ = true;
        *lockedSource_ = *src;
        lockedSsrc_ = hdr->ssrc;
    }
    lastRxNs_ = monotonicNs();
    const std::uint8_t* data = mbuf_buf(mb);
    const std::size_t len = mbuf_get_left(mb);
    if (televPt_ >= 0 && hdr->pt == televPt_) {
        char digit = 0;
        bool end = false;
        if ((dtmfModes_ & DtmfRfc4733) && parseTelephoneEvent(data, len, &digit, &end)) {
            // Every packet of one key press carries the same timestamp.
            if (!haveEvent_ || hdr->ts != lastEventTs_) {
                haveEvent_ = true;
                lastEventTs_ = hdr->ts;
                reportDigit(digit);
            }
        }
        return;
    }
    Codec codec;
    if (hdr->pt == 0) codec = Codec::Pcmu;
    else if (hdr->pt == 8) codec = Codec::Pcma;
    else return;
    std::int16_t pcm[LineAudio::kFrameSamples * 2];
    std::size_t done = 0;
    while (done < len) {
        const std::size_t n = std::min(len - done, sizeof pcm / sizeof pcm[0]);
        decode(codec, data + done, n, pcm);
        audio_->deliver(pcm, n);
        if (inband_) inband_->feed(pcm, static_cast<int>(n));
        done += n;
    }
}

void RtpMedia::reportDigit(char digit) {
    if (onDigit_) onDigit_(digit);
}

}  // namespace rvx::tapi::sip
