// The calling run's program-wide state: which kind of run is active, how far it has come
// and whether a retry is due. Plain values, no widgets: the engine, the main window and the
// tests share it.
#pragma once

#include <QString>

#include <cstdint>

namespace rvx::app {

struct RunState {
    // Flags hold 0 or 1.
    std::uint8_t OneNumberActive = 0;
    std::uint8_t GroupRunActive = 0;
    std::uint8_t AllGroupsActive = 0;
    std::uint8_t GroupHasMore = 0;
    std::uint8_t AdvanceToNext = 1;
    std::uint8_t RetryAllowed = 1;
    int ContactReply = 1;
    int GroupIndex = 0;
    int MemberCount = 0;
    int MemberIndex = 0;
    QString FilterDate;
    // Set while a message being listened to (not a call's start message) is playing, so
    // its begin and end are logged.
    std::uint8_t LogPlayback = 0;

    // The values the main window starts with.
    void resetToIdle() { *this = RunState(); }
};

}  // namespace rvx::app
