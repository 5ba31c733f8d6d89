// The progress window of one download: the file's name, a bar, the bytes received of the
// whole with the percentage, and Cancel. It is shown without blocking the program, so the
// operator can go on working while the file arrives.
#pragma once

#include "ui_download_progress_dialog.h"

#include "app/web/download_view.h"

#include <QDialog>

namespace rvx::app {

class DownloadProgressDialog : public QDialog, public web::DownloadProgressView {
    Q_OBJECT
public:
    explicit DownloadProgressDialog(QWidget* parent = nullptr);

    void showProgress(const QString& file, qint64 received, qint64 total) override;

    // "1.50 مگابايت از 20.00 مگابايت (7%)"; without a known total only the bytes received.
    static QString bytesText(qint64 received, qint64 total);

    Ui::DownloadProgressDialog ui;

protected:
    // Closing the window cancels the download, as Cancel does.
    void reject() override;
};

}  // namespace rvx::app
