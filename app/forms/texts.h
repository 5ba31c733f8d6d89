// Every message and fixed text the main program's windows show (UTF-8, exactly as they
// stand; the blanks inside them are part of them). Captions of controls live in the .ui
// forms; what the code itself shows or writes is here.
#pragma once

namespace rvx::app::texts {

inline constexpr const char* kProgramTitle = "Rovanix  5.0";
inline constexpr const char* kModemActivationFailed = "سيستم در فعال سازي دستگاه مودم با مشکل مواجه گرديد";
inline constexpr const char* kRunActive = "سيستم در حال انجام عمليات مي باشد ، لطفا منتظر بمانيد";
inline constexpr const char* kLastReportFile = "Last Report.txt";
inline constexpr const char* kStartMessageFile = "First.wav";
inline constexpr const char* kMainMessageFile = "Orginal.wav";

// Line selection and pre-call settings.
inline constexpr const char* kNoLineDevices = "هيچ دستگاه ارتباطي بر روي سيستم نصب نمي باشد";
inline constexpr const char* kLineNotUsable = "سخت افزار انتخاب شده , توسط اين برنامه قابل استفاده نمي باشد";
inline constexpr const char* kNoLineChosen = "هيچ سخت افزاري انتخاب نگرديده است";
inline constexpr const char* kCapsFailed = "بروز مشکل در عمليات تست دستگاه انتخاب شده";

struct CapabilityText {
    unsigned bit;
    const char* on;
    const char* off;
};
// In the order the capability memo lists them.
inline constexpr CapabilityText kCapabilities[] = {
    {4, "دريافت کننده شماره مخاطب فعال است", "دريافت کننده شماره مخاطب غير فعال است"},
    {16, "شناسايي کننده ارقام پالس فعال است", "شناسايي کننده ارقام پالس غير فعال است"},
    {32, "شناسايي کننده ارقام تن فعال است", "شناسايي کننده ارقام تن غير فعال است"},
    {1, "امکان پخش و ضبط صدا فعال است", "امکان پخش و ضبط صدا غير فعال است"},
    {2, "درگاه موازي فعال است", "درگاه موازي غير فعال است"},
};

// Status log files.
inline constexpr const char* kLogFilter = "Text Files|*.txt";
// Save and load failures name the file and the reason: "<prefix> <file>\n<reason>".
inline constexpr const char* kLogSaveFailed = "ذخيره فايل وضعيت ها انجام نشد:";
inline constexpr const char* kLogLoadFailed = "بارگذاري فايل وضعيت ها انجام نشد:";
inline constexpr const char* kLogCharactersReplaced =
    "برخي از حروف در کد صفحه فايل قابل نگهداري نبودند و با \"?\" جايگزين شدند:";

// Telephone lines configuration problems, shown once after start-up.
inline constexpr const char* kTelephonyConfigProblems = "تنظيمات خطوط تلفن داراي اشکال است:";

}  // namespace rvx::app::texts
