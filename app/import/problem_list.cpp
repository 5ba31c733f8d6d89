/*
 * Keeps the rows an import refused: add stores up to kHeld of them in held_, then writes each
 * later one as four stream fields to a Spill, an unnamed file made on the first overflow and
 * shared by copies. forEach replays held_, then seeks the spill to its start, reads back s.rows
 * records, and seeks to its end so add can keep appending. Any failed write, flush, seek or read
 * sets failed, after which add drops rows and forEach answers false.
 */
#include "app/import/problem_list.h"

#include "app/import/unnamed_file.h"

#include <QDataStream>
#include <QFile>

#include <unistd.h>

namespace rvx::import {

struct ProblemList::Spill {
    QFile file;
    QDataStream stream;
    qint64 rows = 0;
    bool failed = false;

    Spill() {
        const int fd = openUnnamedFile();
        // failed covers both a negative descriptor and a QFile that would not take it;
        // AutoCloseHandle hands the descriptor to the QFile once open succeeds.
        failed = fd < 0 || !file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle);
        // Only when the QFile refused the descriptor is it still left here to close.
        if (failed && fd >= 0) ::close(fd);
        if (!failed) stream.setDevice(&file);
    }
};

ProblemList::ProblemList() = default;
ProblemList::~ProblemList() = default;
ProblemList::ProblemList(const ProblemList&) = default;
ProblemList& ProblemList::operator=(const ProblemList&) = default;

void ProblemList::add(RowProblem problem) {
    // count_ counts every row, held, spilled or dropped, so size() gives the full number even
    // after the spill failed.
    ++count_;
    if (held_.size() < kHeld) {
        held_.push_back(std::move(problem));
        return;
    }
    if (!spill_) spill_ = std::make_shared<Spill>();
    Spill& s = *spill_;
    if (s.failed) return;
    s.stream << problem.row << problem.value << qint32(problem.reason) << problem.column;
    // A write the file refused shows here once the file's buffer is written, or at the
    // flush before the rows are read back.
    if (s.stream.status() != QDataStream::Ok) s.failed = true;
    else ++s.rows;
}

bool ProblemList::forEach(const std::function<bool(const RowProblem&)>& each) const {
    for (const RowProblem& p : held_)
        if (!each(p)) return false;
    if (count_ == qint64(held_.size())) return true;
    if (!spill_ || spill_->failed) return false;
    Spill& s = *spill_;
    if (!s.file.flush() || !s.file.seek(0)) {
        s.failed = true;
        return false;
    }
    QDataStream in(&s.file);
    bool ok = true;
    for (qint64 i = 0; i < s.rows; ++i) {
        RowProblem p;
        qint32 reason = 0;
        in >> p.row >> p.value >> reason >> p.column;
        if (in.status() != QDataStream::Ok) {
            ok = false;
            break;
        }
        p.reason = Refusal(reason);
        if (!each(p)) {
            ok = false;
            break;
        }
    }
    // Later rows are added at the end.
    if (!s.file.seek(s.file.size())) s.failed = true;
    // Example: count_ 1500 with 1000 held needs s.rows of 500; fewer means rows were dropped, so
    // the answer is false.
    return ok && s.rows == count_ - qint64(held_.size());
}

}  // namespace rvx::import
