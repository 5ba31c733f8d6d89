// What every calling run does first, on one line or on several: the run state reset, the
// member table closed and unfiltered, the message files and the filter date checked, and
// the date filter set on the member table when it is on.
#pragma once

#include "app/campaign/run_state.h"
#include "app/campaign/run_window.h"
#include "app/contacts/database.h"

#include <optional>

namespace rvx::app {

// The fields as checked (month and day padded and written back to the window), or nothing
// after the message box that says why the run cannot start.
std::optional<RunFields> prepareRunStart(RunWindow& window, contacts::ContactsData& db, RunState& run);

// The run's header lines: the date and time, then how the run was set where it differs
// from the defaults.
void logRunHeader(RunWindow& window);

// Closes ADOTable1, names it after the current group of ADOQuery1 and opens it.
void openCurrentGroupTable(contacts::ContactsData& db);

// The start of an all-groups run: the group list reopened and its first group's member
// table opened, the run state on that group. False after the message box when there is no
// group at all.
bool openFirstGroup(RunWindow& window, contacts::ContactsData& db, RunState& run);

}  // namespace rvx::app
