/*
 * Builds the dialog that turns typed text into a spoken message. The constructor fills the voice
 * list and the speed and pitch sliders; each button then asks the speech layer for a fresh message
 * made from the current text and settings(). "Listen" turns that message into a wave image, keeps
 * it in previewImage_ and hands its memory to OnPreview. "Save" writes the message over the target
 * file once mayReplaceTarget allows it. The destructor and done() both call stopPreview, so
 * OnStopPreview runs before the window that owns the image goes.
 */
#include "text_message_dialog.h"

#include "rtl_text.h"
#include "app/texts/texts.h"

#include "foundation/core/ui_services.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QIcon>

#include <cerrno>
#include <cstring>

namespace rvx::app {

namespace {

// Each refusal maps to its text; None, and any value the switch does not list, falls through to an
// empty string.
const char* refusalMessage(speech::Refusal r) {
    switch (r) {
        case speech::Refusal::None: break;
        case speech::Refusal::EmptyText: return texts::kSpeechEmptyText;
        case speech::Refusal::TooLong: return texts::kSpeechTooLong;
        case speech::Refusal::NoWords: return texts::kSpeechNoWords;
        case speech::Refusal::NoSound: return texts::kSpeechNoSound;
        case speech::Refusal::UnknownVoice: return texts::kSpeechNoVoice;
        case speech::Refusal::NoEngine: return texts::kSpeechNoEngine;
    }
    return "";
}

QString voiceLabel(const speech::Voice& v, bool several) {
    QString label = QString::fromUtf8(v.female ? texts::kSpeechFemaleVoice : texts::kSpeechMaleVoice);
    // With more than one Persian voice installed, each one's own name tells them apart.
    if (several) label += QStringLiteral(" (%1)").arg(QString::fromStdString(v.name));
    return label;
}

}  // namespace

TextMessageDialog::TextMessageDialog(const QString& target, QWidget* parent) : QDialog(parent), target_(target) {
    ui.setupUi(this);
    setRightToLeftText(ui.textBox);
    ui.previewButton->setIcon(QIcon(QStringLiteral(":/images/buttons/play.png")));
    ui.stopButton->setIcon(QIcon(QStringLiteral(":/images/buttons/stop.png")));
    ui.saveButton->setIcon(QIcon(QStringLiteral(":/images/buttons/save.png")));

    const auto voices = speech::persianVoices();
    // Only male voices are counted. With two male voices every label gets its name added, female
    // ones included; with one male and one female voice, neither label does.
    const bool several = std::count_if(voices.begin(), voices.end(), [](const auto& v) { return !v.female; }) > 1;
    // The item data holds the voice id, which settings() reads back.
    for (const auto& v : voices) ui.voiceBox->addItem(voiceLabel(v, several), QString::fromStdString(v.id));

    // The value label is set directly as well, because setValue emits valueChanged only when the
    // slider's value actually changes.
    auto slider = [](QSlider* s, QLabel* value, int low, int high, int start) {
        connect(s, &QSlider::valueChanged, value, [value](int v) { value->setNum(v); });
        s->setRange(low, high);
        s->setValue(start);
        value->setNum(start);
    };
    slider(ui.speedSlider, ui.speedValue, speech::kMinRate, speech::kMaxRate, speech::kDefaultRate);
    slider(ui.pitchSlider, ui.pitchValue, speech::kMinPitch, speech::kMaxPitch, speech::kDefaultPitch);

    connect(ui.previewButton, &QPushButton::clicked, this, [this] { previewButtonClick(); });
    connect(ui.stopButton, &QPushButton::clicked, this, [this] { stopButtonClick(); });
    connect(ui.saveButton, &QPushButton::clicked, this, [this] { saveButtonClick(); });
    connect(ui.closeButton, &QPushButton::clicked, this, &QDialog::reject);
    ui.textBox->setFocus();
}

TextMessageDialog::~TextMessageDialog() { stopPreview(); }

speech::Settings TextMessageDialog::settings() const {
    speech::Settings s;
    // With no voices installed the index is -1, and the voice keeps the default from
    // speech::Settings.
    if (ui.voiceBox->currentIndex() >= 0) s.voice = ui.voiceBox->currentData().toString().toStdString();
    s.rate = ui.speedSlider->value();
    s.pitch = ui.pitchSlider->value();
    return s;
}

std::optional<speech::Message> TextMessageDialog::makeMessage() {
    // Synthesis runs on the UI thread and blocks it, so the wait cursor is shown until it returns.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    speech::Message m = speech::synthesize(ui.textBox->toPlainText(), settings());
    QApplication::restoreOverrideCursor();
    if (!m.ok()) {
        core::ui().showMessage(refusalMessage(m.refusal));
        return std::nullopt;
    }
    return m;
}

void TextMessageDialog::previewButtonClick() {
    const auto m = makeMessage();
    if (!m) return;
    // The playing image is replaced only once its playback has stopped.
    stopPreview();
    // previewImage_ keeps the image alive after this call, so the pointer given to OnPreview stays
    // valid until stopPreview.
    previewImage_ = speech::waveImage(m->samples);
    if (OnPreview) OnPreview(previewImage_.data(), static_cast<int>(previewImage_.size()));
}

void TextMessageDialog::stopButtonClick() { stopPreview(); }

void TextMessageDialog::saveButtonClick() {
    const auto m = makeMessage();
    if (!m) return;
    // This is checked only after synthesis succeeds, so refused text never asks the operator
    // anything or moves the old file.
    if (!mayReplaceTarget()) return;
    // A non-zero return is an errno value; strerror turns it into the reason shown under the file
    // name.
    if (const int error = speech::writeMessageFile(target_.toStdString(), m->samples); error != 0) {
        core::ui().showMessage(std::string(texts::kSpeechSaveFailed) + "\n" + target_.toStdString() + "\n" +
                               std::strerror(error));
        return;
    }
    // accept() ends the dialog through done(), which stops any preview still playing.
    accept();
}

bool TextMessageDialog::mayReplaceTarget() {
    const std::string target = target_.toStdString();
    // Nothing there, or a message made from text earlier: it can be spoken again.
    if (!QFileInfo::exists(target_) || speech::madeFromText(target)) return true;
    // A recording or a chosen file: asked first, and kept under a name of its own that the
    // operator can choose as the message again.
    const std::string kept = speech::previousMessagePath(target);
    if (kept.empty()) {
        // Every name for a kept message is taken: nothing is replaced.
        core::ui().showMessage(std::string(texts::kSpeechKeepFailed) + "\n" + target + "\n" + std::strerror(EEXIST));
        return false;
    }
    if (!core::ui().confirm(std::string(texts::kSpeechReplaceQuestion) + "\n" + target + "\n" +
                            texts::kSpeechPreviousKept + "\n" + kept)) {
        return false;
    }
    // The previous file is kept only after the operator agrees; if keeping it fails, false stops
    // "save" and the target is not written.
    if (const int error = speech::keepPreviousMessage(target); error != 0) {
        core::ui().showMessage(std::string(texts::kSpeechKeepFailed) + "\n" + kept + "\n" + std::strerror(error));
        return false;
    }
    return true;
}

void TextMessageDialog::done(int result) {
    stopPreview();
    QDialog::done(result);
}

void TextMessageDialog::stopPreview() {
    // previewImage_ is never cleared here, so after the first preview every later stop calls
    // OnStopPreview again.
    if (!previewImage_.empty() && OnStopPreview) OnStopPreview();
}

}  // namespace rvx::app
