// The date and time of day the program acts on (calling hours, when to retry a number).
//
// On the real clock it is the machine's local time. On the virtual clock it is a start
// moment the test chooses plus the scheduler's time, so a run that crosses the end of its
// hours or a night unfolds in milliseconds and always the same way.
#pragma once

#include <QDateTime>

namespace rvx::core {

// Now, in local time.
QDateTime wallClockNow();

// Virtual mode: the wall-clock moment at the scheduler's time 0 (kept across resets of the
// scheduler until set again). Ignored in real mode.
void setVirtualWallClockStart(const QDateTime& start);

}  // namespace rvx::core
