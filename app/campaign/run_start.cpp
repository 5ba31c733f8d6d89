#include "run_start.h"

#include "app/contacts/persian_calendar.h"
#include "app/statuslog/log_lines.h"
#include "app/texts/texts.h"
#include "foundation/core/wall_clock.h"

namespace rvx::app {

std::optional<RunFields> prepareRunStart(RunWindow& window, contacts::ContactsData& db, RunState& run) {
    run.OneNumberActive = 0;
    run.GroupRunActive = 0;
    run.AllGroupsActive = 0;
    run.GroupHasMore = 0;
    run.AdvanceToNext = 1;
    run.RetryAllowed = 1;
    run.ContactReply = 1;
    db.ADOTable1.Close();
    db.ADOTable1.setFiltered(false);

    RunFields f = window.fields();
    if (f.startMessage.isEmpty()) {
        window.showMessage(texts::kNoStartMessage);
        return std::nullopt;
    }
    if (f.mainMessage.isEmpty()) {
        window.showMessage(texts::kNoMainMessage);
        return std::nullopt;
    }
    // The date is checked (and its boxes padded) whether or not the filter is on.
    const bool datePresent = !f.day.isEmpty() && !f.month.isEmpty();
    f.month = contacts::padToTwoDigits(f.month);
    f.day = contacts::padToTwoDigits(f.day);
    window.setFilterDate(f.month, f.day);
    // The window's boxes hold two characters each; a longer text (rovanix-run takes the date
    // from its command line) is no date, whatever its first two characters say.
    const bool dateValid = datePresent && f.month.size() == 2 && f.day.size() == 2 &&
                           contacts::CheckPersianDate("1300" + f.month + f.day);
    if (f.filterOn && !dateValid) {
        window.showMessage(texts::kBadFilterDate);
        return std::nullopt;
    }
    // Started outside its hours, a run that would stop at their end does not start; one
    // that waits starts and waits for their next start.
    const CallingHours hours = window.settings().policy.hours;
    const QDateTime now = core::wallClockNow();
    if (!hours.allows(now) && (hours.atEnd == CallingHours::AtEnd::Stop || !hours.nextStart(now).isValid())) {
        window.showMessage(texts::kOutsideHoursRefused);
        return std::nullopt;
    }
    if (f.filterOn) {
        run.FilterDate = f.month + "/" + f.day;
        const RunClock c = window.clock();
        db.ADOTable1.setFilter(contacts::DateFilter{
            .column = f.filterColumn, .monthDay = run.FilterDate, .today = (c.e3 + c.e2 + c.e1).toLongLong()});
        db.ADOTable1.setFiltered(true);
    }
    return f;
}

void logRunHeader(RunWindow& window) {
    const RunClock c = window.clock();
    const QString date = c.e3 + "/" + c.e2 + "/" + c.e1;
    window.log(statuslog::lines::runHeader(date.toStdString(), c.saat.toStdString()));
    for (const std::string& line : policyHeaderLines(window.settings().policy)) window.log(line);
}

void openCurrentGroupTable(contacts::ContactsData& db) {
    db.ADOTable1.Close();
    db.ADOTable1.setTableName(db.ADOQuery1.FieldByName(QStringLiteral("gcode")).AsString());
    db.ADOTable1.Open();
}

bool openFirstGroup(RunWindow& window, contacts::ContactsData& db, RunState& run) {
    db.ADOQuery1.Close();
    db.ADOQuery1.Open();
    if (db.ADOQuery1.RecordCount() == 0) {
        window.showMessage(texts::kNoGroups);
        return false;
    }
    run.GroupIndex = 1;
    db.ADOQuery1.First();
    run.AllGroupsActive = 1;
    openCurrentGroupTable(db);
    run.MemberCount = db.ADOTable1.RecordCount();
    run.GroupHasMore = run.MemberCount != 0 ? 1 : 0;
    run.MemberIndex = 0;
    return true;
}

}  // namespace rvx::app
