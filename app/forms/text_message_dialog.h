// The window that makes a message from typed text: the text, a Persian voice, speed and
// pitch; "listen" plays it on the sound card, "save" writes it as the message file and
// closes the window. The speech itself is the speech layer's.
#pragma once

#include "ui_text_message_dialog.h"

#include "app/speech/speech.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace rvx::app {

class TextMessageDialog : public QDialog {
    Q_OBJECT
public:
    // `target`: the message file that "save" replaces.
    explicit TextMessageDialog(const QString& target, QWidget* parent = nullptr);
    // Stops a preview still playing from this window's memory.
    ~TextMessageDialog() override;

    void previewButtonClick();
    void stopButtonClick();
    void saveButtonClick();

    const QString& target() const { return target_; }
    speech::Settings settings() const;

    // Plays a wave image on the sound card (the image stays valid until OnStopPreview).
    std::function<void(const void* image, int size)> OnPreview;
    std::function<void()> OnStopPreview;

    Ui::TextMessageDialog ui;

protected:
    void done(int result) override;

private:
    // The message of the text as it stands, or nothing after telling the operator why not.
    std::optional<speech::Message> makeMessage();
    // Whether "save" may replace the target: yes when there is none or it was made from
    // text; a recording or chosen file is replaced only when the operator agrees, after it
    // has been kept beside it. False after telling the operator why not.
    bool mayReplaceTarget();
    void stopPreview();

    QString target_;
    std::vector<char> previewImage_;
};

}  // namespace rvx::app
