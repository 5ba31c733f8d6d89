// The readers behind openTable (internal to the import layer).
#pragma once

#include "app/import/table_source.h"

namespace rvx::import {

// Each returns the open source, or fills `error` with the reason (without the file name).
std::unique_ptr<TableSource> openDelimitedText(const QString& path, const ReadOptions& options, QString& error);
std::unique_ptr<TableSource> openXlsx(const QString& path, const ReadOptions& options, QString& error);
std::unique_ptr<TableSource> openOds(const QString& path, const ReadOptions& options, QString& error);

// The most columns a row is read with; cells further right are not read. A spreadsheet
// may declare a cell repeated across every column it has.
inline constexpr int kMaxColumns = 1024;

}  // namespace rvx::import
