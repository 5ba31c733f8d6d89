// Takes a picture of every page and dialog of the main program into the folder given as
// the first argument. Runs the real windows on a temporary program folder (a copy of the
// delivered database) and the demo line; boxes and modal windows never block.
#include "app/forms/about_page.h"
#include "app/forms/backup_progress_window.h"
#include "app/forms/do_not_call_dialog.h"
#include "app/forms/help_window.h"
#include "app/forms/import_dialog.h"
#include "app/forms/member_dates_dialog.h"
#include "app/forms/password_dialog.h"
#include "app/forms/precall_settings_dialog.h"
#include "app/forms/splash_window.h"
#include "app/forms/text_message_dialog.h"
#include "app/forms/web_page_window.h"
#include "app/forms/line_select_dialog.h"
#include "app/forms/main_window.h"
#include "app/forms/operations_page.h"
#include "app/forms/record_pages.h"
#include "app/forms/windows.h"
#include "app/statuslog/log_lines.h"
#include "app/texts/texts.h"
#include "app/ui/qt_ui_services.h"
#include "app/contacts/database.h"
#include "app/contacts/do_not_call.h"
#include "app/ui/startup.h"

#include "foundation/core/scheduler.h"
#include "foundation/core/ui_services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstdio>
#include <cstdlib>

namespace {

class QuietUi final : public rvx::core::UiServices {
public:
    void showMessage(const std::string& text) override { std::fprintf(stderr, "message: %s\n", text.c_str()); }
    void showException(const std::string& text) override { std::fprintf(stderr, "exception: %s\n", text.c_str()); }
    // With `briefDialogs` a modal window really runs, for 600 ms, then is cancelled.
    int execDialog(QDialog& d) override {
        if (!briefDialogs) return 0;
        QTimer::singleShot(600, &d, [&d] { d.reject(); });
        return d.exec();
    }
    bool briefDialogs = false;
};

void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        rvx::core::Scheduler::instance().processPending();
    }
}

bool savePicture(const QPixmap& picture, const QString& folder, const char* name) {
    const QString path = folder + "/" + name + ".png";
    const bool ok = picture.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

bool save(QWidget& w, const QString& folder, const char* name) {
    settle(150);
    return savePicture(w.grab(), folder, name);
}

// What the screen shows (not a fresh painting of the window): pixels a window left
// unpainted show here.
bool saveScreen(const QRect& area, const QString& folder, const char* name) {
    settle(300);
    QScreen* screen = QGuiApplication::primaryScreen();
    return savePicture(screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()), folder, name);
}

QTreeWidgetItem* treeNode(QTreeWidget* tree, int imageIndex) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toInt() == imageIndex && (*it)->parent()) return *it;
    return nullptr;
}

// Clicks a node as the operator does: the pointer moves onto it, then presses and lets go.
void clickNode(QTreeWidget* tree, QTreeWidgetItem* node) {
    const QPoint at = tree->visualItemRect(node).center();
    QTest::mouseMove(tree->viewport(), at);
    settle(200);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
}

constexpr const char* kDemoGroup = "مشتريان";

// A group of six members whose numbers the demo line answers in different ways.
void addDemoGroup(const QString& database) {
    rvx::contacts::ContactsData d(database);
    d.ADOConnection1.Open();
    d.ADOTable2.Open();
    d.ADOTable2.Insert();
    d.ADOTable2.FieldByName("code").setAsInteger(1);
    d.ADOTable2.FieldByName("gname").setAsString(QString::fromUtf8(kDemoGroup));
    d.ADOTable2.FieldByName("gcode").setAsString("1");
    d.ADOTable2.Post();
    d.ADOQuery2.CreateMemberTable("1");
    d.ADOTable4.setTableName("1");
    d.ADOTable4.Open();
    int id = 1;
    for (const char* number : {"09121110010", "09121110021", "09121110038", "09121110046", "09121110050", "09121110061"}) {
        d.ADOTable4.Insert();
        d.ADOTable4.FieldByName("id").setAsInteger(id++);
        d.ADOTable4.FieldByName("num").setAsString(QString::fromLatin1(number));
        d.ADOTable4.Post();
    }
    d.ADOConnection1.Close();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    if (!std::getenv("FONTCONFIG_FILE")) setenv("FONTCONFIG_FILE", RVX_FONTS_CONF, 1);
    QApplication app(argc, argv);
    rvx::app::setUpApplication();
    QuietUi ui;
    rvx::core::setUiServices(&ui);

    const QString out = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir dir;
    if (!dir.isValid() || !QFile::copy(QStringLiteral(RVX_DELIVERED_DATABASE), dir.filePath("Rvx.dll"))) return 1;
    QFile::setPermissions(dir.filePath("Rvx.dll"), QFile::ReadOwner | QFile::WriteOwner);
    // The demo messages, for the picture of a run in progress.
    bool messages = true;
    for (const char* name : {"First.wav", "Orginal.wav"}) {
        messages = QFile::copy(QStringLiteral(RVX_DEMO_MESSAGES "/") + name, dir.filePath(name)) && messages;
    }

    // The demo line with three channels, and a group to call over them.
    {
        QFile ini(dir.filePath("telephony.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write("[line1]\ntype = sim\nname = Rovanix demo line\nchannels = 3\n");
    }
    setenv("RVX_TELEPHONY_CONFIG", qPrintable(dir.filePath("telephony.ini")), 1);
    addDemoGroup(dir.filePath("Rvx.dll"));

    bool ok = true;
    {
        rvx::app::Windows w(dir.path() + "/");
        auto& f = *w.Form1;
        f.show();
        settle(300);

        namespace L = rvx::statuslog::lines;
        for (const std::string& line :
             {L::runHeader("1405/09/25", "10:30"), std::string(L::kSeparator), std::string(L::kOneNumberRun),
              std::string(L::kSeparator), L::numberLine("09120000001"), std::string(L::kDialling),
              std::string(L::kAwaitingAnswer), std::string(L::kMessageRequested), std::string(L::kPlaybackBegan),
              std::string(L::kPlaybackEnded), std::string(L::kDisconnected), std::string(L::kSeparator),
              std::string(L::kRunFinished)}) {
            f.log(line);
        }

        struct Page {
            QWidget* sheet;
            const char* name;
        };
        const Page pages[] = {
            {f.ui.TabSheet1, "main-home"},       {f.ui.TabSheet2, "main-operations"},
            {f.ui.TabSheet3, "main-new-group"},  {f.ui.TabSheet4, "main-edit-groups"},
            {f.ui.TabSheet5, "main-backup"},     {f.ui.TabSheet6, "main-security"},
            {f.ui.TabSheet8, "main-about"},
        };
        for (const auto& p : pages) {
            f.showPage(p.sheet);
            f.PageControl1Change();
            if (p.sheet == f.ui.TabSheet8) {
                // Type the whole text at once and stop the pulse half way.
                while (f.about->Timer10.Enabled()) f.about->Timer10Timer();
                for (int i = 0; i < 25; ++i) f.about->Timer8Timer();
                f.about->stopAnimation();
            }
            if (p.sheet == f.ui.TabSheet2) {
                f.ui.imo->show();
                f.operations->ui.GroupBox5->setVisible(true);
                f.operations->ui.CheckBox1->setChecked(true);
            }
            ok = save(f, out, p.name) && ok;
        }

        // Both group pages once the demo group is chosen: its caption, the member count and
        // the import and export buttons all readable.
        auto chooseDemoGroup = [&](QWidget* sheet, QComboBox* groups, QAbstractButton* choose, const char* name) {
            f.showPage(sheet);
            f.PageControl1Change();
            groups->setCurrentIndex(groups->findText(QString::fromUtf8(kDemoGroup)));
            choose->click();
            settle(100);
            ok = save(f, out, name) && ok;
        };
        chooseDemoGroup(f.ui.TabSheet3, f.groupDefinition->ui.DBLookupComboBox3, f.groupDefinition->ui.BitBtn1,
                        "main-new-group-chosen");
        chooseDemoGroup(f.ui.TabSheet4, f.groupEditing->ui.DBLookupComboBox2, f.groupEditing->ui.BitBtn5,
                        "main-edit-groups-chosen");

        if (messages) {
            // A one-number run on the demo line, caught while the start message plays.
            f.showPage(f.ui.TabSheet2);
            f.PageControl1Change();
            f.operations->ui.SpeedButton3->click();
            f.operations->ui.CheckBox1->setChecked(false);
            f.operations->ui.RadioButton1->setChecked(true);
            f.operations->ui.shomare->setText(QStringLiteral("5551231"));
            f.operations->ui.BitBtn6->click();
            settle(7000);
            ok = save(f, out, "main-operations-run") && ok;
            f.operations->ui.BitBtn7->click();
            settle(3500);

            // A group called over the three channels, caught while every line is busy.
            f.operations->ui.SpeedButton3->click();
            f.RunLines = {0, 1, 2};
            f.operations->ui.RadioButton2->setChecked(true);
            f.operations->ui.DBLookupComboBox1->setCurrentIndex(
                f.operations->ui.DBLookupComboBox1->findText(QString::fromUtf8(kDemoGroup)));
            f.operations->ui.BitBtn6->click();
            settle(9000);
            ok = save(f, out, "main-operations-lines") && ok;
            f.operations->ui.BitBtn7->click();
            settle(3500);
            f.RunLines = {0, 2};
        }

        w.Form2->Phone = &f.KDPhone1;
        w.Form2->RunLines = &f.RunLines;
        w.Form2->Fill();
        struct Dialog {
            QDialog* window;
            const char* name;
        };
        const Dialog dialogs[] = {
            {w.Form2.get(), "dialog-line-selection"}, {w.Form6.get(), "dialog-precall-settings"},
            {w.Form8.get(), "dialog-splash"},         {w.Form3.get(), "dialog-member-dates"},
            {w.Form4.get(), "dialog-password"},       {w.Form7.get(), "dialog-backup-progress"},
            {w.Form5.get(), "dialog-web-page"},       {w.Form9.get(), "dialog-help"},
        };
        for (const auto& d : dialogs) {
            d.window->show();
            ok = save(*d.window, out, d.name) && ok;
            d.window->hide();
        }

        // The import dialog at each of its steps, on a small file with a bad row and a
        // number that lost its zero.
        {
            QFile csv(dir.filePath("members.csv"));
            if (csv.open(QIODevice::WriteOnly)) {
                csv.write(QStringLiteral("نام,نام خانوادگي,شماره تلفن,تاريخ تولد,آخرين قسط\r\n"
                                         "علي,رضايي,۰۹۱۲ ۱۲۳ ۴۵۶۷,1370/01/02,1404/12/29\r\n"
                                         "مريم,احمدي,9127654321,2001-03-21,\r\n"
                                         "رضا,کريمي,0912 abc,,\r\n"
                                         "زهرا,محمدي,021-8877-6655,1403/07/31,\r\n")
                              .toUtf8());
                csv.close();
            }
            rvx::app::ImportDialog importDialog(f.db, QString(), &f);
            importDialog.ui.FileEdit->setText(dir.filePath("members.csv"));
            importDialog.show();
            settle(100);
            ok = save(importDialog, out, "dialog-import-1-file") && ok;
            const char* const steps[] = {"dialog-import-2-columns", "dialog-import-3-check", "dialog-import-4-group"};
            for (const char* name : steps) {
                importDialog.NextButtonClick();
                settle(100);
                ok = save(importDialog, out, name) && ok;
            }
            importDialog.hide();
        }

        {
            // The message from typed text, with a sentence mixing digits and a Latin name.
            rvx::app::TextMessageDialog speak(dir.filePath("First.wav"), &f);
            speak.ui.textBox->setPlainText(QStringLiteral(
                "با سلام ، جلسه ماهانه گروه روز پنج شنبه ۲۵ آذر ساعت ۱۰ صبح در سالن Arman Hall برگزار مي شود.\n"
                "براي شنيدن توضيحات بيشتر عدد ۱ را فشار دهيد."));
            speak.show();
            ok = save(speak, out, "dialog-text-message") && ok;
        }

        {
            // The do-not-call list with a number of each kind, listed after the runs above.
            rvx::contacts::DoNotCallList list(f.db.ADOConnection1);
            const QDateTime when(QDate(2026, 12, 14), QTime(9, 30));
            list.Add(QStringLiteral("09121234567"), rvx::contacts::DoNotCallReason::ByHand, when);
            list.Add(QStringLiteral("02188776655"), rvx::contacts::DoNotCallReason::ByKey, when.addDays(1));
            list.Add(QStringLiteral("09350001122"), rvx::contacts::DoNotCallReason::Imported, when.addDays(2));
            rvx::app::DoNotCallDialog doNotCall(f.db.ADOConnection1, &f);
            doNotCall.ui.numberBox->setText(QStringLiteral("0912 765 4321"));
            doNotCall.show();
            settle(100);
            ok = save(doNotCall, out, "dialog-do-not-call") && ok;
            doNotCall.hide();
        }

        // The folder chooser of backup and restore: Qt's own, in Persian, its paths left to right.
        {
            QFileDialog chooser(nullptr, QString::fromUtf8(rvx::app::texts::kChooseBackupFolder), QDir::homePath());
            chooser.setFileMode(QFileDialog::Directory);
            chooser.setOption(QFileDialog::ShowDirsOnly);
            rvx::app::preparePathChooser(chooser);
            chooser.show();
            ok = save(chooser, out, "dialog-folder-chooser") && ok;
            chooser.hide();
        }
        // The file chooser of the messages, in the program's folder: the date column whole.
        {
            QFileDialog chooser(nullptr, QString(), dir.path(), rvx::app::qtFileFilter(rvx::app::texts::kWaveFilter));
            chooser.setFileMode(QFileDialog::ExistingFile);
            rvx::app::preparePathChooser(chooser);
            chooser.show();
            settle(300);
            ok = save(chooser, out, "dialog-file-chooser") && ok;
            chooser.hide();
        }

        // The whole screen at start-up: the splash window in the middle of the desktop.
        const QRect desktop = QGuiApplication::primaryScreen()->geometry();
        w.Form8->show();
        ok = saveScreen(desktop, out, "startup-splash") && ok;
        w.Form8->hide();

        // The tree after a dialog opened from it has closed and another node was chosen:
        // only the chosen row is highlighted.
        f.showPage(f.ui.TabSheet1);
        f.PageControl1Change();
        ui.briefDialogs = true;
        QTreeWidget* tree = f.ui.TreeView1;
        if (QTreeWidgetItem* settings = treeNode(tree, 14)) clickNode(tree, settings);
        settle(900);
        ui.briefDialogs = false;
        if (QTreeWidgetItem* backup = treeNode(tree, 7)) clickNode(tree, backup);
        ok = saveScreen(f.frameGeometry(), out, "main-tree-after-dialog") && ok;
        f.close();
    }
    rvx::core::setUiServices(nullptr);
    return ok ? 0 : 1;
}
