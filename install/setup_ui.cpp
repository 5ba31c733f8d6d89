/*
 * Implements the operator interface with Qt Widgets: a plain right-to-left message box waited on
 * modally, and the folder chooser, whose empty answer on cancel becomes nullopt.
 */
#include "setup_ui.h"

#include <QFileDialog>
#include <QMessageBox>

namespace rvx::install {

void WidgetSetupUi::showMessage(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, parent);
    box.setLayoutDirection(Qt::RightToLeft);
    box.exec();
}

std::optional<QString> WidgetSetupUi::chooseFolder(QWidget* parent, const QString& title,
                                                   const QString& startFolder) {
    const QString chosen = QFileDialog::getExistingDirectory(parent, title, startFolder);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

}  // namespace rvx::install
