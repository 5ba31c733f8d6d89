// Every text the import and export show or write for the operator (UTF-8), in one place:
// the window's dialog and rovanix-import use the same words.
#pragma once

namespace rvx::import::texts {

// A file that cannot be read: "<kReadFailed> <file>\n<reason>".
inline constexpr const char* kReadFailed = "خواندن فايل انجام نشد:";
inline constexpr const char* kFileMissing = "فايل وجود ندارد يا قابل خواندن نمي باشد";
inline constexpr const char* kFileEmpty = "فايل خالي است";
inline constexpr const char* kNotATable = "فايل از نوع متن جدا شده با کاما ، XLSX يا ODS نمي باشد";
inline constexpr const char* kDamagedArchive = "فايل فشرده آسيب ديده است";
inline constexpr const char* kDamagedContent = "محتواي فايل آسيب ديده است";
inline constexpr const char* kNoSuchSheet = "برگه مورد نظر در فايل وجود ندارد";
inline constexpr const char* kWrongEncoding = "فايل با نويسه گذاري انتخاب شده خوانا نمي باشد";
inline constexpr const char* kOpenQuote = "علامت نقل قول بسته نشده است ، سطر";

// Why a row is not taken.
inline constexpr const char* kNoNumber = "شماره تلفن ندارد";
inline constexpr const char* kLetters = "شماره تلفن داراي حروف است";
inline constexpr const char* kTooLong = "بيش از اندازه ستون است:";       // + the column's caption
inline constexpr const char* kBadDate = "تاريخ نادرست است:";            // + the column's caption
inline constexpr const char* kDuplicateInFile = "شماره تکراري در فايل";
inline constexpr const char* kDuplicateInGroup = "شماره از قبل در گروه موجود است";

// Writing and export. A new group follows the rules of the group page, with its words.
inline constexpr const char* kEnterNewGroupName = "ابتدا نام گروه جديد را وارد نماييد";
inline constexpr const char* kGroupNameExists = "نام وارد شده از قبل موجود مي باشد";
inline constexpr const char* kNoSuchGroup = "گروه مورد نظر وجود ندارد";
inline constexpr const char* kImportCancelled = "ورود اطلاعات لغو گرديد و گروه بدون تغيير باقي ماند";
inline constexpr const char* kImportFailed = "ورود اطلاعات انجام نشد و گروه بدون تغيير باقي ماند:";
inline constexpr const char* kWriteFailed = "ذخيره فايل انجام نشد:";

}  // namespace rvx::import::texts
