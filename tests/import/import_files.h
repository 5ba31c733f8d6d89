// Files for the import tests: text in each encoding, the workbooks of make_workbooks.py,
// and the rows a reader gives back.
#pragma once

#include "app/import/table_source.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace rvx::test {

// `text` in `encoding` (Utf8, Utf16 little- or big-endian, Windows1256), with or without
// a byte-order mark.
enum class Bytes { Utf8, Utf16LE, Utf16BE, Windows1256 };
QByteArray encoded(const QString& text, Bytes bytes, bool bom);

void writeBytes(const QString& path, const QByteArray& bytes);
QByteArray readBytes(const QString& path);

// The folder holding members.xlsx, members.ods and shared.xlsx, made once per test program
// by the real writers (python3-openpyxl, python3-odf).
QString workbookFolder();

// A zip archive of `parts` (name, content), deflated, written to `path`.
void writeZip(const QString& path, const std::vector<std::pair<QString, QByteArray>>& parts);
// A minimal workbook around `sheet` (the XML inside <sheetData>, then `afterRows`), with
// `strings` as its shared strings' items and `more` parts added or replacing the others.
void writeXlsx(const QString& path, const QByteArray& sheet, const QByteArray& strings = {},
               const QByteArray& afterRows = {}, const std::vector<std::pair<QString, QByteArray>>& more = {});
// A minimal ODS spreadsheet whose body is `tables` (table:table elements), with
// `styles` as its automatic styles and `more` parts added.
void writeOds(const QString& path, const QByteArray& tables, const QByteArray& styles = {},
              const std::vector<std::pair<QString, QByteArray>>& more = {});

// Every row of the file: its number and the texts of its cells; a refusal as the error.
struct ReadRows {
    std::vector<std::pair<qint64, QStringList>> rows;
    std::vector<std::vector<import::CellKind>> kinds;
    QString error;
};
ReadRows readRows(const QString& path, const import::ReadOptions& options = {});

}  // namespace rvx::test
