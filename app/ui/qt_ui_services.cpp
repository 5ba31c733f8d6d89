#include "qt_ui_services.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QFileIconProvider>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QProxyStyle>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProcess>
#include <QStringList>

namespace rvx::app {

namespace {

QString fromUtf8(const std::string& s) { return QString::fromStdString(s); }

// A chooser wide enough for a name column beside the details.
constexpr int kChooserWidth = 760;
constexpr int kChooserHeight = 460;

// Runs a prepared chooser; the chosen file or folder, or nothing when it was cancelled.
std::optional<std::string> chosen(QFileDialog& d) {
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
    return d.selectedFiles().first().toStdString();
}

// A painter takes the application's direction, not the widget's: the folder box of the
// chooser draws its path with this style, so that the path reads left to right there too.
class LeftToRightTextStyle final : public QProxyStyle {
public:
    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                      const QString& text, QPalette::ColorRole role) const override {
        QProxyStyle::drawItemText(painter, rect, flags | Qt::TextForceLeftToRight, palette, enabled, text, role);
    }
};

// The details beside a file's name (size, kind, date) are left-to-right text: drawn that
// way they keep their order ("17 Dec 2026 09:05") in the right-to-left list.
class LeftToRightDetailsDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() > 0) option->direction = Qt::LeftToRight;
    }
};

// Icons and kinds from the names alone. Qt's own provider reads the first bytes of every
// file it lists whose name does not say its kind, the database among them: the close of
// that descriptor drops every lock the process's connection holds on the file, and another
// program that ends then takes itself for the last user and removes the journal the
// window still writes.
class NameOnlyIconProvider final : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override {
        if (info.isDir()) return icon(Folder);
        const QMimeType kind = kinds_.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
        const QIcon themed = QIcon::fromTheme(kind.iconName());
        return themed.isNull() ? icon(File) : themed;
    }
    QString type(const QFileInfo& info) const override {
        if (info.isDir()) return QFileIconProvider::type(info);
        return kinds_.mimeTypeForFile(info, QMimeDatabase::MatchExtension).comment();
    }

private:
    QMimeDatabase kinds_;
};

}  // namespace

void preparePathChooser(QFileDialog& d) {
    d.setOption(QFileDialog::DontUseNativeDialog);
    static NameOnlyIconProvider names;
    d.setIconProvider(&names);
    d.setLayoutDirection(Qt::RightToLeft);
    // The list with its details: the size, kind and date columns as wide as their Persian
    // texts (a date there is long), the name taking the rest.
    d.setViewMode(QFileDialog::Detail);
    if (auto* details = d.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = details->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        details->setItemDelegate(new LeftToRightDetailsDelegate(details));
    }
    d.resize(d.sizeHint().expandedTo(QSize(kChooserWidth, kChooserHeight)));
    for (QLineEdit* box : d.findChildren<QLineEdit*>()) box->setLayoutDirection(Qt::LeftToRight);
    if (auto* folder = d.findChild<QComboBox*>(QStringLiteral("lookInCombo"))) {
        folder->setLayoutDirection(Qt::LeftToRight);
        folder->view()->setLayoutDirection(Qt::LeftToRight);
        auto* style = new LeftToRightTextStyle;
        style->setParent(folder);
        folder->setStyle(style);
    }
}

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
    QFileDialog d(nullptr, fromUtf8(r.title), fromUtf8(r.folder), qtFileFilter(r.filter));
    d.setFileMode(QFileDialog::ExistingFile);
    preparePathChooser(d);
    return chosen(d);
}

std::optional<std::string> QtUiServices::chooseSaveFile(const core::FileRequest& r) {
    if (ending_) return std::nullopt;
    QFileDialog d(nullptr, fromUtf8(r.title), fromUtf8(r.folder), qtFileFilter(r.filter));
    d.setAcceptMode(QFileDialog::AcceptSave);
    if (!r.defaultName.empty()) d.selectFile(fromUtf8(r.defaultName));
    if (!r.defaultExt.empty()) d.setDefaultSuffix(fromUtf8(r.defaultExt).remove(u'*').remove(u'.'));
    preparePathChooser(d);
    return chosen(d);
}

std::optional<std::string> QtUiServices::chooseFolder(const std::string& title, const std::string& start) {
    if (ending_) return std::nullopt;
    QFileDialog d(nullptr, fromUtf8(title), fromUtf8(start));
    d.setFileMode(QFileDialog::Directory);
    d.setOption(QFileDialog::ShowDirsOnly);
    preparePathChooser(d);
    return chosen(d);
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
