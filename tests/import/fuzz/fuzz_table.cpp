/*
 * Test helpers shared by the import fuzz targets. fileWith rewrites one anonymous in-memory file
 * and returns a path to it, zipOf builds a zip archive in memory, and splitParts cuts input at NUL
 * bytes. readWholeTable opens a path with openTable and reads every row, then rewinds and reads
 * again. It then feeds the first twenty rows through guessMapping and MemberCleaner, and aborts if
 * a reader breaks its rules on row order, column limit, end state or rewind. The descriptor made
 * by the first fileWith call is reused by every later call, so each call replaces what earlier
 * paths show.
 */
#include "fuzz_table.h"

#include "app/import/member_mapping.h"
#include "app/import/readers.h"

#include <QVector>

#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>
#include <zip.h>

namespace rvx::import::fuzz {

QString fileWith(const QByteArray& bytes) {
    // The descriptor is created once per process and never closed. Truncating it and then writing
    // at offset 0 replaces the previous input. Any failure aborts, because a stale file would
    // mislead the run.
    static const int fd = ::memfd_create("rvx-fuzz-table", 0);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, bytes.constData(), std::size_t(bytes.size()), 0) !=
                                                  ssize_t(bytes.size()))
        std::abort();
    // The path reopens the same memory file through procfs, so readers that only take a file name
    // can open it.
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

QByteArray zipOf(const std::vector<std::pair<const char*, QByteArray>>& parts, bool deflate) {
    zip_error_t ze;
    zip_error_init(&ze);
    // An empty, growable buffer source is the archive's backing store. zip_source_keep adds a
    // reference so that zip_close leaves it alive, and the finished archive can then be read back
    // from it.
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &ze);
    zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &ze);
    if (!za) std::abort();
    zip_source_keep(buffer);
    for (const auto& [name, content] : parts) {
        // With freep 0 the content is not copied, so `parts` must outlive zip_close, which is
        // where the bytes are read.
        zip_source_t* s = zip_source_buffer(za, content.constData(), zip_uint64_t(content.size()), 0);
        const zip_int64_t i = zip_file_add(za, name, s, ZIP_FL_ENC_UTF_8);
        if (i < 0 || zip_set_file_compression(za, zip_uint64_t(i), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) < 0)
            std::abort();
    }
    if (zip_close(za) != 0) std::abort();
    zip_stat_t st;
    QByteArray bytes;
    // After close, the buffer holds the whole archive. stat gives its size, so it can be read back
    // in one call.
    if (zip_source_stat(buffer, &st) != 0 || zip_source_open(buffer) != 0) std::abort();
    bytes.resize(qsizetype(st.size));
    if (zip_source_read(buffer, bytes.data(), st.size) != zip_int64_t(st.size)) std::abort();
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&ze);
    return bytes;
}

void readWholeTable(const QString& path, const ReadOptions& options) {
    OpenResult opened = openTable(path, options);
    if (!opened.source) {
        if (opened.error.isEmpty()) std::abort();  // a refusal always says why
        return;
    }
    TableSource& source = *opened.source;
    QVector<Row> first;
    Row row;
    qint64 last = 0;
    while (source.next(row)) {
        // Row numbers must strictly rise and be above 0, since last starts at 0. No row may hold
        // more than kMaxColumns cells.
        if (row.number <= last || row.cells.size() > kMaxColumns) std::abort();
        last = row.number;
        // Only the first 20 rows are kept; they serve both the rewind comparison and the mapping
        // guess.
        if (first.size() < 20) first << row;
    }
    if (source.next(row)) std::abort();  // the end (or an error) stays the end
    // Read again after a rewind: the same rows and the same end.
    const qint64 count = last;
    const QString error = source.error();
    // A rewind may be refused, but only with an error text.
    if (!source.rewind()) {
        if (source.error().isEmpty()) std::abort();
    } else {
        qsizetype i = 0;
        last = 0;
        while (source.next(row)) {
            // Only the first 20 rows are compared cell by cell. Later rows need only end at the
            // same row number with the same error text.
            if (i < first.size() && (row.number != first[i].number || row.cells.size() != first[i].cells.size()))
                std::abort();
            for (qsizetype c = 0; i < first.size() && c < row.cells.size(); ++c)
                if (row.cells[c].text != first[i].cells[c].text || row.cells[c].kind != first[i].cells[c].kind)
                    std::abort();
            ++i;
            last = row.number;
        }
        if (last != count || source.error() != error) std::abort();
    }
    // The rows seen first through the mapping guess and the cleaner, every option on.
    const Mapping mapping = guessMapping(first);
    // Two passes: first restoreLeadingZero off with keepDuplicates on, then the reverse.
    for (const bool restore : {false, true}) {
        MemberCleaner cleaner(mapping, CleanOptions{.restoreLeadingZero = restore, .keepDuplicates = !restore},
                              source.kind());
        for (const Row& r : first) {
            RowProblem problem;
            bool zero = false;
            const auto member = cleaner.clean(r, problem, zero);
            // A rejected row must carry a reason. The refusal text and parsed dates are discarded;
            // those calls run only to exercise the code.
            if (!member && problem.reason == Refusal::None) std::abort();
            (void)refusalText(problem);
            for (const Cell& c : r.cells) (void)parseDate(c);
        }
    }
}

// Example: "a\0b\0c\0d" with parts 3 gives "a", "b" and "c\0d", because after parts-1 cuts the
// remainder stays whole. The result always has at least one piece; empty input gives one empty
// piece.
std::vector<QByteArray> splitParts(const QByteArray& bytes, int parts) {
    std::vector<QByteArray> out;
    qsizetype from = 0;
    while (int(out.size()) < parts - 1) {
        const qsizetype nul = bytes.indexOf('\0', from);
        if (nul < 0) break;
        out.push_back(bytes.mid(from, nul - from));
        from = nul + 1;
    }
    out.push_back(bytes.mid(from));
    return out;
}

}  // namespace rvx::import::fuzz
