// Takes a picture of every page and dialog of the main program into the folder given as
// the first argument. Runs the real windows on a temporary program folder (a copy of the
// delivered database) and the demo line; boxes and modal windows never block.
#include "app/forms/about_page.h"
#include "app/forms/backup_progress_window.h"
#include "app/forms/help_window.h"
#include "app/forms/member_dates_dialog.h"
#include "app/forms/password_dialog.h"
#include "app/forms/precall_settings_dialog.h"
#include "app/forms/splash_window.h"
#include "app/forms/text_message_dialog.h"
#include "app/forms/web_page_window.h"
#include "app/forms/line_select_dialog.h"
#include "app/forms/main_window.h"
#include "app/forms/operations_page.h"
#include "app/forms/windows.h"
#include "app/statuslog/log_lines.h"
#include "app/texts/texts.h"
#include "app/ui/qt_ui_services.h"
#include "app/ui/startup.h"

#include "foundation/core/scheduler.h"
#include "foundation/core/ui_services.h"

#include <QApplication>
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
            settle(300);
        }

        w.Form2->Phone = &f.KDPhone1;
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
        {
            // The message from typed text, with a sentence mixing digits and a Latin name.
            rvx::app::TextMessageDialog speak(dir.filePath("First.wav"), &f);
            speak.ui.textBox->setPlainText(QStringLiteral(
                "با سلام ، جلسه ماهانه گروه روز پنج شنبه ۲۵ آذر ساعت ۱۰ صبح در سالن Arman Hall برگزار مي شود.\n"
                "براي شنيدن توضيحات بيشتر عدد ۱ را فشار دهيد."));
            speak.show();
            ok = save(speak, out, "dialog-text-message") && ok;
        }

        // The folder chooser of backup and restore: Qt's own, in Persian, its paths left to right.
        {
            QFileDialog chooser(nullptr, QString::fromUtf8(rvx::app::texts::kChooseBackupFolder), QDir::homePath());
            chooser.setFileMode(QFileDialog::Directory);
            chooser.setOption(QFileDialog::ShowDirsOnly);
            rvx::app::preparePathChooser(chooser);
            chooser.resize(640, 420);
            chooser.show();
            ok = save(chooser, out, "dialog-folder-chooser") && ok;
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
