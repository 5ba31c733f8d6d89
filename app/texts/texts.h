// Every message and fixed text the main program shows (UTF-8, exactly as they stand; the
// blanks inside them are part of them): its windows, the calling run, the downloads and the
// unattended runner. Captions of controls live in the .ui forms; what the code itself shows
// or writes is here. Header only and below every part of the program that uses it.
#pragma once

namespace rvx::app::texts {

inline constexpr const char* kProgramTitle = "Rovanix  5.0";
inline constexpr const char* kModemActivationFailed = "سيستم در فعال سازي دستگاه مودم با مشکل مواجه گرديد";
inline constexpr const char* kRunActive = "سيستم در حال انجام عمليات مي باشد ، لطفا منتظر بمانيد";
inline constexpr const char* kLastReportFile = "Last Report.txt";
inline constexpr const char* kStartMessageFile = "First.wav";
inline constexpr const char* kMainMessageFile = "Orginal.wav";
// A system-wide installation could not make the user's program folder:
// "<prefix> <folder or file>\n<reason>".
inline constexpr const char* kProgramFolderFailed = "ساخت پوشه اطلاعات برنامه انجام نشد:";
// An installed copy's program folder that is not the user's own and private is not used:
// "<text>\n<folder>\n<how to mend it>\n<the commands>".
inline constexpr const char* kProgramFolderIsLink =
    "پوشه اطلاعات برنامه يک پيوند (لينک) به جاي ديگري است و برنامه از آن استفاده نمي کند:";
inline constexpr const char* kProgramFolderMendLink =
    "پيوند را برداريد تا برنامه در اجراي بعدي پوشه اي تازه و خصوصي بسازد:";
inline constexpr const char* kProgramFolderNotPrivate =
    "پوشه اطلاعات برنامه متعلق به شما نيست يا ديگران مي توانند در آن بنويسند و برنامه از آن استفاده نمي کند:";
inline constexpr const char* kProgramFolderMendOwner =
    "اگر اطلاعات اين پوشه از آن شماست، آن را به نام خود کنيد و اجازه نوشتن را از ديگران بگيريد (در غير اين صورت آن را برداريد تا برنامه پوشه تازه اي بسازد):";
// The operators' guide, opened from the help branch of the tree in the web page window.
inline constexpr const char* kGuideTitle = "راهنماي کامل برنامه";
// "<prefix>\n<file>" when the guide is not where it should be.
inline constexpr const char* kGuideMissing = "فايل راهنماي برنامه پيدا نشد:";
// Our own: another main window works on this program folder (+ the folder).
inline constexpr const char* kProgramFolderInUse =
    "برنامه با همين پوشه اطلاعات هم اکنون در حال اجرا مي باشد و نمي توان آن را دوباره اجرا نمود";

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

// Telephone lines configuration problems, shown once after start-up.
inline constexpr const char* kTelephonyConfigProblems = "تنظيمات خطوط تلفن داراي اشکال است:";

// Groups and members.
inline constexpr const char* kEnterNewGroupName = "ابتدا نام گروه جديد را وارد نماييد";
inline constexpr const char* kGroupNameExists = "نام وارد شده از قبل موجود مي باشد";
inline constexpr const char* kGroupAdded = "گروه جديد ثبت گرديد";
inline constexpr const char* kChooseGroupFirst = "ابتدا نام گروه مورد نظر را از ليست انتخاب نماييد";
inline constexpr const char* kConfirmGroupDelete = "آيا از حذف اين گروه مطمئنيد؟";
inline constexpr const char* kOperationFailed = "عمليات با مشکل مواجه گرديد";
inline constexpr const char* kGroupDeleted = "گروه انتخاب شده حذف گرديد";
inline constexpr const char* kChooseEntryGroupFirst = "ابتدا گروه مورد نظر جهت ورود اعضا را انتخاب نماييد";
inline constexpr const char* kEnterPhoneNumber = "لطفا شماره تلفن فرد مورد نظر را وارد نماييد";
inline constexpr const char* kMemberSaved = "اطلاعات ثبت گرديد";
// The date button's caption: at start, after the dates were confirmed, after a reset.
inline constexpr const char* kDatesButtonStart = "   درج   ";
inline constexpr const char* kDatesButtonConfirmed = "درج گرديد";
inline constexpr const char* kDatesButtonReset = "درج";
// The editing grid's own question before a member is deleted.
inline constexpr const char* kDeleteRecordQuestion = "Delete record?";

// Backup and restore.
inline constexpr const char* kChooseBackupFolder = "لطفا مسير مورد نظر جهت ذخيره پشتيبان را انتخاب نماييد";
inline constexpr const char* kChooseRestoreFolder = "لطفا مسير فايلهاي پشتيبان ذخيره شده را انتخاب نماييد";
inline constexpr const char* kNoFolderChosen = "شما هيچ مسيري را انتخاب نکرديد";
inline constexpr const char* kBackupCopyFailed = "ذخيره اطلاعات در مسير انتخاب شده با مشکل مواجه گرديد";
inline constexpr const char* kOperationSucceeded = "عمليات با موفقيت انجام گرديد";
inline constexpr const char* kBackupNotFound = "فايلهاي مورد نظر در مسير انتخابي شما وجود ندارد";
inline constexpr const char* kCopyBackupToDiskFirst =
    "ابتدا فايلهاي پشتيبان ذخيره شده را بر روي هارد ديسک سيستم خود کپي نموده و سپس اقدام به بارگذاري اطلاعات نماييد";
inline constexpr const char* kRestoredRestartNeeded =
    "عمليات با موفقيت انجام گرديده و برنامه نياز به راه اندازي مجدد دارد";
// Our own: the backup folder cannot be made; the restore copy failed. Both are followed by
// the folder or file and the system's reason on lines of their own.
inline constexpr const char* kBackupFolderFailed = "ايجاد پوشه پشتيبان در مسير انتخاب شده امکان پذير نمي باشد";
inline constexpr const char* kRestoreFailed =
    "بارگذاري اطلاعات با مشکل مواجه گرديد و اطلاعات فعلي برنامه بدون تغيير باقي ماند";
// Our own: a database copy that is no whole contacts database, followed by why on a line of
// its own (one of kDatabaseFaults) and the engine's words.
inline constexpr const char* kRestoreRefused =
    "فايل پشتيبان انتخاب شده سالم نمي باشد و اطلاعات فعلي برنامه بدون تغيير باقي ماند";
inline constexpr const char* kBackupRefused =
    "بانک اطلاعات برنامه سالم نمي باشد ، پشتيبان گيري انجام نشد و نسخه پشتيبان قبلي بدون تغيير باقي ماند";
// The database copy is in place, its date file is not: + the file and the reason.
inline constexpr const char* kBackupDateNotWritten =
    "نسخه پشتيبان ذخيره گرديد اما فايل تاريخ آن نوشته نشد";
// In the order of contacts::DatabaseFault after None.
inline constexpr const char* kDatabaseFaults[] = {
    "فايل قابل خواندن نمي باشد",
    "اين فايل بانک اطلاعات برنامه نمي باشد",
    "بانک اطلاعات آسيب ديده است",
    "جدول گروهها در اين بانک اطلاعات وجود ندارد",
    "جدول اعضاي يکي از گروهها در اين بانک اطلاعات وجود ندارد",
    "ساختار يکي از جدولهاي اين بانک اطلاعات با ساختار برنامه يکسان نمي باشد",
    "اين بانک اطلاعات چيزي دارد که برنامه نمي سازد و پذيرفته نمي شود",
    "حجم اين فايل بيش از حد مجاز براي بانک اطلاعات برنامه است",
};

// Database errors the operator can act on (contacts::DatabaseError's kinds): the sentence,
// then the engine's words on a line of their own.
inline constexpr const char* kDatabaseBusy =
    "برنامه ديگري (مانند ورود اعضا از فايل يا عمليات تماس خودکار) در حال نوشتن در بانک اطلاعات است و "
    "اين عمليات انجام نشد. پس از پايان کار آن برنامه دوباره سعي کنيد";
inline constexpr const char* kDatabaseInUse =
    "بانک اطلاعات در اختيار برنامه ديگري (مانند ورود اعضا از فايل يا عمليات تماس خودکار) است و "
    "اين عمليات انجام نشد. پس از پايان کار آن برنامه دوباره سعي کنيد";
inline constexpr const char* kDatabaseReadOnly =
    "بانک اطلاعات (Rvx.dll) يا پوشه آن فقط خواندني است و برنامه نمي تواند در آن بنويسد. اجازه نوشتن در "
    "فايل و پوشه آن را بدهيد و برنامه را دوباره اجرا کنيد";
inline constexpr const char* kDatabaseDiskFull =
    "فضاي خالي ديسک تمام شده است و اطلاعات ثبت نشد. فضاي ديسک را آزاد کنيد و دوباره سعي کنيد";
inline constexpr const char* kDatabaseDamaged =
    "بانک اطلاعات آسيب ديده است. آن را از آخرين نسخه پشتيبان بارگذاري کنيد";

// Start-up password.
inline constexpr const char* kWrongPassword = "رمز وارد شده صحيح نمي باشد";
inline constexpr const char* kPasswordClosing = "به دليل حفظ امنيت , برنامه بسته خواهد شد";
inline constexpr const char* kDigitsOnly = "لطفا فقط از اعداد استفاده نماييد";
inline constexpr const char* kEnterNewPassword = "لطفا رمز ورود جديد و تکرار آن را وارد نماييد";
inline constexpr const char* kPasswordMismatch = "خطا : رمز وارد شده با تکرار آن مطابقت ندارد";
inline constexpr const char* kPasswordWriteFailed =
    "خطا : به دليل عدم دسترسي کامل به سيستم , تعيين رمز ورود غير ممکن مي باشد";
inline constexpr const char* kPasswordRemoved = "درخواست رمز ورود غير فعال گرديد";
// Our own, each followed by the file and the system's reason on lines of their own: the
// password file cannot be read (the program ends), or cannot be removed (the password stays).
inline constexpr const char* kPasswordUnreadable =
    "فايل رمز ورود قابل خواندن نمي باشد و برنامه بسته خواهد شد";
inline constexpr const char* kPasswordRemoveFailed = "خطا : حذف رمز ورود امکان پذير نمي باشد و رمز ورود فعال باقي ماند";

// The calling run and the message files.
inline constexpr const char* kNoStartMessage = "لطفا فايل صوتي پيام آغازين را انتخاب و يا توسط ميکروفون ضبط نماييد";
inline constexpr const char* kNoMainMessage = "لطفا فايل صوتي پيام اصلي را انتخاب و يا توسط ميکروفون ضبط نماييد";
inline constexpr const char* kBadFilterDate = "لطفا تاريخ مربوط به فيلتر تاريخ را به صورت کامل و صحيح وارد نماييد";
inline constexpr const char* kNoNumber = "لطفا شماره تلفن شخص مورد نظر را وارد نماييد";
inline constexpr const char* kNoGroupChosen = "لطفا گروه مورد نظر جهت تماس را انتخاب نماييد";
inline constexpr const char* kEmptyGroup = "هيچ عضوي در اين گروه يافت نگرديد";
inline constexpr const char* kNoGroups = "تا کنون هيچ گروهي براي برنامه تعريف نشده است";
inline constexpr const char* kRunFinished = "پايان عمليات";
// The program was asked to stop and did not end within the stop deadline: it is ended.
inline constexpr const char* kStopDeadlinePassed = "برنامه در مهلت توقف بسته نشد و به اجبار پايان يافت";
inline constexpr const char* kOneNumberRunLabel = "تماس فقط با يک نفر";  // b1 as a one-number run starts
inline constexpr const char* kOneNumberCallLabel = "تماس با يک نفر";     // b1 at each dial of it
inline constexpr const char* kSoundErrorPrefix = "Error: ";             // + the voice component's text
inline constexpr const char* kNoMessageFile = "ابتدا فايل صوتي مورد نظر را انتخاب و يا توسط ميکروفون ضبط نماييد";
// The shutdown command after a run could not be started: + the command.
inline constexpr const char* kShutdownFailed = "فرمان خاموش کردن کامپيوتر اجرا نشد:";
// Run policy: calling hours, later retries and the do-not-call list.
inline constexpr const char* kOutsideHoursRefused = "زمان فعلي خارج از ساعات مجاز تماس مي باشد و عمليات آغاز نمي گردد";
inline constexpr const char* kWaitingUntil = "انتظار تا : ";  // b1 while a run waits: + "YYYY/MM/DD hh:mm"
// "<prefix>\n<reason>" when the do-not-call list cannot be read during a run.
inline constexpr const char* kDoNotCallUnreadable = "فهرست تماس ممنوع قابل خواندن نيست و عمليات متوقف گرديد:";
// "<prefix>\n<reason>" when the run settings file holds a value that cannot be read.
inline constexpr const char* kRunSettingsInvalid = "تنظيمات عمليات در فايل تنظيمات نادرست است:";
// A key given twice in run.ini: the header, then the file and one line per key with
// "%1" the line used and "%2" the line left out.
inline constexpr const char* kRunSettingsDuplicates =
    "برخي کليدها در فايل تنظيمات عمليات بيش از يک بار آمده اند ؛ از هر کليد اولين سطر آن به کار مي رود و "
    "عمليات با همين تنظيمات آغاز مي شود. سطرهاي اضافي را از فايل حذف کنيد:";
inline constexpr const char* kRunSettingsDuplicateLines = "سطر %1 به کار رفت و سطر %2 ناديده گرفته شد";
// The do-not-call list's window.
inline constexpr const char* kDoNotCallByHand = "ثبت دستي";
inline constexpr const char* kDoNotCallByKey = "درخواست مخاطب";
inline constexpr const char* kDoNotCallImported = "ورود از فايل";
inline constexpr const char* kDoNotCallCount = "تعداد شماره ها : ";
inline constexpr const char* kDoNotCallNotANumber = "شماره وارد شده معتبر نمي باشد";
inline constexpr const char* kDoNotCallAlreadyListed = "اين شماره از قبل در فهرست تماس ممنوع موجود مي باشد";
inline constexpr const char* kDoNotCallAdded = "شماره به فهرست تماس ممنوع افزوده شد";
inline constexpr const char* kDoNotCallRemoved = "شماره از فهرست تماس ممنوع حذف شد";
inline constexpr const char* kDoNotCallNotListed = "اين شماره در فهرست تماس ممنوع موجود نمي باشد";
inline constexpr const char* kDoNotCallChooseNumber = "ابتدا شماره مورد نظر را از فهرست انتخاب نماييد";
inline constexpr const char* kDoNotCallConfirmRemove = "آيا از حذف اين شماره از فهرست تماس ممنوع مطمئنيد؟";
// %1 numbers added, %2 listed already, %3 rows without a number.
inline constexpr const char* kDoNotCallImportDone =
    "%1 شماره به فهرست افزوده شد ، %2 شماره از قبل در فهرست بود و %3 سطر شماره تلفن نداشت";
inline constexpr const char* kOptOutKeyIsAnswerKey = "کليدهاي 1 و 2 پاسخ به پيام آغازين هستند و کليد انصراف نمي توانند باشند";
// The pre-call settings dialog's run policy.
inline constexpr const char* kPolicyNoDay = "حداقل يک روز هفته را براي تماس انتخاب نماييد";
inline constexpr const char* kPolicyEqualHours = "ساعت آغاز و پايان تماس نمي توانند يکسان باشند";
inline constexpr const char* kPolicyBadCallerName = "نام يا شماره تماس گيرنده نادرست است";
inline constexpr const char* kPolicySaveFailed = "تنظيمات عمليات ذخيره نشد:";
inline constexpr const char* kWaveFilter = "Wave File|*.Wav";
inline constexpr const char* kWaveDefaultExt = "Wav";

// Messages from typed text.
inline constexpr const char* kSpeechMaleVoice = "فارسي - مرد";
inline constexpr const char* kSpeechFemaleVoice = "فارسي - زن";
inline constexpr const char* kSpeechEmptyText = "لطفا ابتدا متن پيام را تايپ نماييد";
inline constexpr const char* kSpeechTooLong = "متن پيام بيش از حد طولاني است ، لطفا آن را کوتاه تر نماييد";
inline constexpr const char* kSpeechNoWords = "متن پيام هيچ کلمه و يا عددي ندارد";
inline constexpr const char* kSpeechNoSound = "از متن وارد شده هيچ صدايي ساخته نشد";
inline constexpr const char* kSpeechNoVoice = "صداي انتخاب شده بر روي سيستم نصب نمي باشد";
inline constexpr const char* kSpeechNoEngine = "برنامه ساخت گفتار (espeak-ng) بر روي سيستم نصب نمي باشد";
// "<prefix>\n<file>\n<reason>" when the message file could not be replaced.
inline constexpr const char* kSpeechSaveFailed = "ذخيره فايل پيام انجام نشد و فايل قبلي بدون تغيير باقي ماند:";
// "<question>\n<message file>\n<kept>\n<where the old file is kept>" before a message from
// text replaces one that was recorded or chosen.
inline constexpr const char* kSpeechReplaceQuestion =
    "فايل پيام زير از قبل وجود دارد و از متن ساخته نشده است (مثلا ضبط شده است). آيا پيام ساخته شده از متن به جاي آن ذخيره شود؟";
inline constexpr const char* kSpeechPreviousKept =
    "فايل قبلي با نام زير نگه داشته مي شود؛ براي بازگرداندن آن کافي است آن را به عنوان پيام انتخاب نماييد:";
// "<prefix>\n<file>\n<reason>" when the old message could not be kept: nothing is replaced.
inline constexpr const char* kSpeechKeepFailed = "نگه داشتن فايل پيام قبلي انجام نشد و پيام جايگزين نشد:";

// Web page window, update downloads and the maker's site.
// "<prefix>\n<file>\n<reason>" when rovanix.ini is not a file the program reads.
inline constexpr const char* kSettingsFileUnreadable =
    "فايل تنظيمات برنامه قابل خواندن نيست ؛ بايد يک فايل معمولي و کوچکتر از يک مگابايت باشد:";
inline constexpr const char* kMakerSiteInvalid =
    "آدرس سايت سازنده (MakerSite) در فايل تنظيمات نادرست است؛ بايد با http:// يا https:// آغاز شود:";
inline constexpr const char* kDownloadSaveTitle = "ذخيره فايل دريافتي";
inline constexpr const char* kAllFilesFilter = "All Files|*";
// "<prefix>\n<file>" when a download has been saved.
inline constexpr const char* kDownloadCompleted = "دريافت فايل با موفقيت انجام شد:";
// "<prefix>\n<file or address>\n<reason>" when it has not.
inline constexpr const char* kDownloadFailed = "دريافت فايل انجام نشد:";
inline constexpr const char* kDownloadGotPage = "به جاي فايل، يک صفحه وب دريافت شد";
inline constexpr const char* kDownloadHttpStatus = "پاسخ سرور: HTTP ";
// Progress: "%1 از %2 (%3%)" with the bytes received, the whole and the percentage.
inline constexpr const char* kDownloadBytes = "%1 از %2 (%3%)";
inline constexpr const char* kDownloadBytesUnknownTotal = "%1 دريافت شده";
inline constexpr const char* kDownloadFile = "فايل: %1";
inline constexpr const char* kSizeBytes = "%1 بايت";
inline constexpr const char* kSizeKilobytes = "%1 کيلوبايت";
inline constexpr const char* kSizeMegabytes = "%1 مگابايت";
// The page shown in place of a site that cannot be reached, with a link to try again.
inline constexpr const char* kWebUnreachableTitle = "سايت در دسترس نمي باشد";
inline constexpr const char* kWebUnreachableText =
    "ارتباط با آدرس زير برقرار نشد. لطفا اتصال اينترنت را بررسي نموده و دوباره تلاش نماييد.";
inline constexpr const char* kWebTryAgain = "تلاش دوباره";

// Runs over several lines: the state column of the operations page's line rows.
inline constexpr const char* kLineIdle = "آزاد";
inline constexpr const char* kLineDialling = "در حال شماره گيري";
inline constexpr const char* kLineRinging = "در حال زنگ خوردن";
inline constexpr const char* kLineStartMessage = "پخش پيام آغازين";
inline constexpr const char* kLineMainMessage = "پخش پيام اصلي";
inline constexpr const char* kLineDecision = "انتظار 3 ثانيه";
inline constexpr const char* kLineOut = "خارج از عمليات";
// Some of the chosen lines could not be activated: + their names, one a line.
inline constexpr const char* kLinesNotActivated = "خطوط زير فعال نگرديدند:";

// Unattended runs and the per-call report.
inline constexpr const char* kLastCallsFile = "Last Calls.csv";
// Another run (the window's or rovanix-run's) holds the database's run lock.
inline constexpr const char* kRunLocked = "عمليات تماس ديگري با اين بانک اطلاعات در حال انجام مي باشد";

// Our own: the program folder's locks (app/folderlock) refused a program because another
// holds the folder: "<kFolderHeldBy> <name of the holder, or kFolderHeldByUnknown>\n<kFolderTryLater>".
inline constexpr const char* kFolderHeldBy = "بانک اطلاعات اين پوشه اکنون در اختيار برنامه ديگري است:";
// In the order of folderlock::Program.
inline constexpr const char* kFolderPrograms[] = {
    "پنجره اصلي برنامه Rovanix",
    "عمليات تماس پنجره اصلي برنامه Rovanix",
    "برنامه تماس خودکار rovanix-run",
    "برنامه ورود اعضا rovanix-import",
    "پشتيبان گيري از اطلاعات",
    "بارگذاري اطلاعات از روي نسخه پشتيبان",
};
// The locks do not say who: a program that is not one of ours, or the engine's own lock.
inline constexpr const char* kFolderHeldByUnknown = "برنامه ديگري که بانک اطلاعات را باز کرده است";
inline constexpr const char* kFolderTryLater = "لطفا پس از پايان کار آن برنامه دوباره سعي کنيد";
// rovanix-import: the database's owner may not write it (+ the file); nothing is taken in.
inline constexpr const char* kImportDatabaseReadOnly = "بانک اطلاعات فقط خواندني است و چيزي در آن نوشته نمي شود:";

}  // namespace rvx::app::texts
