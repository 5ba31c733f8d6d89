#include "main_window.h"

#include "do_not_call_dialog.h"

#include "about_page.h"
#include "help_window.h"
#include "line_select_dialog.h"
#include "operations_page.h"
#include "precall_settings_dialog.h"
#include "splash_window.h"
#include "app/texts/texts.h"
#include "web_page_window.h"
#include "windows.h"

#include "app/campaign/component_settings.h"
#include "app/campaign/run_settings_file.h"
#include "app/contacts/persian_calendar.h"
#include "app/statuslog/log_lines.h"
#include "foundation/core/scheduler.h"
#include "foundation/core/ui_services.h"
#include "foundation/tapi/tapi.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace rvx::app {

namespace {

// The navigation tree: top nodes and their children, each with the fixed image index that
// chooses its action.
struct TreeNode {
    const char* caption;
    int imageIndex;
    bool top;
};
constexpr TreeNode kTree[] = {
    {"انجام عمليات", 3, true},
    {"انجام عمليات", 24, false},
    {"تنظيمات قبل از تماس", 14, false},
    {"راهنماي تعيين پيام", 11, false},
    {"اطلاعات گروه ها", 4, true},
    {"تعريف گروه ها", 19, false},
    {"ويرايش گروه ها", 0, false},
    {"بانک اطلاعات", 17, true},
    {"پشتيباني اطلاعات", 7, false},
    {"تنظيمات برنامه", 5, true},
    {"تغيير سخت افزار ", 26, false},
    {"تنظيمات امنيتي", 23, false},
    {"راهنماي برنامه", 18, true},
    {"در باره برنامه", 10, false},
    {"ورود به وب سايت گروه", 22, false},
    {texts::kGuideTitle, 12, false},
};
constexpr int kImageRole = Qt::UserRole;

QIcon treeIcon(int index) { return QIcon(QStringLiteral(":/images/tree/%1.png").arg(index)); }

void fillPage(QWidget* sheet, QWidget* content) {
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

}  // namespace

TForm1::TForm1(const QString& programDir, QWidget* parent)
    : QWidget(parent), ProgramDir(programDir), db(programDir + QString::fromUtf8(contacts::kDatabaseFileName)) {
    ui.setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(913, 615);
    operations = new OperationsPage(ui.TabSheet2);
    fillPage(ui.TabSheet2, operations);
    about = new AboutPage(ui.TabSheet8);
    fillPage(ui.TabSheet8, about);
    buildRecordPages();  // TabSheet3 to TabSheet6 and the group lists

    ui.bannerPicture->setPixmap(QPixmap(QStringLiteral(":/images/banner.png")));
    ui.homePicture->setPixmap(QPixmap(QStringLiteral(":/images/home.png")));
    for (auto* l : {ui.sa1, ui.sa2, ui.sa3}) l->setPixmap(QPixmap(QStringLiteral(":/images/indicator-off.png")));
    ui.imo->setPixmap(QPixmap(QStringLiteral(":/images/indicator-on.png")));
    ui.SpeedButton6->setIcon(QIcon(QStringLiteral(":/images/buttons/about.png")));
    buildTree();

    connect(ui.TreeView1, &QTreeWidget::itemClicked, this, [this] { TreeView1Click(); });
    connect(ui.SpeedButton6, &QToolButton::clicked, this, [this] { SpeedButton6Click(); });
    connect(ui.PageControl1, &QTabWidget::currentChanged, this, [this] { PageControl1Change(); });
    connect(about, &AboutPage::Memo2Enter, this, [this] { Memo2Enter(); });
    connect(about->ui.Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    connect(about->ui.Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    connect(about->ui.Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
    connect(operations->ui.SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(operations->ui.SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(operations->ui.SpeedButton31, &QToolButton::clicked, this, [this] { SpeedButton31Click(); });
    connect(operations->ui.DoNotCallButton, &QToolButton::clicked, this, [this] { DoNotCallButtonClick(); });
    connectRun();

    Timer4.SetInterval(45000);
    Timer4.OnTimer = [this] { Timer4Timer(); };
    Timer1.SetInterval(650);
    Timer1.OnTimer = [this] { Timer1Timer(); };

    applyComponentSettings();
    // The database connects when the window is created; an engine error is reported and the
    // program goes on without it.
    try {
        db.ADOConnection1.Open();
    } catch (...) {
        core::reportException(std::current_exception());
    }
    FormCreate();
    Timer4.SetEnabled(true);
}

TForm1::~TForm1() {
    // Components report nothing while they are destroyed; the log window goes first.
    KDPhone1.OnCallState = nullptr;
    KDPhone1.OnBeforeDisconnect = nullptr;
    KDPhone1.OnDigitDetected = nullptr;
    KDPhone1.OnLineState = nullptr;
    DOReroz1.OnSoundState = nullptr;
}

void TForm1::buildTree() {
    QTreeWidgetItem* parent = nullptr;
    for (const auto& n : kTree) {
        auto* item = n.top ? new QTreeWidgetItem(ui.TreeView1) : new QTreeWidgetItem(parent);
        item->setText(0, QString::fromUtf8(n.caption));
        item->setIcon(0, treeIcon(n.imageIndex));
        item->setData(0, kImageRole, n.imageIndex);
        if (n.top) parent = item;
    }
    ui.TreeView1->expandAll();
}

void TForm1::applyComponentSettings() { rvx::app::applyComponentSettings(KDPhone1, DOReroz1); }

void TForm1::FormCreate() {
    if (KDPhone1.LineActive(0, true) != 0) {
        core::ui().showMessage(texts::kModemActivationFailed);
        log(statuslog::lines::kModemActivationFailed);
    }
    // ProgramDir was given by the program's entry (the executable's folder).
    QFont f = font();
    f.setFamily(QStringLiteral("Tahoma"));
    setFont(f);
    run.resetToIdle();
    Timer4Timer();
}

void TForm1::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (shownOnce_) return;
    shownOnce_ = true;
    // The splash and password windows open from FormShow while this window is already on
    // the screen, so it runs after the show has been handled.
    core::Scheduler::instance().post([this] { FormShow(); });
}

void TForm1::FormShow() {
    ui.Panel1->move(ui.Panel1->x(), -9);
    passwordLoad();
    if (windows_) core::ui().execDialog(*windows_->Form8);
    if (!passwordCheck()) {
        close();
        return;
    }
    const QString first = ProgramDir + QString::fromUtf8(texts::kStartMessageFile);
    const QString main = ProgramDir + QString::fromUtf8(texts::kMainMessageFile);
    if (QFileInfo::exists(first)) operations->ui.Edit9->setText(first);
    if (QFileInfo::exists(main)) operations->ui.Edit8->setText(main);
    showConfigurationProblems();
}

void TForm1::showConfigurationProblems() {
    const auto& problems = tapi::configurationMessages();
    if (problems.empty()) return;
    std::string text = texts::kTelephonyConfigProblems;
    for (const auto& p : problems) text += "\n" + p;
    core::ui().showMessage(text);
}

void TForm1::closeEvent(QCloseEvent* e) {
    FormClose();
    e->accept();
}

void TForm1::FormClose() {
    Timer1.SetEnabled(false);
    operations->saveLogTo((ProgramDir + QString::fromUtf8(texts::kLastReportFile)).toStdString());
    saveCallReport();
}

void TForm1::log(const std::string& line) {
    operations->appendLog(line);
}

bool TForm1::runActive() const { return operations->runActive(); }

void TForm1::showPage(QWidget* page) {
    const QSignalBlocker block(ui.PageControl1);
    ui.PageControl1->setCurrentWidget(page);
}

void TForm1::TreeView1Click() {
    if (runActive()) {
        core::ui().showMessage(texts::kRunActive);
        return;
    }
    QTreeWidgetItem* node = ui.TreeView1->currentItem();
    if (!node) return;
    switch (node->data(0, kImageRole).toInt()) {
        case 24: showPage(ui.TabSheet2); break;
        case 14: SpeedButton31Click(); break;
        case 11: SpeedButton1Click(); break;
        case 19: showPage(ui.TabSheet3); break;
        case 0: showPage(ui.TabSheet4); break;
        case 7: showPage(ui.TabSheet5); break;
        case 26: SpeedButton2Click(); break;
        case 23: showPage(ui.TabSheet6); break;
        case 10: showPage(ui.TabSheet8); break;
        case 22: core::ui().execDialog(*windows_->Form5); break;
        case 12: openGuide(); break;
        default: break;  // top nodes only lead to their children
    }
    settleTree();
    PageControl1Change();
}

// A dialog opened from the tree ran while the tree still held the mouse over the node: the
// tree never saw it leave, and what it painted of that row under the dialog (beyond the
// node's text, where a later selection does not repaint) stays as it was. The tree is
// told the mouse left and painted whole again.
void TForm1::settleTree() {
    QWidget* viewport = ui.TreeView1->viewport();
    QEvent left(QEvent::Leave);
    QCoreApplication::sendEvent(viewport, &left);
    viewport->update();
}

void TForm1::SpeedButton6Click() {
    if (runActive()) return;
    showPage(ui.TabSheet8);
    PageControl1Change();
}

void TForm1::PageControl1Change() {
    resetMessageButtons();
    db.ADOTable1.Close();
    db.ADOTable4.Close();
    db.ADOQuery1.Close();
    try {
        if (db.ADOConnection1.Connected()) db.ADOQuery1.Open();
    } catch (...) {
        core::reportException(std::current_exception());
    }
    refreshGroupLists();
    if (ui.PageControl1->currentWidget() == ui.TabSheet3) resetEntryPage();
    if (ui.PageControl1->currentWidget() == ui.TabSheet8) {
        about->startAnimation();
    } else {
        about->stopAnimation();
    }
}

void TForm1::Timer4Timer() {
    const auto t = contacts::PersianToday(QDateTime::currentDateTime(), QLocale());
    ui.e1->setText(t.e1);
    ui.e2->setText(t.e2);
    ui.e3->setText(t.e3);
    ui.saat->setText(t.saat);
    ui.labol->setText(t.labol);
}

void TForm1::Timer1Timer() {
    const int x = ui.imo->x();
    const int next = x == kIndicatorSteps[0] ? kIndicatorSteps[1]
                     : x == kIndicatorSteps[1] ? kIndicatorSteps[2]
                                               : kIndicatorSteps[0];
    ui.imo->move(next, ui.imo->y());
}

void TForm1::Memo2Enter() { ui.Button4->setFocus(); }

void TForm1::SpeedButton1Click() { core::ui().execDialog(*windows_->Form9); }

void TForm1::SpeedButton2Click() {
    if (KDPhone1.NumberOfLines() == 0) {
        core::ui().showMessage(texts::kNoLineDevices);
        return;
    }
    endMultiLineRun();
    windows_->Form2->Phone = &KDPhone1;
    windows_->Form2->RunLines = &RunLines;
    windows_->Form2->Fill();
    core::ui().execDialog(*windows_->Form2);
}

// The run policy's controls show the settings file as it is now and write back what was
// changed; the next start reads it.
void TForm1::SpeedButton31Click() {
    TForm6& settings = *windows_->Form6;
    settings.loadPolicy(runSettingsPath());
    core::ui().execDialog(settings);
    settings.savePolicy();
}

// The list may be changed while a run goes on: each number is looked up just before its dial.
void TForm1::DoNotCallButtonClick() {
    if (!db.ADOConnection1.Connected()) {
        core::ui().showMessage(texts::kOperationFailed);
        return;
    }
    DoNotCallDialog dialog(db.ADOConnection1, this);
    core::ui().execDialog(dialog);
}

}  // namespace rvx::app
