#include "typed_messages.h"

#include "app/speech/speech.h"
#include "tools/common/usage.h"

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

QString TypedMessages::make(const QString& text, const char* name, QString& error) {
    QString spoken = text;
    if (text.startsWith(u'@')) {
        const std::string path = text.mid(1).toStdString();
        std::string why;
        if (!speech::readTextFile(path, spoken, why)) {
            error = QString::fromStdString(why);
            return {};
        }
    }
    const speech::Message message = speech::synthesize(spoken);
    if (!message.ok()) {
        error = tools::localText("rvx::speech", speech::refusalText(message.refusal));
        return {};
    }
    if (folder_.empty()) {
        // A fresh folder only this user can enter: nobody can put a link where a message goes.
        std::string pattern = QDir::tempPath().toStdString() + "/rovanix-run-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            error = tools::localText("rovanix-run", QT_TRANSLATE_NOOP("rovanix-run", "cannot make a temporary folder in %1: %2"))
                        .arg(QDir::tempPath(), QString::fromLocal8Bit(std::strerror(errno)));
            return {};
        }
        folder_ = pattern;
    }
    const std::string path = folder_ + "/" + name;
    if (const int e = speech::writeMessageFile(path, message.samples); e != 0) {
        error = tools::localText("rovanix-run", QT_TRANSLATE_NOOP("rovanix-run", "cannot write %1: %2"))
                    .arg(QString::fromStdString(path), QString::fromLocal8Bit(std::strerror(e)));
        return {};
    }
    files_.push_back(path);
    return QString::fromStdString(path);
}

}  // namespace rvx::run
