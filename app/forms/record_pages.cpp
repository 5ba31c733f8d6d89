/*
 * Builds the Designer forms of the group definition, group editing, backup and security pages and
 * fits each with its icons, grid sizes, path boxes and key rules. Key filters move focus on Enter,
 * or raise the page's signal, which the main window acts on.
 */
#include "record_pages.h"

#include "rtl_text.h"

#include "key_filter.h"
#include "app/texts/texts.h"

#include "foundation/core/ui_services.h"

#include <QHeaderView>
#include <QIcon>
#include <QPixmap>

namespace rvx::app {

namespace {

// E.g. "backup" loads :/images/buttons/backup.png.
QIcon buttonIcon(const char* name) {
    return QIcon(QStringLiteral(":/images/buttons/%1.png").arg(QLatin1String(name)));
}

// Columns start 90 pixels wide and can be dragged by the user; rows are 22 pixels high.
void setUpGrid(QTableView* grid) {
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->horizontalHeader()->setDefaultSectionSize(90);
    grid->verticalHeader()->setDefaultSectionSize(22);
}

}  // namespace

GroupDefinitionPage::GroupDefinitionPage(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    ui.Image37->setPixmap(QPixmap(QStringLiteral(":/images/buttons/tick.png")));
    setUpGrid(ui.DBGrid1);
    // Enter walks the boxes in their Tab order up to the date button.
    KeyFilter::install(ui.Edit5, nullptr, focusTo(ui.Edit6));
    KeyFilter::install(ui.Edit6, nullptr, focusTo(ui.Edit1));
    KeyFilter::install(ui.Edit1, nullptr, focusTo(ui.Edit2));
    KeyFilter::install(ui.Edit2, nullptr, focusTo(ui.Button3));
    // The phone box takes digits and "+" from the keyboard; what is pasted stays as it is.
    KeyFilter::install(
        ui.Edit7, [](QChar c) { return isDigit(c) || c == u'+'; }, [this] { emit Edit7Enter(); });
}

GroupEditingPage::GroupEditingPage(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    setUpGrid(ui.DBGrid2);
    ui.DBNavigator1->setIcon(buttonIcon("edit"));
    ui.DBNavigator2->setIcon(buttonIcon("post"));
    ui.DBNavigator3->setIcon(buttonIcon("delete"));
}

BackupPage::BackupPage(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    ui.BitBtn45->setIcon(buttonIcon("backup"));
    ui.BitBtn46->setIcon(buttonIcon("database"));
    for (QLineEdit* box : {ui.Edit100, ui.Edit101}) setPathBox(box);
}

SecurityPage::SecurityPage(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    // Any refused key shows the digits-only message.
    auto refuse = [] { core::ui().showMessage(texts::kDigitsOnly); };
    // Enter in the first box moves to the repeat box; Enter in the repeat box raises Edit20Enter
    // instead.
    KeyFilter::install(ui.Edit19, isDigit, focusTo(ui.Edit20), refuse);
    KeyFilter::install(ui.Edit20, isDigit, [this] { emit Edit20Enter(); }, refuse);
    // Pasted text is held to digits as well.
    for (QLineEdit* box : {ui.Edit19, ui.Edit20}) box->setValidator(latinDigitsValidator(box, true));
}

}  // namespace rvx::app
