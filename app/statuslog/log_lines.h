// Every line the program writes into the status log, exactly as it stands (UTF-8; the
// blanks inside the texts are part of them). Writers add one line per entry.
#pragma once

#include <string>
#include <string_view>

namespace rvx::statuslog::lines {

inline constexpr const char* kRunHeaderDate = "تاريخ : ";
inline constexpr const char* kRunHeaderGap = "     ";
inline constexpr const char* kRunHeaderTime = "زمان : ";
inline constexpr const char* kSeparator = "------------------------------------------------------------";  // 60 hyphens
inline constexpr const char* kOneNumberRun = "تماس فقط با يک نفر";
inline constexpr const char* kOneGroupRunPrefix = "تماس فقط با گروه : ";  // + group name
inline constexpr const char* kAllGroupsGroupPrefix = "تماس با گروه : ";  // + group name
inline constexpr const char* kNumberPrefix = "شماره تلفن مخاطب  :     ";  // + telephone number
inline constexpr const char* kDialFailed = "بروز مشکل در شماره گيري";
inline constexpr const char* kRetry = "تلاش مجدد براي برقراري ارتباط";
inline constexpr const char* kNoMatchingMembers = "هيچ عضو داراي شرايطي  در  اين گروه  يافت نگرديد";
inline constexpr const char* kRunFinished = "پايان عمليات";
inline constexpr const char* kDialling = "سيستم در حال شماره گيري";
inline constexpr const char* kAwaitingAnswer = "سيستم در انتظار برقراري ارتباط و پاسخ مخاطب ...";
inline constexpr const char* kBusy = "شماره اشغال مي باشد";
inline constexpr const char* kPartyHungUp = "ارتباط از جانب مخاطب قطع گرديد";
inline constexpr const char* kDisconnected = "ارتباط قطع گرديد";
// The line itself went away during a run (its modem was unplugged): no word about the party.
inline constexpr const char* kLineLost = "ارتباط سيستم با خط تلفن قطع گرديد";
inline constexpr const char* kStartMessageFailed = "بروز مشکل در عمليات پخش پيام آغازين";
inline constexpr const char* kNoReply = "عدم پاسخ از جانب مخاطب";
inline constexpr const char* kMessageRequested = "درخواست پخش پيام از جانب مخاطب";
inline constexpr const char* kMessageRefused = "عدم درخواست پخش پيام از جانب کاربر";
inline constexpr const char* kPlaybackFailed = "بروز مشکل در عمليات پخش صدا";  // main message or a message being listened to
inline constexpr const char* kPlaybackBegan = "آغاز پخش  پيام";  // main message or listening only
inline constexpr const char* kPlaybackEnded = "پايان پخش پيام";  // main message or listening only
inline constexpr const char* kRecordingBegan = "ضبط صدا آغاز گرديد";
inline constexpr const char* kRecordingEnded = "پايان ضبط صدا";
inline constexpr const char* kRecordingFailed = "بروز مشکل در عمليات ضبط صدا";
inline constexpr const char* kIncomingRing = "دريافت زنگ تماس";
inline constexpr const char* kIncomingDropped = "رد کردن تماس ورودي";
inline constexpr const char* kUnknownError = "بروز مشکل ناشناخته در سيستم";
inline constexpr const char* kModemActivationFailed = "بروز مشکل در فعال سازي دستگاه مودم";
// Runs over several lines: each call's lines come as one block after a line naming the line
// it was made on; a line whose dials keep being refused is taken out of the run.
inline constexpr const char* kLinePrefix = "خط : ";  // + line name
// The header of such a run names each line section it uses, its channels in the run and
// the new calls it starts per second at most (when the line sets a pace).
inline constexpr const char* kRunLinePrefix = "خط تلفن عمليات : ";            // + section name
inline constexpr const char* kRunLineChannels = " ، تعداد کانال : ";          // + count
inline constexpr const char* kRunLinePace = " ، حداکثر تماس جديد در ثانيه : ";  // + calls per second
inline constexpr const char* kLineTakenOutSuffix = " : به دليل رد مکرر شماره گيري از عمليات خارج گرديد";  // line name +

// The do-not-call list: a listed member is not dialled; a list that cannot be read stops
// the run, since no number could be checked.
inline constexpr const char* kDoNotCallSkipped = "شماره در فهرست تماس ممنوع قرار دارد و شماره گيري نشد";
// A member whose number already answered earlier in a run over several lines (heard the
// main message or refused it) is not called again.
inline constexpr const char* kAnsweredSkipped = "اين شماره در همين عمليات پاسخ داده است و دوباره شماره گيري نشد";
inline constexpr const char* kDoNotCallUnreadable = "فهرست تماس ممنوع قابل خواندن نيست ، عمليات متوقف گرديد";
// How the run was set, after the run header; only values that differ from the defaults.
inline constexpr const char* kBusyRetriesPrefix = "تعداد تلاش مجدد براي شماره اشغال : ";      // + count
inline constexpr const char* kNoAnswerRetriesPrefix = "تعداد تلاش مجدد براي عدم پاسخ : ";      // + count
inline constexpr const char* kRetryAfterPrefix = "فاصله تلاش مجدد : ";                         // + minutes +
inline constexpr const char* kMinutesSuffix = " دقيقه";
inline constexpr const char* kHoursPrefix = "ساعات مجاز تماس : ";                               // + hh:mm + kHoursTo + hh:mm
inline constexpr const char* kHoursTo = " تا ";
inline constexpr const char* kDaysPrefix = "روزهاي مجاز تماس : ";                              // + days
inline constexpr const char* kDayNames[7] = {"شنبه", "يکشنبه", "دوشنبه", "سه شنبه", "چهارشنبه", "پنجشنبه", "جمعه"};
inline constexpr const char* kDaysJoin = " ، ";
inline constexpr const char* kDaysRange = " تا ";
inline constexpr const char* kHoursEndStops = "پايان ساعات مجاز تماس : توقف عمليات";
inline constexpr const char* kOptOutKeyPrefix = "کليد انصراف از تماس هاي بعدي : ";             // + key
inline constexpr const char* kOptOutConfirmationPrefix = "پيام تاييد انصراف : ";               // + file
inline constexpr const char* kCallDuplicates = "شماره هاي تکراري گروه دوباره گرفته مي شوند";
inline constexpr const char* kCallerIdPrefix = "شناسه تماس گيرنده : ";                         // + name <user>
// The party pressed the opt-out key: their number was put on the do-not-call list, or
// could not be (a number the list does not take, a list that cannot be written).
inline constexpr const char* kOptedOut = "شماره به درخواست مخاطب به فهرست تماس ممنوع افزوده شد";
inline constexpr const char* kOptOutNotSaved = "افزودن شماره به فهرست تماس ممنوع انجام نشد";
// Calling hours and later retries during the run; a moment is "YYYY/MM/DD hh:mm" (Persian).
inline constexpr const char* kOutsideHoursWaitPrefix = "خارج از ساعات مجاز تماس ، ادامه عمليات از : ";  // + moment
inline constexpr const char* kHoursEndedStop = "ساعات مجاز تماس به پايان رسيد ، عمليات متوقف گرديد";
inline constexpr const char* kRetryWaitPrefix = "انتظار براي تلاش مجدد تا : ";                  // + moment

// "تاريخ : " + YYYY/MM/DD + five blanks + "زمان : " + hh:mm
inline std::string runHeader(std::string_view persianDate, std::string_view clock) {
    return std::string(kRunHeaderDate).append(persianDate).append(kRunHeaderGap)
        .append(kRunHeaderTime).append(clock);
}
inline std::string oneGroupRun(std::string_view groupName) {
    return std::string(kOneGroupRunPrefix).append(groupName);
}
inline std::string allGroupsGroup(std::string_view groupName) {
    return std::string(kAllGroupsGroupPrefix).append(groupName);
}
inline std::string lineLine(std::string_view lineName) {
    return std::string(kLinePrefix).append(lineName);
}
inline std::string lineTakenOut(std::string_view lineName) {
    return std::string(kLinePrefix).append(lineName).append(kLineTakenOutSuffix);
}
inline std::string runLine(std::string_view section, int channels, int callsPerSecond) {
    std::string out = std::string(kRunLinePrefix).append(section).append(kRunLineChannels).append(std::to_string(channels));
    if (callsPerSecond > 0) out.append(kRunLinePace).append(std::to_string(callsPerSecond));
    return out;
}
inline std::string numberLine(std::string_view number) {
    return std::string(kNumberPrefix).append(number);
}

}  // namespace rvx::statuslog::lines
