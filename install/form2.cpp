/*
 * TForm2 runs the wizard's pages. Welcome, terms, folder, copying and finish are reached through
 * showPage from each page's next button. BitBtn6Click checks the setup folder, copies Sfiles with
 * a TreeCopier that reports to this form through pump, setGauge and showPath, and reports any
 * failures. It then starts Timer1, whose single timeout writes the shortcuts and shows the finish
 * page. Timer3 moves a mark across the four dots the whole time. Every stopping path calls
 * program_.end(), and hasEnded is checked after each step that can let the user close the wizard.
 */
#include "form2.h"

#include "artwork.h"
#include "desktop_entry.h"
#include "install_folder.h"
#include "setup_program.h"
#include "setup_texts.h"
#include "ui_form2.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

namespace rvx::install {

namespace {

// There are four marks, which move every 500 ms, and the shortcuts are written 2 s after copying
// ends.
constexpr int kMarks = 4;
constexpr int kMarkIntervalMs = 500;
constexpr int kScanDelayMs = 2000;

// If this marker file is missing from the setup folder, the problem screen is shown instead of
// installing.
const QString kMarkerFile = QStringLiteral("bmin.cnt");
const QString kSourceFolder = QStringLiteral("Sfiles/");

}  // namespace

TForm2::TForm2(SetupProgram& program)
    : QWidget(nullptr), program_(program), ui_(std::make_unique<Ui::TForm2>()) {
    ui_->setupUi(this);
    // Fixed border, a title without a close button, above the backdrop.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint |
                   Qt::WindowStaysOnTopHint);
    setWindowTitle(text::kWizardCaption);
    paintPictures();

    const auto next = artwork::buttonIcon(artwork::Button::Next);
    const auto cancel = artwork::buttonIcon(artwork::Button::Cancel);
    // These are the next buttons of the welcome, terms and folder pages.
    for (QPushButton* button : {ui_->BitBtn1, ui_->BitBtn3, ui_->BitBtn6}) {
        button->setText(text::kNext);
        button->setIcon(next);
    }
    // All three cancel buttons end the program.
    for (QPushButton* button : {ui_->BitBtn2, ui_->BitBtn4, ui_->BitBtn7}) {
        button->setText(text::kCancel);
        button->setIcon(cancel);
        connect(button, &QPushButton::clicked, this, &TForm2::CancelClick);
    }
    ui_->BitBtn5->setText(text::kBrowse);
    ui_->BitBtn5->setIcon(artwork::buttonIcon(artwork::Button::Browse));
    ui_->BitBtn8->setText(text::kFinish);
    ui_->BitBtn8->setIcon(artwork::buttonIcon(artwork::Button::Finish));
    // The terms page's next button stays disabled until CheckBox1 is checked; CheckBox1Click keeps
    // the two in step.
    ui_->BitBtn1->setEnabled(false);
    ui_->Label1->setText(text::kCopyingLabel1);
    ui_->Label2->setText(text::kCopyingLabel2);

    connect(ui_->BitBtn3, &QPushButton::clicked, this, &TForm2::BitBtn3Click);
    connect(ui_->CheckBox1, &QCheckBox::toggled, this, &TForm2::CheckBox1Click);
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &TForm2::BitBtn1Click);
    connect(ui_->BitBtn5, &QPushButton::clicked, this, &TForm2::BitBtn5Click);
    connect(ui_->BitBtn6, &QPushButton::clicked, this, &TForm2::BitBtn6Click);
    connect(ui_->BitBtn8, &QPushButton::clicked, this, &TForm2::BitBtn8Click);
    // The pictures beside the two check boxes toggle them.
    ui_->Image6->installEventFilter(this);
    ui_->Image16->installEventFilter(this);

    timer1_.setObjectName(QStringLiteral("Timer1"));
    timer1_.setSingleShot(true);
    timer1_.setInterval(kScanDelayMs);
    connect(&timer1_, &QTimer::timeout, this, &TForm2::Timer1Timer);
    timer3_.setObjectName(QStringLiteral("Timer3"));
    timer3_.setInterval(kMarkIntervalMs);
    connect(&timer3_, &QTimer::timeout, this, &TForm2::Timer3Timer);
    // Only mark 0 is visible at the start; Timer3Timer moves it along.
    for (int i = 0; i < kMarks; ++i) markLabel(i)->setVisible(i == shownMark_);
    timer3_.start();

    ui_->PageControl1->setCurrentIndex(WelcomePage);
    // The size is fixed after the pictures are set, so the size hint includes them.
    setFixedSize(sizeHint());
}

TForm2::~TForm2() = default;

void TForm2::paintPictures() {
    auto pagePicture = [](QLabel* label, const QString& heading, const QString& body, bool emblem) {
        // Each page picture is drawn at its label's minimum size.
        label->setPixmap(artwork::page(label->minimumSize(), heading, body, emblem));
    };
    pagePicture(ui_->Image1, text::kProduct, text::kWelcome, true);
    pagePicture(ui_->Image2, text::kProduct, text::kTerms, false);
    pagePicture(ui_->Image3, text::kProduct, text::kFolderPrompt, false);
    pagePicture(ui_->Image4, text::kProduct, text::kWait, true);
    pagePicture(ui_->Image5, text::kDoneHeading, text::kDone + u'\n' + text::kContact, true);
    ui_->Image6->setPixmap(artwork::caption(ui_->Image6->minimumSize(), text::kAccept));
    ui_->Image16->setPixmap(artwork::caption(ui_->Image16->minimumSize(), text::kRestart));
    ui_->Image7->setPixmap(artwork::banner(ui_->Image7->minimumSize()));
    // The dots are sized to Image8's width, and the marks to Image12's.
    const QPixmap dot = artwork::dot(ui_->Image8->width());
    for (QLabel* label : {ui_->Image8, ui_->Image9, ui_->Image10, ui_->Image11}) label->setPixmap(dot);
    const QPixmap mark = artwork::mark(ui_->Image12->width());
    for (int i = 0; i < kMarks; ++i) markLabel(i)->setPixmap(mark);
}

QLabel* TForm2::markLabel(int index) const {
    QLabel* const marks[kMarks] = {ui_->Image12, ui_->Image13, ui_->Image14, ui_->Image15};
    // The index is not checked; the callers shown keep it between 0 and 3.
    return marks[index];
}

TForm2::Page TForm2::currentPage() const {
    // The Page values are the page control's own indices, so a cast converts between them.
    return static_cast<Page>(ui_->PageControl1->currentIndex());
}

void TForm2::showPage(Page page) {
    ui_->PageControl1->setCurrentIndex(page);
    // Each page's first step has the keyboard focus, so the wizard can be run from the keyboard.
    switch (page) {
    case WelcomePage: ui_->BitBtn3->setFocus(); break;
    case TermsPage: ui_->CheckBox1->setFocus(); break;
    case FolderPage: ui_->BitBtn6->setFocus(); break;
    case CopyingPage: break;  // nothing to press while the files are copied
    case FinishPage: ui_->BitBtn8->setFocus(); break;
    }
}

void TForm2::FormShow() {
    // Once the program has ended, the wizard is no longer shown.
    if (program_.hasEnded()) return;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
    showPage(WelcomePage);  // its next button has the focus
}

void TForm2::BitBtn3Click() {
    showPage(TermsPage);
}

void TForm2::CheckBox1Click() {
    ui_->BitBtn1->setEnabled(ui_->CheckBox1->isChecked());
}

void TForm2::BitBtn1Click() {
    showPage(FolderPage);
    // If HOME is missing or is not a folder, nothing is proposed and the edit field keeps its
    // text.
    if (const auto proposal = proposeFolder(program_.environment().value(QStringLiteral("HOME")))) {
        ui_->Edit1->setText(*proposal);
    }
}

void TForm2::BitBtn5Click() {
    const auto chosen = program_.ui().chooseFolder(this, text::kBrowseTitle,
                                                   program_.environment().value(QStringLiteral("HOME")));
    if (!chosen) return;
    // The installation goes into a new program folder inside the chosen one. Anything already at
    // that path, even a dangling symbolic link, is refused.
    const QString folder = folderInside(*chosen);
    if (pathExists(folder)) {
        program_.ui().showMessage(this, text::kChooseAnotherFolder);
        return;
    }
    ui_->Edit1->setText(folder);
    QDir::setCurrent(program_.setupDir());
}

void TForm2::BitBtn6Click() {
    targetDir_ = withTrailingSlash(ui_->Edit1->text());
    // makeTargetFolder makes only this one folder, so a typed path that already exists, or whose
    // parent is missing, is refused here.
    if (!makeTargetFolder(targetDir_)) {
        program_.ui().showMessage(this, text::kCannotInstallHere);
        return;
    }
    const QString setupDir = program_.setupDir();
    QDir::setCurrent(setupDir);
    // If the marker is missing, the wizard hides and the problem screen takes over; the program is
    // not ended here.
    if (!QFileInfo::exists(setupDir + kMarkerFile)) {
        hide();
        program_.showProblem();
        return;
    }
    if (!QFileInfo(setupDir + kSourceFolder).isDir()) {
        program_.ui().showMessage(this, text::kNoSfilesShown);
        program_.end();
        return;
    }

    showPage(CopyingPage);
    // The copier starts from the gauge's current value. Its pump calls run events, so Cancel can
    // end the program mid-copy, which is why hasEnded is checked after run.
    TreeCopier copier(*this, ui_->progressbar1->value());
    const CopyResult result = copier.run(setupDir + kSourceFolder, targetDir_);
    if (program_.hasEnded()) return;  // the wizard was closed while the files were copied
    if (!result.complete) {
        // Nothing is undone; the operator learns which folder failed and the setup ends.
        program_.ui().showMessage(this, text::kCannotCreateFolder.arg(result.failedFolder, result.reason));
        program_.end();
        return;
    }
    // Missing files and skipped links are reported but do not stop the setup. The check after each
    // message stops the wizard if the program ended while the message was shown.
    if (!result.failedFiles.isEmpty()) {
        program_.ui().showMessage(this, text::kFilesNotInstalled.arg(result.failedFiles.join(u'\n')));
        if (program_.hasEnded()) return;
    }
    if (!result.skippedLinks.isEmpty()) {
        program_.ui().showMessage(this, text::kLinksSkipped.arg(result.skippedLinks.join(u'\n')));
        if (program_.hasEnded()) return;
    }
    // Shortcuts to nothing and a page saying the installation ended would be false.
    if (!QFileInfo(targetDir_ + QString::fromLatin1(kMainProgramInstalled)).isFile()) {
        program_.ui().showMessage(this, text::kProgramNotInstalled);
        program_.end();
        return;
    }
    ui_->Label1->setText(text::kScanningLabel1);
    ui_->Label2->setText(text::kScanningLabel2);
    // The gauge is set to full, and Timer1 waits 2 s before the shortcuts are written.
    ui_->progressbar1->setValue(100);
    timer1_.start();
}

void TForm2::Timer1Timer() {
    timer1_.stop();
    // Shortcuts that cannot be written are skipped, and the finish page is shown anyway.
    createShortcuts(findShortcutPlaces(program_.runner(), program_.environment()), targetDir_);
    showPage(FinishPage);
}

void TForm2::Timer3Timer() {
    markLabel(shownMark_)->hide();
    // The mark wraps around: 3 becomes 0.
    shownMark_ = (shownMark_ + 1) % kMarks;
    markLabel(shownMark_)->show();
}

void TForm2::BitBtn8Click() {
    if (ui_->CheckBox2->isChecked()) {
        // The reboot is started without waiting for it, its result is ignored, and the program
        // ends either way.
        program_.runner().start(QStringLiteral("systemctl"), {QStringLiteral("reboot")});
    }
    program_.end();
}

void TForm2::CancelClick() {
    program_.end();
}

void TForm2::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    emit closed();
}

// A left-button release on a caption picture toggles its check box. For CheckBox1, the toggled
// signal also updates the next button. The event is then passed on.
bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == ui_->Image6) ui_->CheckBox1->toggle();
        if (watched == ui_->Image16) ui_->CheckBox2->toggle();
    }
    return QWidget::eventFilter(watched, event);
}

// While copying, the copier calls this to process pending events, so the window repaints and the
// cancel buttons still work.
void TForm2::pump() {
    QCoreApplication::processEvents();
}

void TForm2::setGauge(int value) {
    ui_->progressbar1->setValue(value);
}

void TForm2::showPath(const QString& path) {
    ui_->Label2->setText(path);
}

}  // namespace rvx::install
