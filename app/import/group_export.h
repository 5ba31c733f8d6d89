// A group's members out to a file for spreadsheets: CSV (UTF-8 with a byte-order mark, so
// spreadsheet programs show the Persian text right; CR LF; quoted as RFC 4180 says) or
// XLSX (one right-to-left sheet). The columns and captions are those of the member grids,
// the values as the pages show them. The file is written beside the target and put in
// its place when complete; a link the operator chose is followed.
#pragma once

#include "app/contacts/database.h"
#include "app/import/member_mapping.h"
#include "app/import/problem_list.h"

#include <QString>

#include <vector>

namespace rvx::import {

enum class ExportFormat { Csv, Xlsx };

// By the file's extension: ".xlsx" is XLSX, anything else CSV.
ExportFormat exportFormatFor(const QString& path);

struct ExportResult {
    bool ok = false;
    qint64 members = 0;
    QString error;  // for the operator, naming the file
};

// Writes the members of the group `groupName` to `path`.
ExportResult exportGroup(contacts::ContactsData& db, const QString& groupName, const QString& path,
                         ExportFormat format);

// The rows an import refused, as CSV (UTF-8 with a byte-order mark): row, value, reason.
ExportResult saveProblemList(const ProblemList& problems, const QString& path);

// One CSV field, quoted when it holds a comma, a quote or a line break; text that a
// spreadsheet would take for a formula (starting with = + - @, a tab or a carriage return)
// is made inert with a leading apostrophe, which the import drops again. A telephone
// number with its leading + is written as it is.
QString csvField(const QString& value);

}  // namespace rvx::import
