// The messages of one unattended run made from typed text (--start-text, --main-text):
// spoken into a temporary folder of the run's own, removed with this object, so they go
// however the run ends (finished, refused, stopped by a signal).
#pragma once

#include <QString>

#include <string>
#include <vector>

namespace rvx::run {

class TypedMessages {
public:
    TypedMessages() = default;
    ~TypedMessages();
    TypedMessages(const TypedMessages&) = delete;
    TypedMessages& operator=(const TypedMessages&) = delete;

    // Speaks `text` ("@FILE": the text of a UTF-8 file) into the message file `name` of the
    // folder. The file's full path, or an empty string after `error` has said why not (in
    // the operator's language).
    QString make(const QString& text, const char* name, QString& error);

    // The temporary folder, empty until the first message is made.
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::vector<std::string> files_;
};

}  // namespace rvx::run
