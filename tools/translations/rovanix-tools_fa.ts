<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fa" sourcelanguage="en">
<context>
    <name>rovanix-import</name>
    <message>
        <source>exported %1</source>
        <translation>%1 عضو نوشته شد</translation>
    </message>
    <message>
        <source>no column of telephone numbers found; name it with --phone-column</source>
        <translation>ستونی از شماره‌های تلفن پیدا نشد؛ آن را با ‎--phone-column‎ نام ببرید</translation>
    </message>
    <message>
        <source>not every refused row could be kept for this list (no room in the temporary folder)</source>
        <translation>همه‌ی سطرهای پذیرفته‌نشده برای این فهرست نگه داشته نشد (پوشه‌ی موقت جا ندارد)</translation>
    </message>
    <message>
        <source>taken %1, refused %2, duplicates %3</source>
        <translation>پذیرفته %1، پذیرفته‌نشده %2، تکراری %3</translation>
    </message>
    <message>
        <source>, leading zeros restored %1</source>
        <translation>، صفر آغاز برگردانده %1</translation>
    </message>
    <message>
        <source>%1 takes no value</source>
        <translation>%1 مقداری نمی‌گیرد</translation>
    </message>
    <message>
        <source>%1 needs a value</source>
        <translation>%1 به یک مقدار نیاز دارد</translation>
    </message>
    <message>
        <source>--phone-column takes a column number from 1</source>
        <translation>‎--phone-column‎ شماره‌ی ستونی از ۱ به بالا می‌گیرد</translation>
    </message>
    <message>
        <source>--encoding takes utf-8, utf-16 or windows-1256</source>
        <translation>‎--encoding‎ یکی از utf-8، utf-16 یا windows-1256 را می‌گیرد</translation>
    </message>
    <message>
        <source>unknown option %1</source>
        <translation>گزینه‌ی ناشناخته %1</translation>
    </message>
    <message>
        <source>one file only</source>
        <translation>تنها یک فایل</translation>
    </message>
    <message>
        <source>--group NAME is needed</source>
        <translation>‎--group NAME‎ لازم است</translation>
    </message>
    <message>
        <source>a FILE is needed</source>
        <translation>یک FILE لازم است</translation>
    </message>
    <message>
        <source>--export takes only --group, --program-dir and the file</source>
        <translation>‎--export‎ تنها با ‎--group‎، ‎--program-dir‎ و فایل می‌آید</translation>
    </message>
    <message>
        <source>the group, by its name as the group list shows it</source>
        <translation>گروه، با نامش چنان که فهرست گروه‌ها نشان می‌دهد</translation>
    </message>
    <message>
        <source>make the group; refused when the name is taken</source>
        <translation>گروه را بساز؛ اگر این نام گرفته شده باشد پذیرفته نمی‌شود</translation>
    </message>
    <message>
        <source>the column of the telephone numbers, 1 is the first (default: from the captions of a first row, else the column holding numbers); other columns by their captions</source>
        <translation>ستون شماره‌های تلفن، ۱ ستون نخست است (پیش‌فرض: از عنوان‌های سطر نخست، وگرنه ستونی که شماره دارد)؛ ستون‌های دیگر از روی عنوانشان</translation>
    </message>
    <message>
        <source>utf-8, utf-16 or windows-1256 (default: found)</source>
        <translation>utf-8، utf-16 یا windows-1256 (پیش‌فرض: خودکار)</translation>
    </message>
    <message>
        <source>also take numbers already in the file or the group</source>
        <translation>شماره‌هایی را هم که در فایل یا گروه هست بپذیر</translation>
    </message>
    <message>
        <source>put back the 0 a spreadsheet dropped from a number stored as a number (text files: every number starting with neither 0 nor +)</source>
        <translation>صفری را که صفحه‌گسترده از شماره‌ی ذخیره‌شده به صورت عدد انداخته برگردان (در فایل متنی: هر شماره‌ای که با 0 یا + آغاز نشود)</translation>
    </message>
    <message>
        <source>the folder holding Rvx.dll (default: this program&apos;s folder; installed system-wide, ~/.local/share/Rovanix)</source>
        <translation>پوشه‌ای که Rvx.dll در آن است (پیش‌فرض: پوشه‌ی همین برنامه؛ در نصب سراسری ‎~/.local/share/Rovanix‎)</translation>
    </message>
    <message>
        <source>write the group to FILE instead</source>
        <translation>به جای آن، گروه را در FILE بنویس</translation>
    </message>
    <message>
        <source>show this text</source>
        <translation>نمایش همین متن</translation>
    </message>
    <message>
        <source>Adds the members of a CSV, text, XLSX or ODS file to a group of the program&apos;s database, or writes a group&apos;s members to a CSV or XLSX file (by its extension).</source>
        <translation>اعضای یک فایل CSV، متنی، XLSX یا ODS را به گروهی از بانک اطلاعات برنامه می‌افزاید، یا اعضای یک گروه را در فایل CSV یا XLSX می‌نویسد (بنا بر پسوند فایل).</translation>
    </message>
    <message>
        <source>, encoding %1</source>
        <translation>، رمزگذاری %1</translation>
    </message>
    <message>
        <source>, sheet %1</source>
        <translation>، برگه‌ی %1</translation>
    </message>
    <message>
        <source>cannot lock %1: %2</source>
        <translation>قفل %1 گرفته نشد: %2</translation>
    </message>
    <message>
        <source>--sheet takes a sheet&apos;s name or number</source>
        <translation>‎--sheet‎ نام یا شماره‌ی یک برگه را می‌گیرد</translation>
    </message>
    <message>
        <source>the sheet of a workbook, by its name or its number (1 is the first; default: the sheet the workbook was showing, else its first visible one)</source>
        <translation>برگه‌ی کارپوشه، با نام یا شماره‌ی آن (1 نخستین است؛ پیش‌فرض: برگه‌ای که کارپوشه نشان می‌داد، وگرنه نخستین برگه‌ی پیدا)</translation>
    </message>
    <message>
        <source>Refused rows go to standard error (row, value, reason), the summary (with the encoding or the sheet read) to standard output. All members are written in one transaction: nothing is written unless all are. Exit status: 0 done, 1 refused (nothing written), 2 bad arguments, 3 stopped by a signal.</source>
        <translation>سطرهای پذیرفته‌نشده (سطر، مقدار، علت) به خروجی خطا و خلاصه (با رمزگذاری یا برگه‌ای که خوانده شد) به خروجی استاندارد می‌رود. همه‌ی اعضا در یک تراکنش نوشته می‌شوند: یا همه یا هیچ. وضعیت خروج: 0 انجام شد، 1 پذیرفته نشد (چیزی نوشته نشد)، 2 آرگومان نادرست، 3 با سیگنال متوقف شد.</translation>
    </message>
    <message>
        <source>one of --add, --remove and --list</source>
        <translation>فقط یکی از ‎--add‎، ‎--remove‎ و ‎--list‎</translation>
    </message>
    <message>
        <source>%1 needs a number</source>
        <translation>%1 یک شماره می‌خواهد</translation>
    </message>
    <message>
        <source>--add, --remove and --list need --do-not-call</source>
        <translation>‎--add‎، ‎--remove‎ و ‎--list‎ با ‎--do-not-call‎ به کار می‌روند</translation>
    </message>
    <message>
        <source>--do-not-call takes only --program-dir and a FILE, --add, --remove or --list</source>
        <translation>‎--do-not-call‎ فقط ‎--program-dir‎ و یک FILE یا ‎--add‎، ‎--remove‎ یا ‎--list‎ می‌گیرد</translation>
    </message>
    <message>
        <source>--do-not-call needs a FILE, or --add, --remove or --list without one</source>
        <translation>‎--do-not-call‎ یک FILE می‌خواهد، یا بدون آن ‎--add‎، ‎--remove‎ یا ‎--list‎</translation>
    </message>
    <message>
        <source>work on the do-not-call list instead of a group: put the numbers of FILE on it (the first cell of each row that holds a number, as the list window imports them), --add or --remove one NUMBER, or --list every entry (number, when it was added, by-hand, by-key or imported; tabs)</source>
        <translation>به جای گروه، با فهرست شماره‌های ممنوع کار می‌کند: شماره‌های FILE را به آن می‌افزاید (نخستین خانه‌ی هر سطر که شماره دارد، همان‌گونه که پنجره‌ی فهرست وارد می‌کند)، با ‎--add‎ یا ‎--remove‎ یک NUMBER را می‌افزاید یا برمی‌دارد، یا با ‎--list‎ همه را فهرست می‌کند (شماره، زمان افزودن، by-hand، by-key یا imported؛ جداشده با tab)</translation>
    </message>
    <message>
        <source>usage: rovanix-import [--program-dir DIR] --group NAME [--create] [--phone-column N]
                      [--encoding E] [--sheet NAME|N] [--keep-duplicates]
                      [--restore-leading-zero] FILE
       rovanix-import [--program-dir DIR] --export --group NAME FILE
       rovanix-import [--program-dir DIR] --do-not-call (FILE | --add NUMBER |
                      --remove NUMBER | --list)</source>
        <translation>روش استفاده:
  rovanix-import [--program-dir DIR] --group NAME [--create] [--phone-column N]
                 [--encoding E] [--sheet NAME|N] [--keep-duplicates]
                 [--restore-leading-zero] FILE
  rovanix-import [--program-dir DIR] --export --group NAME FILE
  rovanix-import [--program-dir DIR] --do-not-call (FILE | --add NUMBER |
                 --remove NUMBER | --list)</translation>
    </message>
</context>
<context>
    <name>rovanix-run</name>
    <message>
        <source>%1 needs %2</source>
        <translation>%1 به %2 نیاز دارد</translation>
    </message>
    <message>
        <source>a telephone number</source>
        <translation>یک شماره تلفن</translation>
    </message>
    <message>
        <source>a group name</source>
        <translation>نام یک گروه</translation>
    </message>
    <message>
        <source>KIND:MM/DD, KIND one of birthday, wedding, contract, instalment</source>
        <translation>KIND:MM/DD، که KIND یکی از birthday، wedding، contract یا instalment است</translation>
    </message>
    <message>
        <source>a number from 1 to 7</source>
        <translation>عددی از ۱ تا ۷</translation>
    </message>
    <message>
        <source>a number from 0 to 5</source>
        <translation>عددی از ۰ تا ۵</translation>
    </message>
    <message>
        <source>minutes from 1 to 1440</source>
        <translation>دقیقه‌هایی از ۱ تا ۱۴۴۰</translation>
    </message>
    <message>
        <source>two different times of day, HH:MM-HH:MM</source>
        <translation>دو ساعت متفاوت از روز، به شکل HH:MM-HH:MM</translation>
    </message>
    <message>
        <source>days like sat-wed or sat,mon,thu</source>
        <translation>روزهایی مانند sat-wed یا sat,mon,thu</translation>
    </message>
    <message>
        <source>--opt-out-key cannot be 1 or 2: they answer the start message</source>
        <translation>‎--opt-out-key‎ نمی‌تواند ۱ یا ۲ باشد: این دو پاسخ پیام شروع هستند</translation>
    </message>
    <message>
        <source>one key: 0, 3 to 9, * or #</source>
        <translation>یک کلید: ۰، ۳ تا ۹، * یا #</translation>
    </message>
    <message>
        <source>a file</source>
        <translation>یک فایل</translation>
    </message>
    <message>
        <source>a number or user of letters, digits, + - . _</source>
        <translation>یک شماره یا نام کاربری از حرف، رقم و + - . _</translation>
    </message>
    <message>
        <source>a name without quotes or brackets</source>
        <translation>نامی بدون گیومه و کروشه</translation>
    </message>
    <message>
        <source>wait or stop</source>
        <translation>wait یا stop</translation>
    </message>
    <message>
        <source>a line device number (0 is the first line)</source>
        <translation>شماره‌ی یک خط (۰ نخستین خط است)</translation>
    </message>
    <message>
        <source>line devices like 0,2-5 (each once) or all</source>
        <translation>خط‌هایی مانند 0,2-5 (هر کدام یک بار) یا all</translation>
    </message>
    <message>
        <source>a text, or @FILE</source>
        <translation>یک متن، یا ‎@FILE‎</translation>
    </message>
    <message>
        <source>a folder</source>
        <translation>یک پوشه</translation>
    </message>
    <message>
        <source>unknown argument: %1</source>
        <translation>آرگومان ناشناخته: %1</translation>
    </message>
    <message>
        <source>give exactly one of --number, --group and --all</source>
        <translation>دقیقاً یکی از ‎--number‎، ‎--group‎ و ‎--all‎ را بدهید</translation>
    </message>
    <message>
        <source>give --line or --lines once</source>
        <translation>‎--line‎ یا ‎--lines‎ را یک بار بدهید</translation>
    </message>
    <message>
        <source>give a message as a file or as a text, not both</source>
        <translation>هر پیام را یا با فایل بدهید یا با متن، نه هر دو</translation>
    </message>
    <message>
        <source>--filter applies to --group and --all only</source>
        <translation>‎--filter‎ تنها با ‎--group‎ و ‎--all‎ به کار می‌رود</translation>
    </message>
    <message>
        <source>cannot make a temporary folder in %1: %2</source>
        <translation>پوشه‌ی موقت در %1 ساخته نشد: %2</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>نوشتن %1 انجام نشد: %2</translation>
    </message>
    <message>
        <source>cannot read the message file %1</source>
        <translation>فایل پیام %1 خوانده نشد</translation>
    </message>
    <message>
        <source>the start message text: %1</source>
        <translation>متن پیام شروع: %1</translation>
    </message>
    <message>
        <source>the main message text: %1</source>
        <translation>متن پیام اصلی: %1</translation>
    </message>
    <message>
        <source>cannot write into the folder of %1</source>
        <translation>در پوشه‌ی فایل %1 نمی‌توان نوشت</translation>
    </message>
    <message>
        <source>no database %1</source>
        <translation>بانک اطلاعات %1 وجود ندارد</translation>
    </message>
    <message>
        <source>cannot open the database %1: %2</source>
        <translation>بانک اطلاعات %1 باز نشد: %2</translation>
    </message>
    <message>
        <source>no group named &quot;%1&quot;</source>
        <translation>گروهی به نام «%1» وجود ندارد</translation>
    </message>
    <message>
        <source>the line closed itself (its message above says why)</source>
        <translation>خط خودبه‌خود بسته شد (پیام بالا علت را می‌گوید)</translation>
    </message>
    <message>
        <source>cannot lock %1: %2</source>
        <translation>قفل %1 گرفته نشد: %2</translation>
    </message>
    <message>
        <source>call this one number</source>
        <translation>تماس با همین یک شماره</translation>
    </message>
    <message>
        <source>call every member of the group NAME</source>
        <translation>تماس با همه‌ی اعضای گروه NAME</translation>
    </message>
    <message>
        <source>call every member of every group</source>
        <translation>تماس با همه‌ی اعضای همه‌ی گروه‌ها</translation>
    </message>
    <message>
        <source>only members whose date is MM/DD (Persian calendar); KIND is birthday, wedding, contract or instalment</source>
        <translation>تنها اعضایی که تاریخشان MM/DD است (تقویم شمسی)؛ KIND یکی از birthday (تولد)، wedding (ازدواج)، contract (قرارداد) یا instalment (قسط) است</translation>
    </message>
    <message>
        <source>call a busy or silent member once more (default: --retry)</source>
        <translation>تماس دوباره با عضو اشغال یا بی‌پاسخ (پیش‌فرض: ‎--retry‎)</translation>
    </message>
    <message>
        <source>plays of the start message before a call counts as unanswered, 1 to 7 (default 4)</source>
        <translation>شمار پخش پیام شروع پیش از آن که تماس بی‌پاسخ شمرده شود، ۱ تا ۷ (پیش‌فرض ۴)</translation>
    </message>
    <message>
        <source>retries of a busy member (or a refused dial), 0 to 5 (default: 1 with --retry, 0 with --no-retry)</source>
        <translation>شمار تماس دوباره با عضو اشغال (یا شماره‌گیری ردشده)، ۰ تا ۵ (پیش‌فرض: ۱ با ‎--retry‎ و ۰ با ‎--no-retry‎)</translation>
    </message>
    <message>
        <source>retries of a member who answered without a key, 0 to 5</source>
        <translation>شمار تماس دوباره با عضوی که پاسخ داد و کلیدی نزد، ۰ تا ۵</translation>
    </message>
    <message>
        <source>retry MIN minutes later in the run (1 to 1440) instead of 3 seconds after the call</source>
        <translation>تماس دوباره MIN دقیقه بعد در همان اجرا (۱ تا ۱۴۴۰) به جای ۳ ثانیه پس از تماس</translation>
    </message>
    <message>
        <source>dial only between these times of day (local time); the end may be after midnight (22:00-02:00)</source>
        <translation>شماره‌گیری تنها میان این ساعت‌های روز (به وقت محلی)؛ پایان می‌تواند پس از نیمه‌شب باشد (22:00-02:00)</translation>
    </message>
    <message>
        <source>dial only on these days: sat sun mon tue wed thu fri, as a list or ranges in the week from Saturday (sat-wed, sat,mon)</source>
        <translation>شماره‌گیری تنها در این روزها: sat sun mon tue wed thu fri (شنبه تا جمعه)، به صورت فهرست یا بازه در هفته‌ای که از شنبه آغاز می‌شود (sat-wed، sat,mon)</translation>
    </message>
    <message>
        <source>a key (0, 3-9, * or #) the called party presses during either message to be put on the do-not-call list (default: none)</source>
        <translation>کلیدی (۰، ۳ تا ۹، * یا #) که شنونده در هنگام هر یک از دو پیام می‌زند تا به فهرست «تماس نگیرید» برود (پیش‌فرض: هیچ)</translation>
    </message>
    <message>
        <source>a short message played after that key</source>
        <translation>پیام کوتاهی که پس از آن کلید پخش می‌شود</translation>
    </message>
    <message>
        <source>the caller ID SIP lines show for this run (default: each line&apos;s caller_name and caller_user)</source>
        <translation>شناسه‌ی تماس‌گیرنده‌ای که خط‌های SIP در این اجرا نشان می‌دهند (پیش‌فرض: caller_name و caller_user هر خط)</translation>
    </message>
    <message>
        <source>at the end of the hours wait for their next start (default) or end the run; stop also refuses to start outside them</source>
        <translation>در پایان ساعت‌ها تا آغاز دوباره‌ی آن‌ها صبر کن (پیش‌فرض) یا اجرا را تمام کن؛ stop بیرون از آن ساعت‌ها اجرا را آغاز هم نمی‌کند</translation>
    </message>
    <message>
        <source>the start message (default First.wav in the program&apos;s folder)</source>
        <translation>پیام شروع (پیش‌فرض First.wav در پوشه‌ی برنامه)</translation>
    </message>
    <message>
        <source>the main message (default Orginal.wav in the program&apos;s folder)</source>
        <translation>پیام اصلی (پیش‌فرض Orginal.wav در پوشه‌ی برنامه)</translation>
    </message>
    <message>
        <source>the start message spoken from TEXT (Persian, as typed) for this run only; @FILE takes the text of a UTF-8 file</source>
        <translation>پیام شروع، گفته‌شده از روی TEXT (فارسی، همان‌طور که نوشته شده) تنها برای این اجرا؛ ‎@FILE‎ متن یک فایل UTF-8 را می‌گیرد</translation>
    </message>
    <message>
        <source>the same for the main message</source>
        <translation>همین برای پیام اصلی</translation>
    </message>
    <message>
        <source>the line device, 0 is the first line (default 0)</source>
        <translation>خط تلفن، ۰ نخستین خط است (پیش‌فرض ۰)</translation>
    </message>
    <message>
        <source>call over several lines at once: line devices as numbers and ranges (0,2-5), or every line device</source>
        <translation>تماس هم‌زمان روی چند خط: خط‌ها به صورت شماره و بازه (0,2-5)، یا همه‌ی خط‌ها</translation>
    </message>
    <message>
        <source>the folder holding Rvx.dll (default: this program&apos;s folder; installed system-wide, ~/.local/share/Rovanix)</source>
        <translation>پوشه‌ای که Rvx.dll در آن است (پیش‌فرض: پوشه‌ی همین برنامه؛ در نصب سراسری ‎~/.local/share/Rovanix‎)</translation>
    </message>
    <message>
        <source>also write the status log to FILE (Windows-1256, CR LF)</source>
        <translation>گزارش وضعیت را در FILE هم بنویس (Windows-1256، CR LF)</translation>
    </message>
    <message>
        <source>write one CSV row per call attempt to FILE</source>
        <translation>برای هر تماس یک سطر CSV در FILE بنویس</translation>
    </message>
    <message>
        <source>show this text</source>
        <translation>نمایش همین متن</translation>
    </message>
    <message>
        <source>usage: rovanix-run (--number NUMBER | --group NAME | --all) [options]</source>
        <translation>روش استفاده: rovanix-run (--number NUMBER | --group NAME | --all) [options]</translation>
    </message>
    <message>
        <source>Calls one number, every member of one group or every member of every group with the program&apos;s database, messages and telephone line, without a display.</source>
        <translation>با یک شماره، همه‌ی اعضای یک گروه یا همه‌ی اعضای همه‌ی گروه‌ها تماس می‌گیرد، با بانک اطلاعات، پیام‌ها و خط تلفن برنامه و بدون نمایشگر.</translation>
    </message>
    <message>
        <source>The status log goes to standard output as it is written; messages go to standard error. Exit status: 0 the run finished, 1 the run was refused, 2 bad arguments, 3 stopped by a signal, 4 stopped because a dial failed.</source>
        <translation>گزارش وضعیت همان‌گاه که نوشته می‌شود به خروجی استاندارد و پیام‌ها به خروجی خطا می‌روند. وضعیت خروج: 0 اجرا تمام شد، 1 اجرا پذیرفته نشد، 2 آرگومان نادرست، 3 با سیگنال متوقف شد، 4 به سبب شماره‌گیری ناموفق متوقف شد.</translation>
    </message>
    <message>
        <source>over several lines, call a number again that already answered in this run (a group holding it twice); default: skip it</source>
        <translation>در تماس با چند خط، شماره‌ای را که در همین عملیات پاسخ داده است دوباره می‌گیرد (گروهی که آن را دو بار دارد)؛ پیش‌فرض: از آن می‌گذرد</translation>
    </message>
</context>
<context>
    <name>rvx::speech</name>
    <message>
        <source>the text is empty</source>
        <translation>متن خالی است</translation>
    </message>
    <message>
        <source>the text is too long for one message</source>
        <translation>متن برای یک پیام بیش از اندازه بلند است</translation>
    </message>
    <message>
        <source>the text holds no word and no number to speak</source>
        <translation>متن هیچ واژه یا عددی برای گفتن ندارد</translation>
    </message>
    <message>
        <source>the text gives no sound</source>
        <translation>از متن صدایی ساخته نمی‌شود</translation>
    </message>
    <message>
        <source>the chosen voice is not installed</source>
        <translation>صدای انتخاب‌شده نصب نیست</translation>
    </message>
    <message>
        <source>the speech engine (espeak-ng) or its data cannot be loaded</source>
        <translation>موتور گفتار (espeak-ng) یا داده‌های آن بار نشد</translation>
    </message>
    <message>
        <source>no file name given</source>
        <translation>نام فایلی داده نشده است</translation>
    </message>
    <message>
        <source>cannot read %1: %2</source>
        <translation>%1 خوانده نشد: %2</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>فایل معمولی نیست</translation>
    </message>
    <message>
        <source>%1 is too long for the text of one message</source>
        <translation>%1 برای متن یک پیام بیش از اندازه بلند است</translation>
    </message>
    <message>
        <source>%1 is not UTF-8 text</source>
        <translation>%1 متن UTF-8 نیست</translation>
    </message>
</context>
</TS>
