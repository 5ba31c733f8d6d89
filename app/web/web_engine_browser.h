// The browser made with the Qt WebEngine: a view, its page and an off-the-record profile
// (nothing of what is browsed is kept on disk), with the profile's downloads.
#pragma once

#include "browser.h"
#include "downloads.h"

#include <memory>

class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

namespace rvx::web {

class WebEngineBrowser final : public Browser {
public:
    WebEngineBrowser(QWidget* parent, ProgressViewFactory views);
    ~WebEngineBrowser() override;

    QWidget* view() override;
    void navigate(const QUrl& url) override;
    void stop() override;
    void reload() override;
    void fetch(const QUrl& url) override;

    QWebEngineView& webView() { return *view_; }
    Downloads& downloads() { return *downloads_; }

private:
    // A page that failed to load for want of a connection: the Persian page in its place.
    void loadingChanged(const QWebEngineLoadingInfo& info);

    QWebEngineProfile* profile_;
    QWebEngineView* view_;
    std::unique_ptr<Downloads> downloads_;
    // The address the Persian page stands in for ("refresh" tries it again); empty otherwise.
    QUrl unreachable_;
    // The Persian page itself is loading: its own loading clears nothing.
    bool showingUnreachable_ = false;
};

// Prepares the process for the engine; call before the QApplication is made. The engine
// shares OpenGL contexts with the widgets, and Chromium refuses to start its sandbox as
// root, so for root (only) the sandbox is turned off unless the environment already says.
void prepareProcess();

// Installs WebEngineBrowser as the browser factory; `views` makes the progress view of
// each download.
void installBrowserEngine(ProgressViewFactory views);

}  // namespace rvx::web
