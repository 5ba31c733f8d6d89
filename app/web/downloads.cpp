#include "downloads.h"

#include "app/texts/texts.h"
#include "foundation/core/ui_services.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <algorithm>

namespace rvx::web {

namespace {

using Request = QWebEngineDownloadRequest;

// The engine writes a download into "<file>.download" and renames it over the chosen file
// once it is complete; a cancelled or interrupted one may leave that file behind (the
// engine keeps it to resume, which this program never does).
void removePartial(const QString& target) {
    const QString partial = target + QStringLiteral(".download");
    if (QFileInfo(partial).isFile()) QFile::remove(partial);
}

// "ZIP Files|*.zip|All Files|*" for "Rovanix.zip".
std::string filterFor(const QString& name) {
    const QString suffix = QFileInfo(name).suffix();
    std::string filter;
    if (!suffix.isEmpty()) {
        filter = suffix.toUpper().toStdString() + " Files|*." + suffix.toStdString() + "|";
    }
    return filter + app::texts::kAllFilesFilter;
}

bool hasEnded(Request::DownloadState s) {
    return s == Request::DownloadCompleted || s == Request::DownloadCancelled || s == Request::DownloadInterrupted;
}

}  // namespace

Downloads::Downloads(QWebEngineProfile& profile, QWebEnginePage& page, ProgressViewFactory views)
    : page_(page), views_(std::move(views)) {
    connect(&profile, &QWebEngineProfile::downloadRequested, this, &Downloads::requested);
    connect(&page_, &QWebEnginePage::loadingChanged, this, &Downloads::loadingChanged);
}

Downloads::~Downloads() {
    for (auto& job : jobs_) {
        if (job->request) {
            job->request->disconnect(this);
            job->request->cancel();
        }
        removePartial(job->target);
    }
}

void Downloads::fetch(const QUrl& url) {
    fetching_ = url;
    page_.load(url);
}

void Downloads::loadingChanged(const QWebEngineLoadingInfo& info) {
    if (fetching_.isEmpty()) return;
    switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            return;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            // A navigation that turns into a download stops here, just before the engine
            // offers the file.
            break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            showLater(std::string(app::texts::kDownloadFailed) + "\n" + fetching_.toString().toStdString() + "\n" +
                      app::texts::kDownloadGotPage);
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus: {
            // HTTP errors come with the engine's error page as their text: name the status.
            const std::string reason =
                info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain
                    ? std::string(app::texts::kDownloadHttpStatus) + std::to_string(info.errorCode())
                    : info.errorString().toStdString();
            showLater(std::string(app::texts::kDownloadFailed) + "\n" + fetching_.toString().toStdString() + "\n" +
                      reason);
            break;
        }
    }
    fetching_.clear();
}

void Downloads::requested(Request* request) {
    fetching_.clear();
    const QString name = QFileInfo(request->downloadFileName()).fileName();
    const core::FileRequest ask{.title = app::texts::kDownloadSaveTitle,
                                .filter = filterFor(name),
                                .folder = request->downloadDirectory().toStdString(),
                                .defaultName = name.toStdString(),
                                .defaultExt = {}};
    const auto answer = core::ui().chooseSaveFile(ask);
    if (!answer || answer->empty()) {
        request->cancel();
        return;
    }
    const QFileInfo target(QString::fromStdString(*answer));
    request->setDownloadDirectory(target.absolutePath());
    request->setDownloadFileName(target.fileName());

    auto job = std::make_unique<Job>();
    job->request = request;
    job->target = target.absoluteFilePath();
    if (views_) job->view = views_();
    DownloadProgressView* view = job->view.get();
    const QString shownName = target.fileName();
    const auto progress = [request, view, shownName] {
        if (view) view->showProgress(shownName, request->receivedBytes(), request->totalBytes());
    };
    connect(request, &Request::receivedBytesChanged, this, progress);
    connect(request, &Request::totalBytesChanged, this, progress);
    // The end is handled after the engine's notification has returned: it closes the
    // progress view (whose Cancel button may be what ended it) and shows a modal message.
    connect(
        request, &Request::stateChanged, this,
        [this, request](Request::DownloadState s) {
            if (hasEnded(s)) ended(request);
        },
        Qt::QueuedConnection);
    if (view) view->cancelClicked = [request] { request->cancel(); };
    jobs_.push_back(std::move(job));
    request->accept();
    progress();
}

void Downloads::ended(Request* request) {
    const auto it = std::find_if(jobs_.begin(), jobs_.end(), [request](const auto& j) { return j->request == request; });
    if (it == jobs_.end()) return;  // already ended (an interrupted download is cancelled below)
    const std::unique_ptr<Job> job = std::move(*it);
    jobs_.erase(it);
    job->view.reset();
    request->disconnect(this);
    switch (request->state()) {
        case Request::DownloadCompleted:
            core::ui().showMessage(std::string(app::texts::kDownloadCompleted) + "\n" + job->target.toStdString());
            break;
        case Request::DownloadCancelled:
            // The operator's own choice: the partial file goes and nothing more is said.
            removePartial(job->target);
            break;
        default: {
            const std::string reason = request->interruptReasonString().toStdString();
            request->cancel();
            removePartial(job->target);
            core::ui().showMessage(std::string(app::texts::kDownloadFailed) + "\n" + job->target.toStdString() + "\n" +
                                   reason);
            break;
        }
    }
}

void Downloads::showLater(std::string text) {
    QMetaObject::invokeMethod(this, [text = std::move(text)] { core::ui().showMessage(text); }, Qt::QueuedConnection);
}

}  // namespace rvx::web
