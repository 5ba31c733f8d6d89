// Every text the setup program shows, in one place. Persian texts are used exactly as
// they stand, blanks included.
#pragma once

#include <QString>

namespace rvx::install::text {

inline const QString kWizardCaption = QStringLiteral("Radavi Veror");
inline const QString kProblemCaption = QStringLiteral("Problem");
inline const QString kOk = QStringLiteral("OK");

inline const QString kCopyingLabel1 =
    QStringLiteral("setup is copy installation file in your system and register that");
inline const QString kCopyingLabel2 = QStringLiteral("start");
inline const QString kScanningLabel1 = QStringLiteral("setup is scaning your hardware");
inline const QString kScanningLabel2 = QStringLiteral("please wait a few second ...");

inline const QString kBrowseTitle =
    QStringLiteral("لطفا مسير مورد نظر جهت نصب نرم افزار را انتخاب نماييد");
inline const QString kChooseAnotherFolder = QStringLiteral("لطفا مسير ديگري را انتخاب کنيد");
inline const QString kCannotInstallHere = QStringLiteral(
    "امکان نصب  در مسیر انتخاب شده وجود ندارد , لطفا مسیر دیگری را انتخاب نمایید");
inline const QString kNoSfiles = QStringLiteral("موجود نمی باشد   Sfiles   پوشه");
// kNoSfiles is written in the order its words stand from left to right; laid out right to
// left, as every box of the setup is, it would read backwards. Embedded left to right, it
// reads "پوشه Sfiles موجود نمی باشد" from the right.
inline const QString kNoSfilesShown = QChar(0x202A) + kNoSfiles + QChar(0x202C);

// A sub-folder of the installation that cannot be made stops the copy; %1 is the folder,
// %2 the system's reason.
inline const QString kCannotCreateFolder = QStringLiteral("Cannot create the folder %1: %2");
// Files that could not be installed (a full disk, a name taken twice); %1 lists them, one
// "path: reason" a line.
inline const QString kFilesNotInstalled = QStringLiteral("این پرونده ها نصب نشدند:\n%1");
// The main program is not in the installation folder: no shortcuts, no finish page.
inline const QString kProgramNotInstalled =
    QStringLiteral("برنامه Rovanix نصب نشد. میانبری ساخته نشد و برنامه نصب پایان می یابد.");
// Symbolic links whose target lies outside the distribution are not installed; %1 lists them.
inline const QString kLinksSkipped =
    QStringLiteral("These symbolic links point outside the Sfiles folder and were not installed:\n%1");

// Buttons (picture buttons: their captions are part of the artwork's sense).
inline const QString kNext = QStringLiteral("بعدی");
inline const QString kCancel = QStringLiteral("انصراف");
inline const QString kFinish = QStringLiteral("پایان");
inline const QString kBrowse = QStringLiteral("انتخاب مسیر");

// The pictures' texts.
inline const QString kProblemHeading = QStringLiteral("مشکل در نصب");
inline const QString kProduct = QStringLiteral("Rovanix");
inline const QString kProductTagline = QStringLiteral("پیام گروهی تلفنی خودکار");
inline const QString kWelcome = QStringLiteral(
    "به برنامه نصب Rovanix خوش آمدید. این برنامه Rovanix را روی رایانه شما نصب می کند.");
inline const QString kTerms = QStringLiteral(
    "کاربر گرامی، این نرم افزار با حق نشر محافظت می شود. نسخه برداری و فروش آن بدون اجازه "
    "سازنده مجاز نیست. با نصب نرم افزار، شرایط استفاده از آن را می پذیرید.");
inline const QString kAccept = QStringLiteral("شرایط استفاده را خواندم و می پذیرم");
inline const QString kFolderPrompt = QStringLiteral(
    "لطفا پوشه نصب را انتخاب کنید. بهتر است پوشه ای بیرون از پوشه های سیستم باشد. "
    "پوشه Rovanix درون پوشه انتخاب شده ساخته می شود.");
inline const QString kWait = QStringLiteral(
    "لطفا چند لحظه صبر کنید و تا پایان نصب از برنامه های دیگر استفاده نکنید.");
inline const QString kDoneHeading = QStringLiteral("پایان نصب");
inline const QString kDone = QStringLiteral("نصب Rovanix به پایان رسید.");
inline const QString kContact = QStringLiteral("پشتیبانی: support@rovanix.example");
inline const QString kRestart = QStringLiteral("رایانه اکنون دوباره راه اندازی شود");
inline const QString kProblem = QStringLiteral(
    "نصب با مشکل روبرو شد. شاید برنامه نصب از جای دیگری، مانند اجرای خودکار لوح فشرده، "
    "اجرا شده است؛ یا برنامه هنوز از بسته فشرده بیرون آورده نشده است. لطفا همه پرونده ها را "
    "در یک پوشه بیرون آورید و برنامه نصب را از همان پوشه اجرا کنید.");

}  // namespace rvx::install::text
