// The SIP user agent of one line: a libre stack on a thread of its own.
//
// The owner thread sends it commands (make a call, answer, drop); they reach the SIP
// thread through a libre message queue. Everything the agent has to tell goes to an
// EventSink that is called on the SIP thread and must only post the event on to the
// owner thread: the agent never calls into a component.
#pragma once

#include "foundation/tapi/providers/line_audio/line_audio.h"
#include "foundation/tapi/providers/sip/sip_config.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rvx::tapi::sip {

enum class CallPhase { Dialing, Proceeding, RingBack, Connected, Disconnected, Idle, Offering };

enum class EndReason {
    Normal,        // the far end hung up
    Busy,          // 486, 600, 603
    NoAnswer,      // 408, 487, or our own ring time-out
    Unavailable,   // 480
    Rejected,      // 401, 403, 407 that authentication could not pass
    BadAddress,    // 404, 484, 485, 604
    NumberChanged, // 410
    Incompatible,  // 415, 488, 606, or no common codec
    Congestion,    // 503
    TempFailure,   // other 5xx
    Unreachable,   // no reply at all, or the far end vanished (no RTP)
    Unknown,
};

// The end reason a final SIP failure status gives.
EndReason endReasonForStatus(int status);

struct AgentEvent {
    enum class Kind { Result, State, Ring, Digit, Note };
    enum class Op { MakeCall, Answer, Drop };
    Kind kind = Kind::Note;
    std::uint32_t call = 0;
    Op op = Op::MakeCall;
    int error = 0;  // Result: 0 or an errno value
    CallPhase phase = CallPhase::Idle;
    EndReason reason = EndReason::Normal;  // State Disconnected
    char digit = 0;
    std::string text;  // Offering: the caller's address; Note: a line for the log
    std::size_t channel = 0;  // Offering: the channel the call came in on
};

class SipAgent {
public:
    using EventSink = std::function<void(AgentEvent)>;

    // One agent may carry several calls at once, one per channel, each with its audio.
    SipAgent(SipLineConfig config, std::vector<std::shared_ptr<LineAudio>> channels, EventSink sink);
    SipAgent(SipLineConfig config, std::shared_ptr<LineAudio> audio, EventSink sink);
    ~SipAgent();
    SipAgent(const SipAgent&) = delete;
    SipAgent& operator=(const SipAgent&) = delete;

    // Starts the SIP thread and binds the local address; waits (at most a few seconds)
    // for the result. On failure `error` says why, and `key` names the configuration key
    // at fault when it is another than `local` (ca_file, cert_file, key_file, proxy).
    bool start(std::string* error, std::string* key = nullptr);
    // Ends every call (CANCEL or BYE), unregisters and stops the thread.
    void stop();

    std::uint32_t newCallId() { return nextCallId_++; }
    // Each command is answered by a Result event for the call. An incoming call is offered
    // on the first channel without a call (486 when there is none).
    // `callerId`: the run's caller ID over the line's own.
    void makeCall(std::uint32_t call, const std::string& requestUri, std::size_t channel = 0,
                  const CallerIdOverride& callerId = {});
    void answer(std::uint32_t call);
    void drop(std::uint32_t call);
    // Turns an offered call away with 480 (nobody is there to answer it); no Result.
    void refuse(std::uint32_t call);

    const SipLineConfig& config() const { return config_; }

    struct Stack;  // lives on the SIP thread

private:
    void push(int command, std::uint32_t call, std::string text = {}, std::size_t channel = 0,
              const CallerIdOverride& callerId = {});

    SipLineConfig config_;
    std::vector<std::shared_ptr<LineAudio>> channels_;
    EventSink sink_;
    std::thread thread_;
    std::atomic<std::uint32_t> nextCallId_{1};
    Stack* stack_ = nullptr;  // owned by the SIP thread; valid between start() and stop()
    std::future<std::string> opened_;  // the SIP thread's start-up result, until taken
    std::string failedKey_;            // set by the SIP thread before a failed result
};

}  // namespace rvx::tapi::sip
