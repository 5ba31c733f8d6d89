// What every reader of one file shares: the question whether to stop, asked every
// kPollBytes of input (internal to the import layer).
#pragma once

#include <QtGlobal>

#include <functional>

namespace rvx::import {

inline constexpr qint64 kPollBytes = qint64(64) << 10;

class ReadGuard {
public:
    explicit ReadGuard(std::function<bool()> stop = {}) : stop_(std::move(stop)) {}

    // Counts `bytes` of input; false once a stop was asked for.
    bool read(qint64 bytes) {
        since_ += bytes;
        if (since_ >= kPollBytes) {
            since_ = 0;
            poll();
        }
        return !stopped_;
    }
    // Asks now; false once a stop was asked for.
    bool poll() {
        if (!stopped_ && stop_ && stop_()) stopped_ = true;
        return !stopped_;
    }
    bool stopped() const { return stopped_; }

private:
    std::function<bool()> stop_;
    qint64 since_ = 0;
    bool stopped_ = false;
};

}  // namespace rvx::import
