// The records pages on the virtual clock: helpers that act as the operator does (type a
// group name, pick a list entry, press a button) and read the database file back through a
// connection of their own.
#pragma once

#include "shell_fixture.h"

#include "app/forms/record_pages.h"

#include <QStringList>

#include <sys/resource.h>

namespace rvx::app::test {

class RecordsTest : public ShellTest {
protected:
    void SetUp() override;

    GroupDefinitionPage& entry() { return *form().groupDefinition; }
    GroupEditingPage& editing() { return *form().groupEditing; }

    // Shows `sheet` as a click on its tab does (the page change runs).
    void goTo(QWidget* sheet);
    void addGroup(const QString& name);
    // Picks `name` in `list`; false when the list does not hold it.
    bool pick(QComboBox* list, const QString& name);

    // Rows of `sql` on the database file, each row's columns joined by "|".
    QStringList query(const QString& sql) const;
    std::string databaseBytes() const { return readFile(file("Rvx.dll")); }
    // The database file with everything of its log moved into it; the program stays connected.
    std::string settledDatabaseBytes();
};

// Makes every file write beyond `bytes` fail (EFBIG), as a full disk does, for its
// lifetime; it holds for every user, the superuser included.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();

private:
    rlimit saved_{};
    void (*savedHandler_)(int) = nullptr;
};

}  // namespace rvx::app::test
