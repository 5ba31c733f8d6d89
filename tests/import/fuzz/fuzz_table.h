// What the import's fuzz targets share: the input bytes as a file the readers can open,
// parts packed into a zip archive, and a whole read of a table through the cleaner.
#pragma once

#include "app/import/table_source.h"

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace rvx::import::fuzz {

// A file holding `bytes`, the same one for every input of the process (a file without a
// name, reached through /proc/self/fd).
QString fileWith(const QByteArray& bytes);

// A zip archive of (name, content) parts, stored or deflated by `deflate`.
QByteArray zipOf(const std::vector<std::pair<const char*, QByteArray>>& parts, bool deflate);

// Opens `path`, reads every row, checks what a reader promises (rows in order, no cell
// past the column limit, an error only at the end) and puts the rows through the mapping
// guess and the cleaner as an import would. Aborts on a broken promise.
void readWholeTable(const QString& path, const ReadOptions& options);

// The input cut at NUL bytes (which no XML part holds) into at most `parts` pieces.
std::vector<QByteArray> splitParts(const QByteArray& bytes, int parts);

}  // namespace rvx::import::fuzz
