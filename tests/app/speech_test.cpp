// Messages from typed text: what the speech layer makes of texts, the files it writes, and
// the texts it refuses.
#include "app/speech/speech.h"
#include "foundation/riff/riff.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace rvx::speech {
namespace {

using Samples = std::vector<std::int16_t>;

constexpr int kRate = kSampleRate;
// Below this a sample is silence on a telephone line.
constexpr int kSilence = 64;
// The peak the layer keeps to (-1 dBFS), with one step of rounding.
constexpr int kPeakLimit = 29163 + 1;

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

double seconds(const Samples& s) { return double(s.size()) / kRate; }

int peakOf(const Samples& s, std::size_t from, std::size_t to) {
    int peak = 0;
    for (std::size_t i = from; i < to && i < s.size(); ++i) peak = std::max(peak, std::abs(int(s[i])));
    return peak;
}

// Where the sound starts and ends, in samples from either end.
std::size_t leadingSilence(const Samples& s) {
    std::size_t i = 0;
    while (i < s.size() && std::abs(int(s[i])) < kSilence) ++i;
    return i;
}
std::size_t trailingSilence(const Samples& s) {
    std::size_t i = 0;
    while (i < s.size() && std::abs(int(s[s.size() - 1 - i])) < kSilence) ++i;
    return i;
}

QString repeated(const QString& sentence, int length) {
    QString text;
    while (text.size() + sentence.size() <= length) text += sentence;
    return text;
}

// Reads a message file back: its format, and its samples.
Samples readMessage(const std::string& path, riff::PcmFormat& format) {
    riff::WaveReader reader;
    EXPECT_EQ(riff::kOk, reader.openFile(path));
    format = reader.format();
    Samples s(reader.dataSize() / 2);
    EXPECT_EQ(long(s.size() * 2), reader.read(reinterpret_cast<char*>(s.data()), s.size() * 2));
    return s;
}

struct SpokenCase {
    const char* name;
    QString text;
    double minSeconds;
    double maxSeconds;
};

void PrintTo(const SpokenCase& c, std::ostream* os) { *os << c.name; }

class SpokenTextTest : public ::testing::TestWithParam<SpokenCase> {};

TEST_P(SpokenTextTest, MakesAMessageFileInTheMessageFormat) {
    const SpokenCase& c = GetParam();
    const Message m = synthesize(c.text);
    ASSERT_TRUE(m.ok()) << refusalText(m.refusal);

    QTemporaryDir dir;
    const std::string path = dir.filePath("message.wav").toStdString();
    ASSERT_EQ(0, writeMessageFile(path, m.samples));
    riff::PcmFormat f;
    const Samples s = readMessage(path, f);
    EXPECT_EQ(f.formatTag, 1);
    EXPECT_EQ(f.samplesPerSec, 8000u);
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.bitsPerSample, 16);
    EXPECT_EQ(f.blockAlign, 2);
    EXPECT_EQ(f.avgBytesPerSec, 16000u);
    ASSERT_EQ(s, m.samples);
    // Marked as made from text, the mark counted in the RIFF size.
    EXPECT_TRUE(madeFromText(path));
    const std::string bytes = readBytes(path);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::uint32_t(std::uint8_t(bytes[4]) | std::uint8_t(bytes[5]) << 8 | std::uint8_t(bytes[6]) << 16 |
                            std::uint32_t(std::uint8_t(bytes[7])) << 24),
              bytes.size() - 8);

    EXPECT_GE(seconds(s), c.minSeconds);
    EXPECT_LE(seconds(s), c.maxSeconds);
    // Loud enough to be heard on a line, never clipped.
    const int peak = peakOf(s, 0, s.size());
    EXPECT_GT(peak, 8000);
    EXPECT_LE(peak, kPeakLimit);
    // Silence at both ends, but not so long that the line waits for the speech.
    const std::size_t edge = kRate * kEdgeSilenceMs / 1000;
    EXPECT_GE(leadingSilence(s), edge);
    EXPECT_LE(leadingSilence(s), edge + kRate / 5);
    EXPECT_GE(trailingSilence(s), edge);
    EXPECT_LE(trailingSilence(s), edge + kRate / 5);
}

const QString kSentence = QStringLiteral("جلسه گروه فردا ساعت ده صبح در دفتر مرکزي برگزار مي‌شود. ");

INSTANTIATE_TEST_SUITE_P(
    Texts, SpokenTextTest,
    ::testing::Values(SpokenCase{"PersianWords", kSentence, 2.0, 8.0},
                      SpokenCase{"PersianDigits", QStringLiteral("ساعت ۱۰:۳۰ روز ۲۵ ام"), 1.5, 6.0},
                      SpokenCase{"ArabicIndicDigits", QStringLiteral("ساعت ١٠:٣٠ روز ٢٥ ام"), 1.5, 6.0},
                      SpokenCase{"LatinDigits", QStringLiteral("ساعت 10:30 روز 25 ام"), 1.5, 6.0},
                      SpokenCase{"MixedLatin", QStringLiteral("لطفا به اتاق Meeting Room شماره 3 بياييد"), 2.0, 8.0},
                      SpokenCase{"OtherScript", QStringLiteral("سلام Привет"), 1.0, 4.0},
                      // A NUL inside is a blank: the words after it are still spoken.
                      SpokenCase{"ControlCharacters", QStringLiteral("سلام") + QChar(0) + kSentence, 2.5, 9.0},
                      // About 2000 characters: minutes at the default speed.
                      SpokenCase{"VeryLongText", repeated(kSentence, 2000), 90.0, 400.0}),
    [](const auto& info) { return std::string(info.param.name); });

double secondsOf(const QString& text, const Settings& settings = {}) {
    const Message m = synthesize(text, settings);
    EXPECT_TRUE(m.ok()) << text.toStdString() << ": " << refusalText(m.refusal);
    return seconds(m.samples);
}

TEST(SpokenDigitsTest, TheThreeDigitScriptsAreReadAsTheSameNumber) {
    const double latin = secondsOf(QStringLiteral("ساعت 1250"));
    // The engine's voicing varies by a few samples from one call to the next.
    EXPECT_NEAR(secondsOf(QStringLiteral("ساعت ۱۲۵۰")), latin, 0.01);
    EXPECT_NEAR(secondsOf(QStringLiteral("ساعت ١٢٥٠")), latin, 0.01);
    // "one thousand two hundred and fifty" takes far longer than the word alone.
    EXPECT_GT(latin, secondsOf(QStringLiteral("ساعت")) + 0.5);
}

TEST(SpokenSettingsTest, SpeedAndVoicesChangeTheMessage) {
    const QString text = kSentence;
    const double slow = secondsOf(text, Settings{.rate = kMinRate});
    const double fast = secondsOf(text, Settings{.rate = kMaxRate});
    EXPECT_GT(slow, 2 * fast);
    // Out-of-range settings are held to the range, not passed on.
    EXPECT_NEAR(secondsOf(text, Settings{.rate = 10000, .pitch = 1000}), fast, 0.05);

    const auto voices = persianVoices();
    ASSERT_GE(voices.size(), 2u);
    EXPECT_FALSE(voices[0].female);
    EXPECT_TRUE(std::any_of(voices.begin(), voices.end(), [](const Voice& v) { return v.female; }));
    for (const Voice& v : voices) {
        const Message m = synthesize(text, Settings{.voice = v.id});
        EXPECT_TRUE(m.ok()) << v.id;
    }
}

struct RefusedCase {
    const char* name;
    QString text;
    std::string voice;
    Refusal refusal;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedTextTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTextTest, GivesNoSamples) {
    const RefusedCase& c = GetParam();
    const Message m = synthesize(c.text, Settings{.voice = c.voice});
    EXPECT_EQ(m.refusal, c.refusal) << refusalText(m.refusal);
    EXPECT_TRUE(m.samples.empty());
    EXPECT_FALSE(std::string(refusalText(c.refusal)).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedTextTest,
    ::testing::Values(RefusedCase{"Empty", QString(), "fa", Refusal::EmptyText},
                      RefusedCase{"Blanks", QStringLiteral(" \n\t\u200c "), "fa", Refusal::EmptyText},
                      RefusedCase{"PunctuationOnly", QStringLiteral("؟!.،…"), "fa", Refusal::NoWords},
                      RefusedCase{"SymbolsOnly", QStringLiteral("* # + ="), "fa", Refusal::NoWords},
                      // A letter that is only a stretch of the line between letters.
                      RefusedCase{"NothingSpoken", QStringLiteral("ـــ"), "fa", Refusal::NoSound},
                      RefusedCase{"TooLong", QString(kMaxTextLength + 1, QChar(u'ب')), "fa", Refusal::TooLong},
                      RefusedCase{"UnknownVoice", QStringLiteral("سلام"), "no-such-voice", Refusal::UnknownVoice}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextPreparationTest, DigitsBecomeLatinDigits) {
    EXPECT_EQ(latinDigits(QStringLiteral("۰۱۲۳۴۵۶۷۸۹ ٠١٢٣٤٥٦٧٨٩ ۳٫۵ ۱٬۰۰۰ abc")),
              QStringLiteral("0123456789 0123456789 3.5 1,000 abc"));
}

TEST(TextPreparationTest, TextIsCutIntoStretchesByScript) {
    struct Case {
        QString text;
        std::vector<TextRun> runs;
    };
    const Case cases[] = {
        {QString(), {}},
        {QStringLiteral("42"), {{"", QStringLiteral("42")}}},
        {QStringLiteral("مي‌شود"), {{"", QStringLiteral("مي‌شود")}}},
        // Blanks stay with the stretch before them, or join the first one; digits after a
        // word of another script go back to the Persian voice.
        {QStringLiteral("12 سلام hello 3 دنيا"),
         {{"", QStringLiteral("12 سلام ")}, {"en", QStringLiteral("hello ")}, {"", QStringLiteral("3 دنيا")}}},
        {QStringLiteral("room12b"),
         {{"en", QStringLiteral("room")}, {"", QStringLiteral("12")}, {"en", QStringLiteral("b")}}},
        {QStringLiteral("Привет, مردم. Γεια"),
         {{"ru", QStringLiteral("Привет, ")}, {"", QStringLiteral("مردم. ")}, {"el", QStringLiteral("Γεια")}}},
        // A script with no voice of its own is read by the Persian voice with its neighbours.
        {QStringLiteral("سلام ཀ"), {{"", QStringLiteral("سلام ཀ")}}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitByScript(c.text), c.runs) << c.text.toStdString();
}

TEST(TextPreparationTest, NumbersDatesTimesAndTelephoneNumbersBecomePersianWords) {
    struct Case {
        QString text;
        QString spoken;
    };
    const Case cases[] = {
        // Numbers in the three digit scripts, with separators, decimals and leading zeros.
        {QStringLiteral("۱۲۵۰ ٢١ 0"), QStringLiteral("هزار و دویست و پنجاه بیست و یک صفر")},
        {QStringLiteral("۱٬۰۰۰٬۰۰۰ ریال"), QStringLiteral("یک میلیون ریال")},
        {QStringLiteral("2,000,013"), QStringLiteral("دو میلیون و سیزده")},
        {QStringLiteral("۳٫۵ و 0.05"), QStringLiteral("سه ممیز پنج و صفر ممیز صفر پنج")},
        {QStringLiteral("کد 007"), QStringLiteral("کد صفر صفر هفت")},
        {QStringLiteral("1000 1001 110000"), QStringLiteral("هزار هزار و یک صد و ده هزار")},
        {QStringLiteral("1234567890123456"),
         QStringLiteral("یک دو سه چهار پنج شش هفت هشت نه صفر یک دو سه چهار پنج شش")},
        // Dates of the Persian calendar: day as an ordinal, the month's name, the year.
        {QStringLiteral("تاریخ ۱۴۰۳/۰۵/۱۲ است"), QStringLiteral("تاریخ دوازدهم مرداد هزار و چهارصد و سه است")},
        {QStringLiteral("1402-12-1"), QStringLiteral("یکم اسفند هزار و چهارصد و دو")},
        {QStringLiteral("1399/1/3"), QStringLiteral("سوم فروردین هزار و سیصد و نود و نه")},
        {QStringLiteral("1400/07/30 1400/07/23"),
         QStringLiteral("سی‌ام مهر هزار و چهارصد بیست و سوم مهر هزار و چهارصد")},
        // No month 13: the numbers are read without their separators.
        {QStringLiteral("1403/13/40"), QStringLiteral("هزار و چهارصد و سه سیزده چهل")},
        {QStringLiteral("1/2"), QStringLiteral("یک دو")},
        // Times of day.
        {QStringLiteral("ساعت ۱۰:۳۰"), QStringLiteral("ساعت ده و سی دقیقه")},
        {QStringLiteral("ساعت 8:00"), QStringLiteral("ساعت هشت")},
        {QStringLiteral("23:05:09"), QStringLiteral("بیست و سه و پنج دقیقه و نه ثانیه")},
        // Telephone numbers in the groups people say them.
        {QStringLiteral("۰۹۱۲۳۴۵۶۷۸۹"), QStringLiteral("صفر، نهصد و دوازده، سیصد و چهل و پنج، شصت و هفت، هشتاد و نه")},
        {QStringLiteral("0912 345 6789"), QStringLiteral("صفر، نهصد و دوازده، سیصد و چهل و پنج، شصت و هفت، هشتاد و نه")},
        {QStringLiteral("021-88077665"), QStringLiteral("صفر، بیست و یک، هشتاد و هشت، صفر هفت، هفتاد و شش، شصت و پنج")},
        {QStringLiteral("+989121234567"),
         QStringLiteral("به علاوه‌ی نود و هشت، نهصد و دوازده، صد و بیست و سه، چهل و پنج، شصت و هفت")},
        // Digits right after a Latin word are words of the Persian text.
        {QStringLiteral("Windows 11"), QStringLiteral("Windows یازده")},
        {QStringLiteral("room12b و ۳تا"), QStringLiteral("room دوازده b و سه تا")},
    };
    for (const Case& c : cases) EXPECT_EQ(spokenForm(c.text), c.spoken) << c.text.toStdString();
}

TEST(TextPreparationTest, HostileNumbersBecomeWordsWithoutADigitLeft) {
    // Digits of any script (also beyond the first plane, two UTF-16 units each), very long
    // numbers, dates and times that are none, signs and stray separators.
    const QString texts[] = {
        QStringLiteral("\U0001D7D3 \U0001D7CF\U0001D7D0"),  // mathematical bold 5, 1 2
        QStringLiteral("\u0967\u0968 \u09EF"),               // Devanagari 1 2, Bengali 9
        QString(40, u'9'),
        QStringLiteral("1,000,000,000,000,000,000,000 و 0.00000000000000000001"),
        QStringLiteral("۱۴۰۳/۱۳/۴۰ ۱۴۰۳/۰۰/۰۰ 1599/12/31 9999/99/99"),
        QStringLiteral("25:61 24:00 -5 −3.5 1.2.3 ,,, 5:"),
        QStringLiteral("abc123def۴۵۶ghi"),
    };
    for (const QString& text : texts) {
        const QString spoken = spokenForm(text);
        for (const char32_t u : spoken.toUcs4()) EXPECT_FALSE(QChar::isDigit(u)) << spoken.toStdString();
    }
    EXPECT_EQ(spokenForm(QStringLiteral("\U0001D7D3")), QStringLiteral("پنج"));
    EXPECT_EQ(spokenForm(QStringLiteral("\u0967\u0968")), QStringLiteral("دوازده"));
    // A minus before a number is said; a dash between numbers or after a word is not.
    EXPECT_EQ(spokenForm(QStringLiteral("-5 و −3.5 و 3-5")), QStringLiteral("منفی پنج و منفی سه ممیز پنج و سه پنج"));
    EXPECT_EQ(spokenForm(QStringLiteral("۱۴۰۳/۱۳/۴۰")), QStringLiteral("هزار و چهارصد و سه سیزده چهل"));
}

TEST(TextPreparationTest, NoSeparatorOrNumberReachesTheEnglishVoice) {
    for (const QString& text : {QStringLiteral("Meeting ۱۴۰۳/۰۵/۱۲ at 10:30, call 0912-345-6789"),
                               QStringLiteral("ID 42-17 and 3/4")}) {
        std::vector<TextRun> english;
        for (const TextRun& run : splitByScript(spokenForm(text))) {
            if (!run.language.empty()) english.push_back(run);
        }
        ASSERT_FALSE(english.empty()) << text.toStdString();
        for (const TextRun& run : english) {
            for (const QChar c : run.text) {
                EXPECT_FALSE(c.isDigit() || c == u'/' || c == u':' || c == u'-') << run.text.toStdString();
            }
        }
    }
}

TEST(MessageImageTest, IsAWaveFileOfTheSamples) {
    const Samples samples = {0, 1000, -1000, 32767, -32768};
    const std::vector<char> image = waveImage(samples);
    riff::WaveReader reader;
    ASSERT_EQ(riff::kOk, reader.openMemory(image.data(), image.size()));
    EXPECT_EQ(reader.format().samplesPerSec, 8000u);
    EXPECT_EQ(reader.format().bitsPerSample, 16);
    Samples back(samples.size());
    ASSERT_EQ(long(back.size() * 2), reader.read(reinterpret_cast<char*>(back.data()), back.size() * 2));
    EXPECT_EQ(back, samples);
}

TEST(MessageFileTest, AFileThatCannotBeReplacedIsLeftAsItWas) {
    QTemporaryDir dir;
    const std::string readOnly = dir.filePath("First.wav").toStdString();
    std::ofstream(readOnly) << "before";
    ASSERT_EQ(0, ::chmod(readOnly.c_str(), 0444));
    EXPECT_EQ(EACCES, writeMessageFile(readOnly, Samples(800, 1000)));
    std::ifstream in(readOnly);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "before");

    const std::string folder = dir.filePath("Orginal.wav").toStdString();
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    EXPECT_EQ(EISDIR, writeMessageFile(folder, Samples(800, 1000)));
    // No temporary file stays behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("First.wav")});
}

TEST(MessageFileTest, OnlyAMessageFromTextIsTakenForOneAndTheOldOneIsKeptBesideIt) {
    QTemporaryDir dir;
    const std::string recorded = dir.filePath("First.wav").toStdString();
    const std::string fromText = dir.filePath("Orginal.wav").toStdString();
    const std::string fifo = dir.filePath("fifo.wav").toStdString();
    std::ofstream(recorded, std::ios::binary) << std::string(waveImage(Samples(800, 1000)).data(), 46 + 1600);
    ASSERT_EQ(0, writeMessageFile(fromText, Samples(800, 1000)));
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    EXPECT_TRUE(madeFromText(fromText));
    // A recording, a FIFO (not waited on), nothing, a folder.
    for (const std::string& path : {recorded, fifo, dir.filePath("none.wav").toStdString(), dir.path().toStdString()}) {
        EXPECT_FALSE(madeFromText(path)) << path;
    }

    EXPECT_EQ(previousMessagePath(recorded), dir.filePath("First-previous.wav").toStdString());
    EXPECT_EQ(previousMessagePath("/a/b.c/message"), "/a/b.c/message-previous");
    ASSERT_EQ(0, keepPreviousMessage(recorded));
    EXPECT_EQ(readBytes(dir.filePath("First-previous.wav").toStdString()), readBytes(recorded));
    EXPECT_EQ(ENOENT, keepPreviousMessage(dir.filePath("none.wav").toStdString()));
    EXPECT_EQ(EINVAL, keepPreviousMessage(fifo));
}

TEST(MessageFileTest, AKeptMessageNeverReplacesWhatStandsAtItsName) {
    QTemporaryDir dir;
    const std::string recorded = dir.filePath("First.wav").toStdString();
    std::ofstream(recorded, std::ios::binary) << "second recording";
    // The operator's own First-previous.wav, and a link at the next name.
    std::ofstream(dir.filePath("First-previous.wav").toStdString()) << "operator's own";
    const std::string elsewhere = dir.filePath("elsewhere").toStdString();
    std::ofstream(elsewhere) << "not to be touched";
    ASSERT_EQ(0, ::symlink(elsewhere.c_str(), dir.filePath("First-previous-2.wav").toStdString().c_str()));

    EXPECT_EQ(previousMessagePath(recorded), dir.filePath("First-previous-3.wav").toStdString());
    ASSERT_EQ(0, keepPreviousMessage(recorded));
    EXPECT_EQ(readBytes(dir.filePath("First-previous-3.wav").toStdString()), "second recording");
    EXPECT_EQ(readBytes(dir.filePath("First-previous.wav").toStdString()), "operator's own");
    EXPECT_TRUE(QFileInfo(dir.filePath("First-previous-2.wav")).isSymLink());
    EXPECT_EQ(readBytes(elsewhere), "not to be touched");

    // Every name taken: nothing is kept, nothing replaced, nothing temporary left.
    for (int n = 4; n <= 9; ++n) {
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("First-previous-%1.wav").arg(n)));
    }
    EXPECT_EQ(previousMessagePath(recorded), "");
    EXPECT_EQ(EEXIST, keepPreviousMessage(recorded));
    EXPECT_EQ(readBytes(dir.filePath("First-previous-3.wav").toStdString()), "second recording");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral("~rvx")), QStringList{});
}

TEST(MessageTextFileTest, ReadsUtf8AndRefusesAnythingElse) {
    QTemporaryDir dir;
    auto write = [&](const char* name, const std::string& bytes) {
        const std::string path = dir.filePath(name).toStdString();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    QString text;
    std::string error;
    ASSERT_TRUE(readTextFile(write("bom.txt", "\xEF\xBB\xBF" "سلام ۱۲\n"), text, error)) << error;
    EXPECT_EQ(text, QStringLiteral("سلام ۱۲\n"));

    const std::string refused[] = {
        write("latin1.txt", "caf\xE9"),
        write("long.txt", std::string(kMaxTextLength * 4 + 8192, 'a')),
        dir.path().toStdString(),
        dir.filePath("missing.txt").toStdString(),
    };
    // A FIFO with no writer: refused at once, not waited on.
    const std::string fifo = dir.filePath("fifo").toStdString();
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    for (const auto& path : {refused[0], refused[1], refused[2], refused[3], fifo}) {
        error.clear();
        EXPECT_FALSE(readTextFile(path, text, error)) << path;
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    // No name at all ("--start-text @"): refused with a reason of its own.
    error.clear();
    EXPECT_FALSE(readTextFile("", text, error));
    EXPECT_EQ(error, "no file name given");
}

}  // namespace
}  // namespace rvx::speech
