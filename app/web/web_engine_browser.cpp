#include "web_engine_browser.h"

#include "unreachable_page.h"

#include <QCoreApplication>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdlib>
#include <unistd.h>

namespace rvx::web {

WebEngineBrowser::WebEngineBrowser(QWidget* parent, ProgressViewFactory views)
    : profile_(new QWebEngineProfile()), view_(new QWebEngineView(parent)) {
    view_->setObjectName(QStringLiteral("wbMain"));
    auto* page = new QWebEnginePage(profile_, view_);
    view_->setPage(page);
    // The engine's own error pages are in English; ours replaces them (loadingChanged).
    // Connected before the downloads, so a failed fetch is still known to be one here.
    page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    QObject::connect(page, &QWebEnginePage::loadingChanged, view_,
                     [this](const QWebEngineLoadingInfo& info) { loadingChanged(info); });
    downloads_ = std::make_unique<Downloads>(*profile_, *page, std::move(views));
    QObject::connect(view_, &QWebEngineView::urlChanged, view_, [this](const QUrl& url) {
        if (urlChanged) urlChanged(url);
    });
}

WebEngineBrowser::~WebEngineBrowser() {
    downloads_.reset();
    // The page (a child of the view) must go before its profile.
    delete view_;
    delete profile_;
}

QWidget* WebEngineBrowser::view() { return view_; }

void WebEngineBrowser::navigate(const QUrl& url) {
    downloads_->forgetFetch();
    view_->load(url);
}

void WebEngineBrowser::stop() { view_->stop(); }

void WebEngineBrowser::reload() {
    // Reloading the Persian page would show it again: the address it stands for is tried.
    if (!unreachable_.isEmpty()) navigate(unreachable_);
    else view_->reload();
}

void WebEngineBrowser::loadingChanged(const QWebEngineLoadingInfo& info) {
    switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            if (!showingUnreachable_) unreachable_.clear();
            return;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            showingUnreachable_ = false;
            return;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            break;
    }
    if (showingUnreachable_) {
        showingUnreachable_ = false;
        return;
    }
    // A fetch reports its own failures; a site that answered with an HTTP error shows its
    // own page; a load the operator stopped (net::ERR_ABORTED) is no failure.
    constexpr int kAborted = -3;
    if ((downloads_ && downloads_->fetching()) || info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain ||
        info.errorCode() == kAborted) {
        return;
    }
    unreachable_ = info.url();
    showingUnreachable_ = true;
    view_->setHtml(unreachablePage(unreachable_), unreachable_);
}

void WebEngineBrowser::fetch(const QUrl& url) { downloads_->fetch(url); }

#if defined(__SANITIZE_ADDRESS__)
// The engine (a build of Chromium inside libQt6WebEngineCore, not instrumented) frees some
// of its own objects through a type of another size when a page goes, which AddressSanitizer
// reports as a new/delete mismatch and aborts on. Reports of that kind cannot be suppressed
// by library, so programs that link the engine turn this one check off; every other check
// stays on, and the test programs that do not link the engine keep it for all our code.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif

void prepareProcess() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
}

void installBrowserEngine(ProgressViewFactory views) {
    setBrowserFactory([views = std::move(views)](QWidget* parent) -> std::unique_ptr<Browser> {
        return std::make_unique<WebEngineBrowser>(parent, views);
    });
}

}  // namespace rvx::web
