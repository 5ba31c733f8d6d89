/*
 * Shared engine helpers: waiting for a time while messages are processed, and turning a reader's
 * open failure into an error number.
 */
#include "voice/engine_support.h"

#include "foundation/common/kdcommon.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace rvx::voice {

void pumpFor(core::Duration d) {
    auto& s = core::Scheduler::instance();
    // In virtual mode time is advanced by d instead of waiting.
    if (s.mode() == core::Scheduler::Mode::Virtual) {
        s.runFor(d);
        return;
    }
    s.processPending();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()), &loop,
                       &QEventLoop::quit);
    loop.exec();
    s.processPending();
}

int openFailureNumber(const riff::WaveReader& reader, const std::string& fileName, bool playback) {
    int n = MmioErrorToNumber(ErrnoToMmioError(reader.openErrno()), fileName);
    // On the playback paths -1 becomes -89.
    return (playback && n == -1) ? -89 : n;
}

}  // namespace rvx::voice
