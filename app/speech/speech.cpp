#include "speech_internal.h"

#include "foundation/riff/riff.h"
#include "foundation/safefile/safe_file.h"

#include <QFile>
#include <QStringDecoder>

#include <cstring>

namespace rvx::speech {

namespace {

// The engine's female variant, for the female form of a Persian voice.
constexpr const char* kFemaleVariant = "+f3";
// The temporary files of a replaced message carry a recording's tag, so a leftover of
// either is cleaned up by the next of either.
constexpr const char* kRecordingTag = "rec";

riff::PcmFormat messageFormat() {
    riff::PcmFormat f;
    f.channels = 1;
    f.samplesPerSec = kSampleRate;
    f.bitsPerSample = 16;
    f.blockAlign = 2;
    f.avgBytesPerSec = kSampleRate * 2;
    return f;
}

// Blanks and the invisible joining controls (ZWNJ, ZWJ, direction marks) typed between them.
bool isBlank(const QString& text) {
    for (const QChar c : text) {
        if (!c.isSpace() && c.category() != QChar::Other_Format) return false;
    }
    return true;
}

bool hasWords(const QString& text) {
    for (const QChar c : text) {
        if (c.isLetterOrNumber()) return true;
    }
    return false;
}

}  // namespace

std::vector<Voice> persianVoices() {
    std::vector<detail::EngineVoice> engine;
    std::vector<Voice> voices;
    if (!detail::persianEngineVoices(engine)) return voices;
    for (const auto& v : engine) {
        voices.push_back({.id = v.name, .name = v.name, .female = false});
        if (v.formant) voices.push_back({.id = v.name + kFemaleVariant, .name = v.name, .female = true});
    }
    return voices;
}

const char* refusalText(Refusal r) {
    switch (r) {
        case Refusal::None: return "";
        case Refusal::EmptyText: return "the text is empty";
        case Refusal::TooLong: return "the text is too long for one message";
        case Refusal::NoWords: return "the text holds no word and no number to speak";
        case Refusal::NoSound: return "the text gives no sound";
        case Refusal::UnknownVoice: return "the chosen voice is not installed";
        case Refusal::NoEngine: return "the speech engine (espeak-ng) or its data cannot be loaded";
    }
    return "";
}

Message synthesize(const QString& text, const Settings& settings) {
    Message m;
    const QString typed = text.trimmed();
    if (isBlank(typed)) m.refusal = Refusal::EmptyText;
    else if (typed.size() > kMaxTextLength) m.refusal = Refusal::TooLong;
    else if (!hasWords(typed)) m.refusal = Refusal::NoWords;
    if (!m.ok()) return m;

    std::vector<std::int16_t> spoken;
    int rate = 0;
    // Control characters (a NUL would end the engine's text) are blanks to the engine.
    QString prepared = latinDigits(typed);
    for (QChar& c : prepared) {
        if (c.category() == QChar::Other_Control) c = QChar(u' ');
    }
    switch (detail::speak(splitByScript(prepared), settings, spoken, rate)) {
        case detail::EngineResult::Ok: break;
        case detail::EngineResult::NoEngine: m.refusal = Refusal::NoEngine; return m;
        case detail::EngineResult::UnknownVoice: m.refusal = Refusal::UnknownVoice; return m;
    }
    if (!detail::audible(spoken)) {
        m.refusal = Refusal::NoSound;
        return m;
    }
    m.samples = detail::toMessageFormat(spoken, rate);
    return m;
}

std::vector<char> waveImage(const std::vector<std::int16_t>& samples) {
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    const auto header =
        riff::waveHeader(messageFormat(), static_cast<std::uint32_t>(riff::kWaveHeaderSize - 8) + dataBytes, dataBytes);
    std::vector<char> image(header.begin(), header.end());
    image.resize(header.size() + dataBytes);
    std::memcpy(image.data() + header.size(), samples.data(), dataBytes);
    return image;
}

int writeMessageFile(const std::string& path, const std::vector<std::int16_t>& samples) {
    // The file is made whole in memory and replaced as a recording's is (same temporary
    // names), but only once it is safely on disk: the text can be spoken again, the
    // previous file cannot be had back.
    const std::vector<char> image = waveImage(samples);
    return safefile::replaceFileWith(path, std::string_view(image.data(), image.size()), kRecordingTag);
}

bool readTextFile(const std::string& path, QString& text, std::string& error) {
    // Four bytes for each character of the longest text, and room for line ends.
    constexpr qint64 kMaxBytes = qint64(kMaxTextLength) * 4 + 4096;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = "cannot read " + path + ": " + file.errorString().toStdString();
        return false;
    }
    const QByteArray bytes = file.read(kMaxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        error = "cannot read " + path + ": " + file.errorString().toStdString();
        return false;
    }
    if (bytes.size() > kMaxBytes) {
        error = path + " is too long for the text of one message";
        return false;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(bytes);
    if (utf8.hasError()) {
        error = path + " is not UTF-8 text";
        return false;
    }
    if (decoded.startsWith(QChar(0xFEFF))) decoded.remove(0, 1);
    text = decoded;
    return true;
}

}  // namespace rvx::speech
