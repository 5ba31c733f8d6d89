// Spoken messages made from typed text, offline.
//
// Text is spoken by the espeak-ng speech engine (its library, in this process) and turned
// into the program's message format: 8000 samples per second, one channel, 16 bits, with
// a short silence at both ends so that the first syllable is not lost on a line that is
// still connecting, and peaks kept below full scale.
//
// Text is taken as typed. Numbers in any of the three digit scripts, dates of the Persian
// calendar (1403/05/12), times (10:30) and telephone numbers (0912 345 6789) are written
// out as the Persian words a speaker says for them before the engine sees the text; a
// stretch in another script (Latin, Cyrillic, Greek, ...) is spoken by the engine's
// voice for that script where it has one, in the chosen voice's variant; Arabic script and
// scripts without a voice are spoken by the chosen Persian voice.
//
// The engine is one per process; every function here may be called from any one thread
// at a time (they serialise on the engine).
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace rvx::speech {

constexpr int kSampleRate = 8000;
// Silence added before and after the speech.
constexpr int kEdgeSilenceMs = 300;
// Longer texts are refused (a few minutes of speech; more is not an announcement).
constexpr int kMaxTextLength = 5000;
// Speed in words per minute and pitch from 0 to 100, as the engine counts them.
constexpr int kMinRate = 80;
constexpr int kMaxRate = 300;
constexpr int kDefaultRate = 150;
constexpr int kMinPitch = 0;
constexpr int kMaxPitch = 100;
constexpr int kDefaultPitch = 50;

// A Persian voice the engine can speak with.
struct Voice {
    std::string id;    // what Settings::voice takes: the engine's voice, "+variant" when one is applied
    std::string name;  // the engine's name for the base voice
    bool female = false;
};

// The Persian voices of the installed engine that load, the engine's default first; for
// each of its own (formant) voices a male and a female form. Empty without the engine.
std::vector<Voice> persianVoices();

struct Settings {
    std::string voice = "fa";
    int rate = kDefaultRate;    // clamped to kMinRate..kMaxRate
    int pitch = kDefaultPitch;  // clamped to kMinPitch..kMaxPitch
};

// Why a text gave no message.
enum class Refusal {
    None,
    EmptyText,     // nothing but blanks and invisible controls
    TooLong,       // more than kMaxTextLength characters
    NoWords,       // no letter and no digit: punctuation, symbols
    NoSound,       // the engine said nothing audible
    UnknownVoice,  // the chosen voice does not load
    NoEngine,      // the engine or its data cannot be started
};

// An English description, for the programs without a window; a source text of the
// translation context "rvx::speech", so they can show it in the operator's language.
const char* refusalText(Refusal r);

struct Message {
    Refusal refusal = Refusal::None;
    std::vector<std::int16_t> samples;  // kSampleRate, mono
    bool ok() const { return refusal == Refusal::None; }
};

Message synthesize(const QString& text, const Settings& settings = {});

// ---- how a text is prepared for the engine (exposed for tests) ----

// Persian (U+06F0..) and Arabic-Indic (U+0660..) digits as Latin digits, the Arabic
// decimal and thousands separators as "." and ",".
QString latinDigits(const QString& text);

// A number of Latin digits as Persian words ("1403" -> "هزار و چهارصد و سه"); more than
// fifteen digits are read one by one.
QString numberWords(const QString& digits);

// The text as the engine is given it: digits as Latin digits first, then every number,
// date (year/month/day of the Persian calendar: "دوازدهم مرداد هزار و چهارصد و سه"), time
// of day and telephone number (0 and ten digits, in the groups people say them) as Persian
// words; separators between numbers are left out, never spelled.
QString spokenForm(const QString& text);

// A stretch of text for one voice. `language` is the engine's voice for the stretch's
// script, empty for the chosen Persian voice. Blanks and punctuation stay with the stretch
// they follow (or, at the start, with the first one); digits are always read by the Persian
// voice, also right after a word of another script.
struct TextRun {
    std::string language;
    QString text;
    bool operator==(const TextRun&) const = default;
};
std::vector<TextRun> splitByScript(const QString& text);

// ---- the message as a file or a memory image ----

// The text of a UTF-8 text file (a byte order mark is dropped). False, with `error` (in
// the language of the program's loaded translation, else English), for an empty name, a
// file that cannot be read or is no regular file (a FIFO is not waited on), is larger than
// a message's text can be, or is not UTF-8.
bool readTextFile(const std::string& path, QString& text, std::string& error);

// A complete wave file image of `samples` (for playing without a file).
std::vector<char> waveImage(const std::vector<std::int16_t>& samples);

// Writes `samples` as a wave file replacing `path` the way a recording does (a temporary
// file beside it, renamed into place when complete and synced; a link is followed; the
// file's permission bits are kept; a read-only file or a folder is refused). 0, or an
// errno value saying why the previous file was left as it was.
// The file ends with a mark (a LIST/INFO chunk, skipped by wave readers) that tells a
// message made from text from a recording.
int writeMessageFile(const std::string& path, const std::vector<std::int16_t>& samples);

// Whether the message file at `path` was written by writeMessageFile: spoken from text, so
// replacing it loses nothing that cannot be made again.
bool madeFromText(const std::string& path);

// Where a message replaced by one from text is kept: "First.wav" -> "First-previous.wav"
// in the same folder, or "First-previous-2.wav" ... "-9" when that name is taken (by
// anything, a link included). Empty when all of them are taken.
std::string previousMessagePath(const std::string& path);

// Copies the message file at `path` to previousMessagePath(path), never over anything that
// stands at a name (a link there is left alone). 0, or an errno value (ENOENT when there is
// no file to keep, EINVAL for something other than a file, EEXIST when no name is free);
// the message itself is left as it was either way.
int keepPreviousMessage(const std::string& path);

}  // namespace rvx::speech
