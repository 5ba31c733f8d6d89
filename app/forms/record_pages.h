// The pages of the groups, members, backup and security functions of the main window:
// each loads its Designer form and applies its boxes' key rules. What the buttons do is
// done by the main window (main_window_records.cpp, main_window_backup.cpp,
// main_window_password.cpp).
#pragma once

#include "ui_backup_page.h"
#include "ui_group_definition_page.h"
#include "ui_group_editing_page.h"
#include "ui_security_page.h"

#include <QWidget>

namespace rvx::app {

// TabSheet3: a new group, the group chosen for member entry, the entry boxes and DBGrid1.
class GroupDefinitionPage : public QWidget {
    Q_OBJECT
public:
    explicit GroupDefinitionPage(QWidget* parent = nullptr);
    Ui::GroupDefinitionPage ui;

signals:
    void Edit7Enter();  // Enter in the phone box saves the member
};

// TabSheet4: group deletion, the group chosen for editing, DBGrid2 and its navigators.
class GroupEditingPage : public QWidget {
    Q_OBJECT
public:
    explicit GroupEditingPage(QWidget* parent = nullptr);
    Ui::GroupEditingPage ui;
};

// TabSheet5: backup and restore.
class BackupPage : public QWidget {
    Q_OBJECT
public:
    explicit BackupPage(QWidget* parent = nullptr);
    Ui::BackupPage ui;
};

// TabSheet6: the start-up password.
class SecurityPage : public QWidget {
    Q_OBJECT
public:
    explicit SecurityPage(QWidget* parent = nullptr);
    Ui::SecurityPage ui;

signals:
    void Edit20Enter();  // Enter in the repeat box sets the password
};

}  // namespace rvx::app
