// What a running download shows: its file, the bytes so far and a Cancel button.
#pragma once

#include <QString>

#include <functional>

namespace rvx::web {

class DownloadProgressView {
public:
    virtual ~DownloadProgressView() = default;
    // `total` is negative while the size is not known.
    virtual void showProgress(const QString& file, qint64 received, qint64 total) = 0;

    // Set by the download: the operator asked to cancel it.
    std::function<void()> cancelClicked;
};

}  // namespace rvx::web
