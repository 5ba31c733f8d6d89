#include "download_progress_dialog.h"

#include "app/texts/texts.h"

namespace rvx::app {

namespace {

// Sizes with Persian units, so that the line reads right to left as a whole.
QString sizeText(qint64 bytes) {
    constexpr qint64 kKilo = 1024;
    constexpr qint64 kMega = 1024 * 1024;
    if (bytes < kKilo) return QString::fromUtf8(texts::kSizeBytes).arg(bytes);
    if (bytes < kMega) return QString::fromUtf8(texts::kSizeKilobytes).arg(double(bytes) / kKilo, 0, 'f', 1);
    return QString::fromUtf8(texts::kSizeMegabytes).arg(double(bytes) / kMega, 0, 'f', 2);
}

}  // namespace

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
    if (total <= 0) return QString::fromUtf8(texts::kDownloadBytesUnknownTotal).arg(sizeText(received));
    return QString::fromUtf8(texts::kDownloadBytes).arg(sizeText(received), sizeText(total)).arg(received * 100 / total);
}

void DownloadProgressDialog::showProgress(const QString& file, qint64 received, qint64 total) {
    ui.FileLabel->setText(QString::fromUtf8(texts::kDownloadFile).arg(file));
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
