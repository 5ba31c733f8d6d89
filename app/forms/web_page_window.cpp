/*
 * Runs the web page window around a browser that wbMain makes on first use inside browserFrame.
 * The browser's address changes are copied into the address box. Showing the window navigates to
 * startPage_, or to the maker's feedback page when startPage_ is empty, and hiding it stops
 * loading. showPage sets startPage_ and a caption for a single modal showing, then restores both.
 */
#include "web_page_window.h"

#include "app/web/maker_site.h"
#include "foundation/core/ui_services.h"

#include <QIcon>
#include <QLineEdit>
#include <QPixmap>

namespace rvx::app {

TForm5::TForm5(QWidget* parent) : QDialog(parent) {
    ui.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The size laid out by the .ui form becomes the only size.
    setFixedSize(size());
    ui.SpeedButton11->setIcon(QIcon(QStringLiteral(":/images/buttons/go.png")));
    ui.SpeedButton12->setIcon(QIcon(QStringLiteral(":/images/buttons/web-stop.png")));
    ui.SpeedButton13->setIcon(QIcon(QStringLiteral(":/images/buttons/refresh.png")));
    ui.Image1->setPixmap(QPixmap(QStringLiteral(":/images/web-footer.png")));
    connect(ui.SpeedButton11, &QToolButton::clicked, this, [this] { SpeedButton11Click(); });
    connect(ui.SpeedButton12, &QToolButton::clicked, this, [this] { SpeedButton12Click(); });
    connect(ui.SpeedButton13, &QToolButton::clicked, this, [this] { SpeedButton13Click(); });
    // Pressing Enter in the address box's editor acts as Go.
    connect(ui.ComboBox3->lineEdit(), &QLineEdit::returnPressed, this, [this] { SpeedButton11Click(); });
}

// The view is a child of browserFrame; the browser takes it down before the frame goes.
TForm5::~TForm5() = default;

web::Browser* TForm5::wbMain() {
    if (!browser_) {
        browser_ = web::makeBrowser(ui.browserFrame);
        // browser_ stays empty, so the next call tries to make the browser again.
        if (!browser_) return nullptr;
        ui.browserLayout->addWidget(browser_->view());
        browser_->urlChanged = [this](const QUrl& url) {
            ui.ComboBox3->setEditText(url.toDisplayString());
        };
    }
    return browser_.get();
}

QUrl TForm5::makerUrl(const char* path) {
    const web::MakerPage page = web::makerPage(path);
    // The operator is told the reason; the empty URL that comes back makes callers skip
    // navigation.
    if (!page.error.empty()) core::ui().showMessage(page.error);
    return page.url;
}

void TForm5::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void TForm5::hideEvent(QHideEvent* e) {
    FormClose();
    QDialog::hideEvent(e);
}

void TForm5::FormShow() {
    web::Browser* b = wbMain();
    if (!b) return;
    const QUrl url = startPage_.isEmpty() ? makerUrl(web::kFeedbackPage) : startPage_;
    if (!url.isEmpty()) b->navigate(url);
}

void TForm5::showPage(const QUrl& url, const QString& caption) {
    const QString usual = windowTitle();
    startPage_ = url;
    setWindowTitle(caption);
    // FormShow reads startPage_ while this modal run lasts; clearing it afterwards sends the next
    // plain showing back to the feedback page.
    core::ui().execDialog(*this);
    startPage_.clear();
    setWindowTitle(usual);
}

void TForm5::FormClose() {
    if (browser_) browser_->stop();
}

void TForm5::SpeedButton11Click() {
    const QString typed = ui.ComboBox3->currentText().trimmed();
    if (typed.isEmpty()) return;
    // An address typed without a scheme ("example.com") is taken as a web address.
    if (auto* b = wbMain()) b->navigate(QUrl::fromUserInput(typed));
}

void TForm5::SpeedButton12Click() {
    if (browser_) browser_->stop();
}

void TForm5::SpeedButton13Click() {
    if (browser_) browser_->reload();
}

void TForm5::fetchMakerFile(const char* path) {
    web::Browser* b = wbMain();
    if (!b) return;
    const QUrl url = makerUrl(path);
    // The file is fetched through the browser while the window stays hidden.
    if (!url.isEmpty()) b->fetch(url);
}

}  // namespace rvx::app
