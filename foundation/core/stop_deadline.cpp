#include "foundation/core/stop_deadline.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace rvx::core {

namespace {

// Filled before the timer is set; read only by the signal handler.
char deadlineMessage[1024];
std::size_t deadlineMessageSize = 0;
int deadlineExitCode = 1;
std::atomic<bool> armed{false};

extern "C" void onDeadline(int) {
    [[maybe_unused]] const auto n = ::write(STDERR_FILENO, deadlineMessage, deadlineMessageSize);
    ::_exit(deadlineExitCode);
}

}  // namespace

void armStopDeadline(std::chrono::seconds after, const std::string& message, int exitCode) {
    if (armed.exchange(true)) return;
    deadlineMessageSize = std::min(message.size(), sizeof deadlineMessage);
    std::memcpy(deadlineMessage, message.data(), deadlineMessageSize);
    deadlineExitCode = exitCode;
    struct sigaction sa = {};
    sa.sa_handler = onDeadline;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGALRM, &sa, nullptr);
    // Delivered to a thread that does not block it; the program's threads do not.
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    ::pthread_sigmask(SIG_UNBLOCK, &alarmOnly, nullptr);
    struct itimerval timer = {};
    timer.it_value.tv_sec = static_cast<time_t>(std::max<std::chrono::seconds::rep>(after.count(), 1));
    ::syscall(SYS_setitimer, ITIMER_REAL, &timer, nullptr);
}

}  // namespace rvx::core
