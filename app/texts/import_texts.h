// Every text the import and export show or write for the operator (UTF-8, exactly as they
// stand): the readers, the cleaner and the writer, the import dialog and the export buttons
// of the group pages, and rovanix-import use the same words. Header only, like texts.h.
#pragma once

namespace rvx::app::texts {

// A file that cannot be read: "<kReadFailed> <file>\n<reason>".
inline constexpr const char* kReadFailed = "خواندن فايل انجام نشد:";
inline constexpr const char* kFileMissing = "فايل وجود ندارد يا قابل خواندن نمي باشد";
inline constexpr const char* kFileEmpty = "فايل خالي است";
inline constexpr const char* kNotATable = "فايل از نوع متن جدا شده با کاما ، XLSX يا ODS نمي باشد";
inline constexpr const char* kDamagedArchive = "فايل فشرده آسيب ديده است";
inline constexpr const char* kDamagedContent = "محتواي فايل آسيب ديده است";
inline constexpr const char* kNoSuchSheet = "برگه مورد نظر در فايل وجود ندارد";
inline constexpr const char* kWrongEncoding = "فايل با نويسه گذاري انتخاب شده خوانا نمي باشد";
// The program's own database (or its journal or lock file) chosen as a file to read or write.
inline constexpr const char* kDatabaseFileChosen = "اين فايل بانک اطلاعات برنامه است ، فايل ديگري انتخاب کنيد";
inline constexpr const char* kOpenQuote = "علامت نقل قول بسته نشده است ، سطر";
inline constexpr const char* kNotARegularFile = "فايل معمولي نمي باشد";
// A file beyond one of the readers' limits: the limit follows in the text.
inline constexpr const char* kLimitFile = "اندازه فايل بيش از حد مجاز است ( %1 بايت )";
inline constexpr const char* kLimitPart = "بخش %1 از فايل پس از باز شدن بيش از حد مجاز است ( %2 بايت )";
inline constexpr const char* kLimitItem = "يک عنصر در بخش %1 از فايل بيش از حد مجاز است ( %2 بايت )";
inline constexpr const char* kLimitDepth = "عناصر تو در توي بخش %1 از فايل بيش از حد مجاز است ( %2 سطح )";
inline constexpr const char* kLimitCell = "متن يک خانه بيش از حد مجاز است ( %1 نويسه )";
inline constexpr const char* kLimitCellAtRow = "متن يک خانه بيش از حد مجاز است ( %1 نويسه ) ، سطر %2";
inline constexpr const char* kLimitFields = "تعداد ستونها بيش از حد مجاز است ( %1 ستون ) ، سطر %2";
inline constexpr const char* kLimitRows = "تعداد سطرها بيش از حد مجاز است ( %1 سطر )";
inline constexpr const char* kLimitMerges = "تعداد خانه هاي ادغام شده بيش از حد مجاز است ( %1 )";

// Why a row is not taken.
inline constexpr const char* kRowWithoutNumber = "شماره تلفن ندارد";
inline constexpr const char* kLetters = "شماره تلفن داراي حروف است";
inline constexpr const char* kTooLong = "بيش از اندازه ستون است:";       // + the column's caption
inline constexpr const char* kBadDate = "تاريخ نادرست است:";            // + the column's caption
inline constexpr const char* kDuplicateInFile = "شماره تکراري در فايل";
inline constexpr const char* kDuplicateInGroup = "شماره از قبل در گروه موجود است";
inline constexpr const char* kBadBytes = "بايت نامعتبر در نويسه گذاري فايل:";  // + the column's caption

// The captions of the saved list of refused rows (CSV).
inline constexpr const char* kProblemListCaptions = "سطر,مقدار,علت";

// Writing and export. A new group follows the rules of the group page, with its words
// (kEnterNewGroupName, kGroupNameExists in texts.h).
inline constexpr const char* kNoSuchGroup = "گروه مورد نظر وجود ندارد";
inline constexpr const char* kImportCancelled = "ورود اطلاعات لغو گرديد و گروه بدون تغيير باقي ماند";
inline constexpr const char* kImportFailed = "ورود اطلاعات انجام نشد و گروه بدون تغيير باقي ماند:";
inline constexpr const char* kWriteFailed = "ذخيره فايل انجام نشد:";
// The sheet of an XLSX export is made in the temporary folder first: "<prefix> <folder>\n<reason>".
inline constexpr const char* kTemporaryFolderFailed =
    "پوشه موقت سيستم پر است يا در آن نمي توان نوشت. فضاي آن را آزاد کنيد يا با متغير TMPDIR پوشه موقت ديگري "
    "تعيين کنيد و دوباره سعي کنيد:";

// The import dialog and the export buttons of the group pages.
inline constexpr const char* kImportSteps[4] = {
    "مرحله 1 از 4 : انتخاب فايل",
    "مرحله 2 از 4 : تعيين ستونها",
    "مرحله 3 از 4 : بررسي سطرها",
    "مرحله 4 از 4 : ورود اطلاعات به گروه",
};
inline constexpr const char* kImportFileFilter = "Spreadsheets and text files|*.csv;*.txt;*.tsv;*.xlsx;*.ods|All files|*";
inline constexpr const char* kImportChooseFile = "ابتدا فايل مورد نظر را انتخاب نماييد";
inline constexpr const char* kImportChoosePhone = "ستون شماره تلفن را انتخاب نماييد";
inline constexpr const char* kImportNoColumn = "ندارد";
inline constexpr const char* kImportColumn = "ستون %1";                      // the column's number
inline constexpr const char* kImportRestoreZero = "صفر ابتداي شماره ها برگردانده شود ( %1 سطر )";
inline constexpr const char* kImportCounts = "قابل ورود : %1      رد شده : %2      تکراري : %3";
inline constexpr const char* kImportDone = "ورود اطلاعات انجام گرديد";
inline constexpr const char* kImportEncoding = "نويسه گذاري فايل : %1";  // the encoding's name
inline constexpr const char* kImportHiddenSheet = "%1 ( پنهان )";      // a hidden sheet's name
inline constexpr const char* kProblemsFilter = "CSV|*.csv";
inline constexpr const char* kProblemsFileName = "rejected rows.csv";
inline constexpr const char* kExportFilter = "CSV|*.csv|Excel|*.xlsx";
inline constexpr const char* kExportDone = "اعضاي گروه در فايل ذخيره گرديد";

}  // namespace rvx::app::texts
