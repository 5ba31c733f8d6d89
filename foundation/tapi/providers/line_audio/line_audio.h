// The wave devices of a telephone line (SIP or modem): "wave/out" takes 8 kHz 16-bit mono
// PCM for the far end, "wave/in" delivers what the far end sends. Both open only while a
// call is connected and fail for good when that call ends.
//
// Threads: the wave service calls the streams on the owner thread; the line's media sender
// pulls audio on its own thread and its receiver delivers audio on another. Everything
// shared is behind one mutex per stream.
#pragma once

#include "foundation/core/pi_mutex.h"
#include "foundation/wave/device.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace rvx::tapi {

class LineAudio : public std::enable_shared_from_this<LineAudio> {
public:
    static constexpr std::size_t kFrameSamples = 160;  // 20 ms at 8 kHz

    explicit LineAudio(std::string lineName);
    ~LineAudio();

    std::shared_ptr<wave::OutputDevice> outputDevice();
    std::shared_ptr<wave::InputDevice> inputDevice();

    // A call's media started / ended (any thread). Ending fails the open streams.
    void callStarted();
    void callEnded();
    bool inCall() const { return inCall_.load(); }

    // Sender side: the next frame of audio to send (silence where nothing is queued or the
    // stream is paused), and a token to confirm once the frame has left.
    struct Pulled {
        std::shared_ptr<void> stream;
        std::uint64_t flushCount = 0;
        std::size_t bytes = 0;
    };
    Pulled pull(std::int16_t* frame, std::size_t samples);
    void sent(const Pulled& pulled);

    // Receiver side: decoded far-end audio.
    void deliver(const std::int16_t* pcm, std::size_t samples);

    static bool acceptsFormat(const wave::WAVEFORMATEX& format);

    struct OutState;
    struct InState;

private:
    // Opens a stream of either direction on `slot` (out_ or in_).
    template <typename State, typename Stream, typename Listener, typename Base>
    static wave::MMRESULT openStream(const std::weak_ptr<LineAudio>& weak, std::shared_ptr<State> LineAudio::*slot,
                                     const wave::WAVEFORMATEX& format, std::shared_ptr<Listener> listener,
                                     std::unique_ptr<Base>* stream);

    class OutDevice;
    class InDevice;
    class OutStream;
    class InStream;

    std::string name_;
    std::atomic<bool> inCall_{false};
    mutable core::PriorityInheritingMutex mutex_;  // guards out_ and in_ (the sender takes it)
    std::shared_ptr<OutState> out_;
    std::shared_ptr<InState> in_;
};

}  // namespace rvx::tapi
