// A bounded stop. Once a program has been asked to stop (a signal, the session's end), it
// ends within a fixed time whatever its threads do: a thread that never returns, a join
// that never ends, a real-time thread that keeps the others from running.
//
// The deadline is an interval timer of the kernel, set by a direct system call: no thread
// of the program has to run for it to fire, and a library that shifts the program's clock
// or its sleeps does not move it.
#pragma once

#include <chrono>
#include <string>

namespace rvx::core {

// Arms the deadline; a second call keeps the first deadline. When it passes, `message`
// (at most 1 KiB of it) goes to standard error and the process exits at once with
// `exitCode`, without exit handlers (they could wait for the very thread that hangs).
void armStopDeadline(std::chrono::seconds after, const std::string& message, int exitCode);

// How long a program may take to stop once asked.
inline constexpr std::chrono::seconds kStopDeadline{10};

}  // namespace rvx::core
