// The base of the two telephony components, their error numbers and texts, and the
// translation of platform error codes into those numbers.
#pragma once

#include "foundation/core/message_sink.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rvx {

// The owned-component base: a name and an owner, nothing else.
class TComponent {
public:
    explicit TComponent(TComponent* owner = nullptr) : Owner(owner) {}
    virtual ~TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner = nullptr;
    std::string Name;
};

// Gives every component a hidden message window: a message sink on the GUI thread whose
// messages and timer ticks go to MessageWindowProc.
class TTEL_Ancestor : public TComponent {
public:
    explicit TTEL_Ancestor(TComponent* owner = nullptr);
    // Destroys the message window (its timers die with it). Derived destructors release
    // their devices first.
    ~TTEL_Ancestor() override;

    // Always "3.5 (Build 61)"; writes are accepted and ignored.
    std::string Version() const;
    void SetVersion(const std::string& ignored);

    // The base handles nothing; overrides call it first, dispatch on msg.msg, and never
    // let an exception escape (see HandleMessageException).
    virtual void MessageWindowProc(core::Message& msg);

    // The hidden window: post to it, send to it, run window timers on it.
    core::MessageSink& MessageWindow() { return *window_; }
    core::SinkRef MessageWindowRef() const { return window_->ref(); }

protected:
    // Passes the exception in flight to the application's exception handler; call it
    // from a catch (...) block inside MessageWindowProc.
    static void HandleMessageException();

private:
    std::unique_ptr<core::MessageSink> window_;
};

class TTEL_ComponentVCL : public TTEL_Ancestor {
public:
    using TTEL_Ancestor::TTEL_Ancestor;
    // The English text of an error number, or "" for a number without one.
    std::string GetErrorText(int errorNumber) const;
};

// The message table, usable without a component.
std::string ErrorText(int errorNumber);

// winmm wave result -> error number. opening=true is the device-open rule (7 -> 8).
int WaveErrorToNumber(std::uint32_t result, bool opening = false);
// mmioOpen failure code -> error number; 257 looks for fileName to tell locked from missing.
int MmioErrorToNumber(std::uint32_t code, const std::string& fileName = {});
// Windows last-error code -> error number.
int FileErrorToNumber(std::uint32_t code);

// The same categories for Linux: errno after a failed open/create/read/write, and ALSA
// error results (negative errno values or ALSA's own codes).
int ErrnoToNumber(int err);
// errno -> the wave result code a device open or operation reports (MMSYSERR_*).
std::uint32_t ErrnoToWaveResult(int err);
// errno -> the mmioOpen code (MMIOERR_*), for the wave-file reader.
std::uint32_t ErrnoToMmioError(int err);

}  // namespace rvx
