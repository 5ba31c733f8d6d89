#include "download_progress_dialog.h"

#include "texts.h"

#include <QLocale>

namespace rvx::app {

DownloadProgressDialog::DownloadProgressDialog(QWidget* parent) : QDialog(parent) {
    ui.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    connect(ui.CancelButton, &QPushButton::clicked, this, [this] { reject(); });
}

void DownloadProgressDialog::reject() {
    // The download ends the window: until then it stays, showing what has arrived.
    if (cancelClicked) cancelClicked();
}

QString DownloadProgressDialog::bytesText(qint64 received, qint64 total) {
    const QLocale english(QLocale::English);
    const QString got = english.formattedDataSize(received);
    if (total <= 0) return QString::fromUtf8(texts::kDownloadBytesUnknownTotal).arg(got);
    return QString::fromUtf8(texts::kDownloadBytes)
        .arg(got, english.formattedDataSize(total))
        .arg(received * 100 / total);
}

void DownloadProgressDialog::showProgress(const QString& file, qint64 received, qint64 total) {
    ui.FileLabel->setText(file);
    if (total > 0) {
        ui.ProgressBar1->setRange(0, 100);
        ui.ProgressBar1->setValue(static_cast<int>(received * 100 / total));
    } else {
        ui.ProgressBar1->setRange(0, 0);  // busy: the size is not known
    }
    ui.BytesLabel->setText(bytesText(received, total));
    if (!isVisible()) show();
}

}  // namespace rvx::app
