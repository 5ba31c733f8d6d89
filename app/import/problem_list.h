// The rows an import did not take, in file order, in bounded memory: the first ones are
// held for the window to show, every later one goes to an unnamed temporary file that the
// system drops with the list (or with the process, however it ends).
#pragma once

#include "app/import/member_mapping.h"

#include <functional>
#include <memory>
#include <vector>

namespace rvx::import {

class ProblemList {
public:
    // Rows held in memory; a file of a million bad rows keeps only these.
    static constexpr std::size_t kHeld = 1000;

    ProblemList();
    ~ProblemList();
    // Copies share the rows on disk (a list is filled once, then read).
    ProblemList(const ProblemList&);
    ProblemList& operator=(const ProblemList&);

    void add(RowProblem problem);
    qint64 size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The first rows (at most kHeld).
    const std::vector<RowProblem>& held() const { return held_; }
    // Calls `each` with every row in order, until it answers false. False when the rows
    // beyond the held ones could not be kept (no room for the temporary file) or read back,
    // or `each` stopped: `each` then saw only some.
    bool forEach(const std::function<bool(const RowProblem&)>& each) const;

private:
    struct Spill;
    std::vector<RowProblem> held_;
    qint64 count_ = 0;
    std::shared_ptr<Spill> spill_;
};

}  // namespace rvx::import
