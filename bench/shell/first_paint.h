// Prints how long after RVX_BENCH_T0 (nanoseconds of the real-time clock, set by the
// launching script just before it starts the program) the watched window was first
// painted, then ends the process at once.
#pragma once

#include <QEvent>
#include <QObject>

#include <cstdio>
#include <cstdlib>
#include <ctime>

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            const char* t0 = std::getenv("RVX_BENCH_T0");
            const double ns = double(now.tv_sec) * 1e9 + double(now.tv_nsec) - (t0 ? std::atof(t0) : 0.0);
            std::printf("shown_ms %.1f\n", ns / 1e6);
            std::fflush(stdout);
            std::_Exit(0);
        }
        return QObject::eventFilter(o, e);
    }
};
