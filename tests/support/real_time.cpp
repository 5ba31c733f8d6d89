/*
 * Prepares a test process for real time. useRealTime makes sure a QCoreApplication exists before
 * it puts the scheduler in real mode. useAlsaTestPcms writes an ALSA configuration whose
 * file-backed PCMs let audio code play and capture without a sound card.
 */
#include "real_time.h"

#include "foundation/core/scheduler.h"

#include <QCoreApplication>

#include <cstdlib>
#include <fstream>

namespace rvx::test {

void useRealTime() {
    if (!QCoreApplication::instance()) {
        // argc and argv are static because QCoreApplication keeps referring to them for as long as
        // it exists.
        static int argc = 1;
        static char arg0[] = "rovanix-test";
        static char* argv[] = {arg0, nullptr};
        new QCoreApplication(argc, argv);  // lives for the whole test program
    }
    core::Scheduler::resetReal();
}

std::filesystem::path useAlsaTestPcms(const std::filesystem::path& dir, const std::string& outDescription,
                                      const std::string& inDescription, const void* input, std::size_t size) {
    // The input bytes are written to in.raw first, so the capture PCM named in the configuration
    // reads exactly those `size` bytes.
    std::filesystem::create_directories(dir);
    const auto outFile = dir / "out.raw";
    const auto inFile = dir / "in.raw";
    std::ofstream(inFile, std::ios::binary).write(static_cast<const char*>(input), static_cast<std::streamsize>(size));
    const auto conf = dir / "asound.conf";
    // ALSA's standard alsa.conf is included first so the built-in null PCM is defined. Each test
    // PCM passes data on to null while the file plugin writes played bytes to out.raw; the capture
    // PCM takes its input from in.raw.
    std::ofstream(conf) << "</usr/share/alsa/alsa.conf>\n"
                        << "pcm.rvxtestout {\n  type file\n  slave.pcm \"null\"\n  file \"" << outFile.string()
                        << "\"\n  format \"raw\"\n  hint { show on description \"" << outDescription << "\" }\n}\n"
                        << "pcm.rvxtestin {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n  infile \""
                        << inFile.string() << "\"\n  format \"raw\"\n  hint { show on description \""
                        << inDescription << "\" }\n}\n";
    ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    return outFile;
}

}  // namespace rvx::test
