#include "web_engine_browser.h"

#include <QCoreApplication>
#include <QWebEnginePage>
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

void WebEngineBrowser::reload() { view_->reload(); }

void WebEngineBrowser::fetch(const QUrl& url) { downloads_->fetch(url); }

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
