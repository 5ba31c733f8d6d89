// The readers behind openTable (internal to the import layer), and the limits every one of
// them keeps. A file beyond a limit is refused, naming the file (the caller's part) and the
// limit (the reason's part); nothing read from outside grows without bound.
#pragma once

#include "app/import/input_file.h"
#include "app/import/read_guard.h"
#include "app/import/table_source.h"

#include <memory>

namespace rvx::import {

class ZipArchive;

// Each returns the open source, or fills `error` with the reason (without the file name).
// The source keeps `file` (and the guard) for as long as it reads.
std::unique_ptr<TableSource> openDelimitedText(std::shared_ptr<InputFile> file, const ReadOptions& options,
                                               std::shared_ptr<ReadGuard> guard, QString& error);
std::unique_ptr<TableSource> openXlsx(std::unique_ptr<ZipArchive> zip, const ReadOptions& options,
                                      std::shared_ptr<ReadGuard> guard, QString& error);
std::unique_ptr<TableSource> openOds(std::unique_ptr<ZipArchive> zip, const ReadOptions& options,
                                     std::shared_ptr<ReadGuard> guard, QString& error);

// The sheet to read of a workbook whose sheets are `names` (`hidden` flags them; `active`
// is the one the workbook was showing, -1 when it does not say): ReadOptions' choice, or
// the active sheet when visible, or the first visible one. -1 when the choice names none.
int chooseSheet(const QStringList& names, const QVector<bool>& hidden, int active, const ReadOptions& options);

// ---- Limits ----------------------------------------------------------------------------
// Rows of one table (a sheet, or the records of a text file): a spreadsheet's own. A row
// with something in it further down is refused; empty rows a sheet declares beyond it are
// not read.
inline constexpr qint64 kMaxRows = 1048576;
// The most columns a row is read with; cells further right are not read. A spreadsheet
// may declare a cell repeated across every column it has.
inline constexpr int kMaxColumns = 1024;
// Fields of one record of a text file: a spreadsheet's 16 384 columns.
inline constexpr qint64 kMaxFields = 16384;
// Characters of one cell or field (a spreadsheet's own limit), and of an XLSX shared string.
inline constexpr qsizetype kMaxCellChars = 32767;
// Bytes a table is read from: a text file's size, or a sheet's part once inflated.
inline constexpr qint64 kMaxTableBytes = qint64(1) << 30;
// The XLSX table of shared strings once inflated: it is held while the sheet is read.
inline constexpr qint64 kMaxSharedStringsBytes = qint64(128) << 20;
// Every other part once inflated: the package's lists of parts, the workbook, its styles
// and settings. They name the sheets; a real one is a few kilobytes.
inline constexpr qint64 kMaxSmallPartBytes = qint64(16) << 20;
// The ODS "mimetype" part: its kind is a few bytes; only these are read.
inline constexpr qint64 kMaxKindBytes = 128;
// XML elements inside one another (a sheet's cells sit 4 to 8 deep).
inline constexpr int kMaxDepth = 64;
// Bytes of one XML item: a tag with its attributes, or one run of text between tags.
inline constexpr qint64 kMaxItemBytes = qint64(1) << 20;
// Merged ranges of one sheet.
inline constexpr int kMaxMerges = 65536;
// Time: every reader works through at most the bytes above (each part once or twice, a
// text file once to find its encoding, then once per reading), and asks its stop every
// kPollBytes of input, so a stop is noticed within a few milliseconds of work.

}  // namespace rvx::import
