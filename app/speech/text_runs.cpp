// Preparing typed text for the engine: digits as Latin digits, and the text cut into
// stretches by script, each for the voice that reads that script.
#include "speech.h"

#include <QChar>
#include <QList>

namespace rvx::speech {

namespace {

// The engine's voice for each script it reads other than Arabic script; scripts missing
// here are read by the chosen Persian voice.
struct ScriptVoice {
    QChar::Script script;
    const char* language;
};
constexpr ScriptVoice kScriptVoices[] = {
    {QChar::Script_Latin, "en"},      {QChar::Script_Cyrillic, "ru"},   {QChar::Script_Greek, "el"},
    {QChar::Script_Hebrew, "he"},     {QChar::Script_Armenian, "hy"},   {QChar::Script_Georgian, "ka"},
    {QChar::Script_Devanagari, "hi"}, {QChar::Script_Bengali, "bn"},    {QChar::Script_Gurmukhi, "pa"},
    {QChar::Script_Gujarati, "gu"},   {QChar::Script_Oriya, "or"},      {QChar::Script_Tamil, "ta"},
    {QChar::Script_Telugu, "te"},     {QChar::Script_Kannada, "kn"},    {QChar::Script_Malayalam, "ml"},
    {QChar::Script_Sinhala, "si"},    {QChar::Script_Thai, "th"},       {QChar::Script_Myanmar, "my"},
    {QChar::Script_Ethiopic, "am"},   {QChar::Script_Han, "cmn"},       {QChar::Script_Hiragana, "ja"},
    {QChar::Script_Katakana, "ja"},   {QChar::Script_Hangul, "ko"},
};

// Blanks, digits, punctuation and marks belong to no script of their own.
bool neutral(QChar::Script s) {
    return s == QChar::Script_Common || s == QChar::Script_Inherited || s == QChar::Script_Unknown;
}

std::string languageOf(QChar::Script s) {
    for (const auto& v : kScriptVoices) {
        if (v.script == s) return v.language;
    }
    return {};
}

}  // namespace

QString latinDigits(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u >= 0x06F0 && u <= 0x06F9) c = QChar(u'0' + (u - 0x06F0));        // Persian digits
        else if (u >= 0x0660 && u <= 0x0669) c = QChar(u'0' + (u - 0x0660));   // Arabic-Indic digits
        else if (u == 0x066B) c = QChar(u'.');                                   // Arabic decimal separator
        else if (u == 0x066C) c = QChar(u',');                                   // Arabic thousands separator
    }
    return out;
}

std::vector<TextRun> splitByScript(const QString& text) {
    std::vector<TextRun> runs;
    QString leading;  // neutral characters before the first stretch of a script
    for (const char32_t u : text.toUcs4()) {
        const QChar::Script script = QChar::script(u);
        const QString piece = QString::fromUcs4(&u, 1);
        // A digit after a word of another script is still read by the Persian voice.
        if (QChar::isDigit(u) && !runs.empty() && !runs.back().language.empty()) {
            runs.push_back({std::string(), piece});
            continue;
        }
        if (neutral(script)) {
            if (runs.empty()) leading += piece;
            else runs.back().text += piece;
            continue;
        }
        const std::string language = languageOf(script);
        if (runs.empty()) {
            runs.push_back({language, leading + piece});
        } else if (runs.back().language == language) {
            runs.back().text += piece;
        } else {
            runs.push_back({language, piece});
        }
    }
    // Only neutral characters: digits alone are read by the Persian voice.
    if (runs.empty() && !leading.isEmpty()) runs.push_back({std::string(), leading});
    return runs;
}

}  // namespace rvx::speech
