/*
 * Reads every row of a table file and keeps, from each row, the first cell whose comparable form
 * is dialable and fits the list's number size. Only after the whole file has been read without an
 * error are the kept numbers added to the do-not-call list, in one transaction, counting added,
 * already listed and numberless rows.
 */
#include "do_not_call_import.h"

#include "app/contacts/do_not_call.h"
#include "app/contacts/phone_number.h"
#include "app/import/table_source.h"

#include <QStringList>

namespace rvx::import {

DoNotCallImport importDoNotCallNumbers(contacts::TADOConnection& connection, const QString& path,
                                       const QDateTime& when) {
    DoNotCallImport out;
    OpenResult opened = openTable(path);
    if (!opened.source) {
        out.error = opened.error;
        return out;
    }
    QStringList numbers;
    Row row;
    while (opened.source->next(row)) {
        bool found = false;
        for (const Cell& cell : row.cells) {
            const QString n = contacts::comparableNumber(cell.text);
            // A cell longer than kDoNotCallNumberSize is passed over like text, so a later cell of
            // the same row can still supply the number.
            if (contacts::isDialableNumber(n) && n.size() <= contacts::kDoNotCallNumberSize) {
                numbers.push_back(n);
                found = true;
                break;
            }
        }
        if (!found) ++out.rowsWithoutNumber;
    }
    if (!opened.source->error().isEmpty()) {
        out.error = opened.source->error();
        // A damaged file reports only its error, with no partial counts.
        out.rowsWithoutNumber = 0;
        return out;
    }
    contacts::DoNotCallList list(connection);
    contacts::TTransaction transaction(connection);
    for (const QString& n : numbers) {
        if (list.Add(n, contacts::DoNotCallReason::Imported, when) == contacts::DoNotCallAdd::Added) ++out.added;
        else ++out.alreadyListed;
    }
    // This is reached only when every Add returned; an exception from Add skips the commit.
    transaction.Commit();
    return out;
}

}  // namespace rvx::import
