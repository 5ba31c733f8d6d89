#include "wall_clock.h"

#include "foundation/core/scheduler.h"

#include <chrono>

namespace rvx::core {

namespace {

// A fixed moment, so a virtual test that never sets one still sees the same clock.
QDateTime& virtualStart() {
    static QDateTime start(QDate(2026, 1, 3), QTime(10, 0));
    return start;
}

}  // namespace

QDateTime wallClockNow() {
    Scheduler& s = Scheduler::instance();
    if (s.mode() == Scheduler::Mode::Real) return QDateTime::currentDateTime();
    const auto msecs = std::chrono::duration_cast<std::chrono::milliseconds>(s.now()).count();
    return virtualStart().addMSecs(msecs);
}

void setVirtualWallClockStart(const QDateTime& start) { virtualStart() = start; }

}  // namespace rvx::core
