// Numbers from a spreadsheet or a text file put on the do-not-call list, with the reason
// "imported". In each row the first cell holding a dialable number is taken, so a heading
// row or a column of names is passed over. The whole file is read before anything is
// added: a file found damaged half-way adds nothing. The numbers go in in one transaction.
// No widget header.
#pragma once

#include "app/contacts/database.h"

#include <QDateTime>
#include <QString>

namespace rvx::import {

struct DoNotCallImport {
    int added = 0;
    int alreadyListed = 0;
    int rowsWithoutNumber = 0;
    QString error;  // the file was refused or is damaged (Persian, naming the file): nothing added
};

// Throws contacts::DatabaseError when the list cannot be written (nothing is added then).
DoNotCallImport importDoNotCallNumbers(contacts::TADOConnection& connection, const QString& path,
                                       const QDateTime& when);

}  // namespace rvx::import
