/*
 * Reads the settings file's bytes once, writes them into a private temporary folder and points
 * QSettings at that copy. save syncs the copy, rereads its bytes and puts them over the real path
 * with the safe file replacement.
 */
#include "foundation/core/ini_settings.h"

#include "foundation/core/settings_file.h"
#include "foundation/safefile/safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace rvx::core {

IniSettingsFile::IniSettingsFile(std::string path) : path_(std::move(path)) {
    const SettingsFile file = readSettingsFile(path_);
    // Only a refused read stops here; a missing file falls through and produces an empty copy, so
    // settings() then gives empty settings.
    if (file.status == SettingsFile::Status::Refused) {
        error_ = file.error;
        return;
    }
    if (!copyFolder_.isValid()) {
        error_ = copyFolder_.errorString().toStdString();
        return;
    }
    const QString copy = copyFolder_.filePath(QStringLiteral("settings.ini"));
    QFile out(copy);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(file.bytes.data(), static_cast<qint64>(file.bytes.size())) != static_cast<qint64>(file.bytes.size())) {
        error_ = out.errorString().toStdString();
        return;
    }
    out.close();
    settings_ = std::make_unique<QSettings>(copy, QSettings::IniFormat);
}

int IniSettingsFile::save() {
    if (!settings_) return EINVAL;
    settings_->sync();
    if (settings_->status() != QSettings::NoError) return EIO;
    // The copy's bytes are reread after sync so that exactly what QSettings wrote is what replaces
    // the original.
    const SettingsFile copy = readSettingsFile(settings_->fileName().toStdString());
    if (!copy.read()) return EIO;
    // As QSettings would: the settings folder of a new installation is made.
    QDir().mkpath(QFileInfo(QString::fromStdString(path_)).absolutePath());
    return safefile::replaceFileWith(path_, copy.bytes, "settings");
}

}  // namespace rvx::core
