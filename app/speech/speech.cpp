#include "speech_internal.h"

#include "foundation/riff/riff.h"
#include "foundation/safefile/safe_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rvx::speech {

namespace {

// The engine's female variant, for the female form of a Persian voice.
constexpr const char* kFemaleVariant = "+f3";
// The temporary files of a replaced message carry a recording's tag, so a leftover of
// either is cleaned up by the next of either.
constexpr const char* kRecordingTag = "rec";
// The last bytes of a message file spoken from text: a LIST/INFO chunk naming the software
// that made it.
constexpr char kTextMark[] = "LIST\x20\0\0\0INFOISFT\x14\0\0\0Rovanix typed text.\0";
static_assert(sizeof kTextMark - 1 == 8 + 0x20);
// A message kept aside is read whole: more than this is no message.
constexpr qint64 kMaxKeptMessageBytes = qint64(1) << 30;
// Names tried for a kept message: First-previous.wav, First-previous-2.wav, ...
constexpr int kMaxKeptMessages = 9;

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
        case Refusal::EmptyText: return QT_TRANSLATE_NOOP("rvx::speech", "the text is empty");
        case Refusal::TooLong: return QT_TRANSLATE_NOOP("rvx::speech", "the text is too long for one message");
        case Refusal::NoWords: return QT_TRANSLATE_NOOP("rvx::speech", "the text holds no word and no number to speak");
        case Refusal::NoSound: return QT_TRANSLATE_NOOP("rvx::speech", "the text gives no sound");
        case Refusal::UnknownVoice: return QT_TRANSLATE_NOOP("rvx::speech", "the chosen voice is not installed");
        case Refusal::NoEngine:
            return QT_TRANSLATE_NOOP("rvx::speech", "the speech engine (espeak-ng) or its data cannot be loaded");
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
    QString prepared = spokenForm(typed);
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
    // previous file cannot be had back. It ends with the mark of a message from text,
    // counted in the RIFF size (readers skip the chunk).
    std::vector<char> image = waveImage(samples);
    image.insert(image.end(), std::begin(kTextMark), std::end(kTextMark) - 1);
    const auto riffSize = static_cast<std::uint32_t>(image.size() - 8);
    for (int i = 0; i < 4; ++i) image[4 + i] = static_cast<char>((riffSize >> (8 * i)) & 0xFF);
    return safefile::replaceFileWith(path, std::string_view(image.data(), image.size()), kRecordingTag);
}

bool madeFromText(const std::string& path) {
    constexpr auto kMarkSize = sizeof kTextMark - 1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st = {};
    char tail[kMarkSize];
    const bool marked = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= off_t(kMarkSize) &&
                        ::pread(fd, tail, kMarkSize, st.st_size - off_t(kMarkSize)) == ssize_t(kMarkSize) &&
                        std::memcmp(tail, kTextMark, kMarkSize) == 0;
    ::close(fd);
    return marked;
}

std::string previousMessagePath(const std::string& path) {
    const QFileInfo f(QString::fromStdString(path));
    const QString suffix = f.suffix().isEmpty() ? QString() : u'.' + f.suffix();
    // The first name nothing stands at (not even a link): a message kept earlier, or a
    // file of the operator's own by that name, is never replaced.
    for (int n = 1; n <= kMaxKeptMessages; ++n) {
        const QString number = n == 1 ? QString() : u'-' + QString::number(n);
        const std::string name =
            f.dir().filePath(f.completeBaseName() + QStringLiteral("-previous") + number + suffix).toStdString();
        struct stat st = {};
        if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
    }
    return {};
}

int keepPreviousMessage(const std::string& path) {
    QFile file(QString::fromStdString(path));
    const QFileInfo info(file);
    if (!info.isFile()) return info.exists() ? EINVAL : ENOENT;
    if (info.size() > kMaxKeptMessageBytes) return EFBIG;
    if (!file.open(QIODevice::ReadOnly)) return EACCES;
    const QByteArray bytes = file.read(kMaxKeptMessageBytes + 1);
    if (file.error() != QFileDevice::NoError) return EIO;
    if (bytes.size() > kMaxKeptMessageBytes) return EFBIG;
    // A name nothing stands at, taken only if it is still free once the copy is complete
    // (a hard link of the complete copy: never a half-written file, never over another).
    const std::string kept = previousMessagePath(path);
    if (kept.empty()) return EEXIST;
    safefile::Replacement copy(kRecordingTag, safefile::Links::Replace);
    if (const int error = copy.open(kept); error != 0) return error;
    if (const int error = safefile::writeAll(copy.fd(), std::string_view(bytes.constData(), bytes.size()));
        error != 0) {
        return error;
    }
    if (const int error = copy.sync(); error != 0) return error;
    const int error = ::link(copy.temporary().c_str(), kept.c_str()) == 0 ? 0 : errno;
    copy.discard();
    return error;
}

bool readTextFile(const std::string& path, QString& text, std::string& error) {
    // Four bytes for each character of the longest text, and room for line ends.
    constexpr qint64 kMaxBytes = qint64(kMaxTextLength) * 4 + 4096;
    const QString name = QString::fromStdString(path);
    auto fail = [&](const char* source, const QString& why = {}) {
        error = QCoreApplication::translate("rvx::speech", source).arg(name, why).toStdString();
        return false;
    };
    if (path.empty()) {
        error = QCoreApplication::translate("rvx::speech", "no file name given").toStdString();
        return false;
    }
    // Opened without waiting: a FIFO or a device is refused, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(QT_TRANSLATE_NOOP("rvx::speech", "cannot read %1: %2"), QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(QT_TRANSLATE_NOOP("rvx::speech", "cannot read %1: %2"),
                    QCoreApplication::translate("rvx::speech", "not a regular file"));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(QT_TRANSLATE_NOOP("rvx::speech", "cannot read %1: %2"), file.errorString());
    }
    const QByteArray bytes = file.read(kMaxBytes + 1);
    if (file.error() != QFileDevice::NoError) return fail(QT_TRANSLATE_NOOP("rvx::speech", "cannot read %1: %2"), file.errorString());
    if (bytes.size() > kMaxBytes) return fail(QT_TRANSLATE_NOOP("rvx::speech", "%1 is too long for the text of one message"));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(bytes);
    if (utf8.hasError()) return fail(QT_TRANSLATE_NOOP("rvx::speech", "%1 is not UTF-8 text"));
    if (decoded.startsWith(QChar(0xFEFF))) decoded.remove(0, 1);
    text = decoded;
    return true;
}

}  // namespace rvx::speech
