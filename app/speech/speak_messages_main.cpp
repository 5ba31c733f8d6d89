// rvx_speak_messages: spoken messages from UTF-8 text files, in the program's message
// format. The build makes the two demo messages with it.
//
//   rvx_speak_messages [--keep-existing] [--warn-only] TEXT WAVE [TEXT WAVE ...]
//
// --keep-existing leaves a wave file that is already there alone (one the operator
// recorded is never replaced); --warn-only reports a message that cannot be made and
// still ends with status 0, so a build goes on without it.
#include "app/speech/speech.h"

#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage = "usage: rvx_speak_messages [--keep-existing] [--warn-only] TEXT WAVE [TEXT WAVE ...]\n";

// Makes one message; an empty result, or why it could not be made.
std::string speakFile(const std::string& textPath, const std::string& wavePath) {
    QString text;
    std::string error;
    if (!rvx::speech::readTextFile(textPath, text, error)) return error;
    const auto message = rvx::speech::synthesize(text);
    if (!message.ok()) return textPath + ": " + rvx::speech::refusalText(message.refusal);
    if (const int e = rvx::speech::writeMessageFile(wavePath, message.samples); e != 0) {
        return "cannot write " + wavePath + ": " + std::strerror(e);
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    bool keepExisting = false;
    bool warnOnly = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--keep-existing") keepExisting = true;
        else if (a == "--warn-only") warnOnly = true;
        else if (a.rfind("--", 0) == 0) {
            std::fputs(kUsage, stderr);
            return 2;
        } else files.push_back(a);
    }
    if (files.empty() || files.size() % 2 != 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    int status = 0;
    for (std::size_t i = 0; i < files.size(); i += 2) {
        const std::string& wave = files[i + 1];
        if (keepExisting && QFileInfo(QString::fromStdString(wave)).exists()) continue;
        if (const std::string error = speakFile(files[i], wave); !error.empty()) {
            std::fprintf(stderr, "rvx_speak_messages: %s%s\n", warnOnly ? "warning: " : "", error.c_str());
            if (!warnOnly) status = 1;
            continue;
        }
        std::printf("Spoken message made: %s\n", wave.c_str());
    }
    return status;
}
