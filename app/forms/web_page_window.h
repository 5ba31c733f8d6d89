// The web page window (TForm5): an address box, Go, Stop and Refresh, the browser wbMain
// and a picture along the bottom. It opens on the maker's feedback page; the update
// buttons of the about page fetch their packages through its browser without showing it.
// The browser is made on first use, so creating the window costs nothing.
#pragma once

#include "ui_web_page_window.h"

#include "app/web/browser.h"

#include <QDialog>

#include <memory>

namespace rvx::app {

class TForm5 : public QDialog {
    Q_OBJECT
public:
    explicit TForm5(QWidget* parent = nullptr);
    ~TForm5() override;

    // The window is shown: the browser goes to the maker's feedback page.
    void FormShow();
    // The window is closed: the browser stops loading.
    void FormClose();
    void SpeedButton11Click();  // Go (also Enter in ComboBox3)
    void SpeedButton12Click();  // Stop
    void SpeedButton13Click();  // Refresh

    // Shows the window modally on `url` instead of the feedback page, with `caption` as its
    // title for this showing.
    void showPage(const QUrl& url, const QString& caption);
    // Where the window opens when it is shown: empty for the feedback page.
    const QUrl& startPage() const { return startPage_; }

    // Downloads the file at `path` under the maker's site with the window hidden.
    void fetchMakerFile(const char* path);

    // The browser, made on first use; nullptr when the program installed no browser engine.
    web::Browser* wbMain();

    Ui::TForm5 ui;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    // `path` under the maker's site; empty (after telling the operator) when the setting is bad.
    QUrl makerUrl(const char* path);

    std::unique_ptr<web::Browser> browser_;
    QUrl startPage_;  // set only while showPage() shows the window
};

}  // namespace rvx::app
