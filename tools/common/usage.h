// What the command-line programs say: their usage, generated from one table of options that
// also makes the OPTIONS part of their manual pages, and every message in the operator's
// language (Persian when the locale is Persian, English otherwise) through Qt's translations.
#pragma once

#include <QString>

#include <cstdio>
#include <span>

namespace rvx::tools {

// One entry of a program's options. Both texts are English source texts marked with
// QT_TRANSLATE_NOOP in the program's translation context.
struct OptionHelp {
    // As written on a command line: "--number NUMBER", "--retry, --no-retry". In the manual
    // the option names are set in bold and their values in italics.
    const char* option;
    const char* help;
};

struct Usage {
    const char* context;   // the translation context: the program's name
    const char* synopsis;  // the "usage:" lines
    const char* summary;   // what the program does, one paragraph
    std::span<const OptionHelp> options;
    const char* notes;     // after the options: output, exit status
};

// Notes the operator's language (the first of LC_ALL, LC_MESSAGES and LANG that is set)
// and, when the locale they name is not installed or is not UTF-8, has the program use
// C.UTF-8 instead, so that Qt does not warn about it. Call first, before the
// QCoreApplication is made.
void chooseLanguage();

// Loads the program's texts in the operator's language when that is Persian; call once
// after making the QCoreApplication.
void loadTranslations();

// `source` in the operator's language.
QString localText(const char* context, const char* source);

// The usage as --help prints it: lines of at most 80 columns, the options in a column.
QString usageText(const Usage& usage);

// The OPTIONS part of the manual page in the Markdown the pages are written in (English).
QString manualOptions(const Usage& usage);

// A line of text on a stream, in UTF-8.
void printLine(std::FILE* stream, const QString& text);

}  // namespace rvx::tools
