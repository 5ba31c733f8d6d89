// Downloads of the browser engine. For each file the engine offers, the operator chooses
// where it goes (the chooser proposes the download folder and the file's own name); a
// progress view shows the bytes and the percentage with a Cancel button; the end is
// reported with the saved file or the reason it failed. A cancelled or failed download
// leaves no partial file, and an existing file of the same name is replaced only when the
// new one is complete. Nothing downloaded is ever opened or run.
#pragma once

#include "download_view.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWebEngineDownloadRequest;
class QWebEngineLoadingInfo;
class QWebEnginePage;
class QWebEngineProfile;

namespace rvx::web {

using ProgressViewFactory = std::function<std::unique_ptr<DownloadProgressView>()>;

class Downloads : public QObject {
    Q_OBJECT
public:
    // Takes the downloads of `profile`; `page` is the page that fetch() navigates.
    Downloads(QWebEngineProfile& profile, QWebEnginePage& page, ProgressViewFactory views);
    // Cancels what is still running and removes its partial files.
    ~Downloads() override;

    // Navigates the page to a file that should download. When the address gives a page or
    // an error instead, the operator is told why.
    void fetch(const QUrl& url);
    // The page is navigated to show something: its outcome is no longer a fetch's.
    void forgetFetch() { fetching_.clear(); }
    // A fetch is under way: the page's loading is the fetch's, not something to show.
    bool fetching() const { return !fetching_.isEmpty(); }

    // Downloads accepted and not yet ended.
    int running() const { return static_cast<int>(jobs_.size()); }

private:
    struct Job {
        QPointer<QWebEngineDownloadRequest> request;
        std::unique_ptr<DownloadProgressView> view;
        QString target;  // the file the operator chose
    };

    void requested(QWebEngineDownloadRequest* request);
    void loadingChanged(const QWebEngineLoadingInfo& info);
    void ended(QWebEngineDownloadRequest* request);
    void showLater(std::string text);

    QWebEnginePage& page_;
    ProgressViewFactory views_;
    QUrl fetching_;
    std::vector<std::unique_ptr<Job>> jobs_;
};

}  // namespace rvx::web
