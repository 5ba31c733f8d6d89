#include "qt_ui_services.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QStringList>

namespace rvx::app {

namespace {

QString fromUtf8(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QString qtFileFilter(const std::string& filter) {
    const QStringList parts = fromUtf8(filter).split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return out.join(QStringLiteral(";;"));
}

void QtUiServices::showMessage(const std::string& text) {
    if (ending_) return;
    QMessageBox box(QMessageBox::NoIcon, title_, fromUtf8(text), QMessageBox::Ok);
    box.setLayoutDirection(Qt::RightToLeft);
    box.exec();
}

void QtUiServices::showException(const std::string& text) {
    if (ending_) return;
    QMessageBox box(QMessageBox::Critical, title_, fromUtf8(text), QMessageBox::Ok);
    box.exec();
}

bool QtUiServices::confirm(const std::string& text) {
    if (ending_) return false;
    QMessageBox box(QMessageBox::NoIcon, title_, fromUtf8(text), QMessageBox::Ok | QMessageBox::Cancel);
    box.setLayoutDirection(Qt::RightToLeft);
    return box.exec() == QMessageBox::Ok;
}

std::optional<std::string> QtUiServices::chooseOpenFile(const core::FileRequest& r) {
    if (ending_) return std::nullopt;
    const QString f = QFileDialog::getOpenFileName(nullptr, fromUtf8(r.title), fromUtf8(r.folder),
                                                   qtFileFilter(r.filter));
    if (f.isEmpty()) return std::nullopt;
    return f.toStdString();
}

std::optional<std::string> QtUiServices::chooseSaveFile(const core::FileRequest& r) {
    if (ending_) return std::nullopt;
    QFileDialog d(nullptr, fromUtf8(r.title), fromUtf8(r.folder), qtFileFilter(r.filter));
    d.setAcceptMode(QFileDialog::AcceptSave);
    if (!r.defaultName.empty()) d.selectFile(fromUtf8(r.defaultName));
    if (!r.defaultExt.empty()) d.setDefaultSuffix(fromUtf8(r.defaultExt).remove(u'*').remove(u'.'));
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
    return d.selectedFiles().first().toStdString();
}

std::optional<std::string> QtUiServices::chooseFolder(const std::string& title, const std::string& start) {
    if (ending_) return std::nullopt;
    const QString f = QFileDialog::getExistingDirectory(nullptr, fromUtf8(title), fromUtf8(start));
    if (f.isEmpty()) return std::nullopt;
    return f.toStdString();
}

bool QtUiServices::runCommand(const std::string& program, const std::vector<std::string>& args) {
    QStringList list;
    for (const auto& a : args) list << fromUtf8(a);
    return QProcess::startDetached(fromUtf8(program), list);
}

int QtUiServices::execDialog(QDialog& dialog) {
    if (ending_) return QDialog::Rejected;
    return dialog.exec();
}

}  // namespace rvx::app
