#include "typed_messages.h"

#include "app/speech/speech.h"

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace rvx::run {

TypedMessages::~TypedMessages() {
    // Only what was made here: the message files by name, then the folder if it is empty.
    for (const auto& f : files_) ::unlink(f.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
}

QString TypedMessages::make(const QString& text, const char* name, std::string& error) {
    QString spoken = text;
    if (text.startsWith(u'@')) {
        const std::string path = text.mid(1).toStdString();
        if (!speech::readTextFile(path, spoken, error)) return {};
    }
    const speech::Message message = speech::synthesize(spoken);
    if (!message.ok()) {
        error = speech::refusalText(message.refusal);
        return {};
    }
    if (folder_.empty()) {
        // A fresh folder only this user can enter: nobody can put a link where a message goes.
        std::string pattern = QDir::tempPath().toStdString() + "/rovanix-run-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            error = "cannot make a temporary folder in " + QDir::tempPath().toStdString() + ": " + std::strerror(errno);
            return {};
        }
        folder_ = pattern;
    }
    const std::string path = folder_ + "/" + name;
    if (const int e = speech::writeMessageFile(path, message.samples); e != 0) {
        error = "cannot write " + path + ": " + std::strerror(e);
        return {};
    }
    files_.push_back(path);
    return QString::fromStdString(path);
}

}  // namespace rvx::run
