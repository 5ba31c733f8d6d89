// Plays one wave file with DOReroz on an ALSA PCM ("null" unless told otherwise), in real
// time, the way a command-line program uses the component, and exits when it has ended.
//   bench_voice_play FILE [PCM]
// compare.sh runs it beside aplay on the same file and device and compares CPU time.
#include "foundation/core/scheduler.h"
#include "foundation/wave/alsa.h"
#include "foundation/wave/device.h"
#include "voice/doreroz.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [PCM]\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    rvx::core::Scheduler::resetReal();
    const std::string pcm = argc > 2 ? argv[2] : "null";
    const auto device = static_cast<int>(rvx::wave::addOutputDevice(rvx::wave::makeAlsaOutputDevice(pcm, pcm)));

    rvx::DOReroz voice;
    int error = 0;
    voice.OnSoundState = [&](rvx::TComponent*, rvx::TSoundState s, int, int err) {
        if (s == rvx::ssError) error = err;
        if (s == rvx::ssPlayDone) QCoreApplication::quit();
    };
    int r = voice.Play(device, argv[1], 0, -1);
    if (r != 0) {
        std::fprintf(stderr, "Play: %d %s\n", r, voice.GetErrorText(r).c_str());
        return 1;
    }
    app.exec();
    rvx::core::Scheduler::instance().processPending();
    if (error != 0) {
        std::fprintf(stderr, "playback error: %d %s\n", error, voice.GetErrorText(error).c_str());
        return 1;
    }
    return 0;
}
