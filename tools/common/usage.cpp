#include "usage.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <QTranslator>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include <langinfo.h>

namespace rvx::tools {

namespace {

constexpr int kWidth = 80;
// Where the help of an option starts; a longer option is followed by two blanks instead.
constexpr int kHelpColumn = 24;

// `text` cut at blanks into lines of at most `width` characters (a longer word stands alone).
QStringList wrap(const QString& text, int width) {
    QStringList lines;
    QString line;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty()) lines << line;
    return lines;
}

std::string& language() {
    static std::string name;
    return name;
}

QString paragraph(const QString& text) { return wrap(text, kWidth).join(u'\n') + u'\n'; }

// "--number NUMBER, --main FILE" -> "**\--number** *NUMBER*, **\--main** *FILE*"
QString manualOptionName(const QString& option) {
    QStringList out;
    for (const QString& item : option.split(QStringLiteral(", "))) {
        QStringList words;
        for (const QString& word : item.split(u' ', Qt::SkipEmptyParts)) {
            words << (word.startsWith(QStringLiteral("--")) ? QStringLiteral("**\\") + word + QStringLiteral("**")
                                                            : u'*' + word + u'*');
        }
        out << words.join(u' ');
    }
    return out.join(QStringLiteral(", "));
}

}  // namespace

void chooseLanguage() {
    // The language of messages, as every other program of the system takes it.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(variable); value && *value) {
            language() = value;
            break;
        }
    }
    // A locale that is not installed leaves the C locale, whose characters are not UTF-8.
    const char* set = std::setlocale(LC_ALL, "");
    if (!set || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) ::setenv("LC_ALL", "C.UTF-8", 1);
    std::setlocale(LC_ALL, "C");
}

void loadTranslations() {
    if (language().rfind("fa", 0) != 0) return;
    static QTranslator translator;
    if (translator.load(QStringLiteral(":/i18n/rovanix-tools_fa.qm"))) QCoreApplication::installTranslator(&translator);
}

QString localText(const char* context, const char* source) { return QCoreApplication::translate(context, source); }

QString usageText(const Usage& usage) {
    QString out = localText(usage.context, usage.synopsis) + u'\n';
    out += u'\n' + paragraph(localText(usage.context, usage.summary)) + u'\n';
    const QString indent(kHelpColumn, u' ');
    for (const OptionHelp& o : usage.options) {
        const QString head = QStringLiteral("  ") + QString::fromUtf8(o.option);
        const QStringList lines = wrap(localText(usage.context, o.help), kWidth - kHelpColumn);
        // A long option stands on a line of its own, its help below it.
        const bool ownLine = head.size() + 2 > kHelpColumn;
        if (ownLine) out += head + u'\n';
        for (qsizetype i = 0; i < lines.size(); ++i) {
            out += (i == 0 && !ownLine ? head.leftJustified(kHelpColumn) : indent) + lines[i] + u'\n';
        }
    }
    out += u'\n' + paragraph(localText(usage.context, usage.notes));
    return out;
}

QString manualOptions(const Usage& usage) {
    QString out;
    for (const OptionHelp& o : usage.options) {
        QString help = QString::fromUtf8(o.help);
        // Markdown would take an asterisk or an underscore for emphasis, and two hyphens
        // for a dash.
        help.replace(u'*', QStringLiteral("\\*")).replace(u'_', QStringLiteral("\\_"));
        help.replace(QStringLiteral("--"), QStringLiteral("\\--"));
        out += manualOptionName(QString::fromUtf8(o.option)) + u'\n';
        out += QStringLiteral(":   ") + wrap(help, kWidth - 4).join(QStringLiteral("\n    ")) + QStringLiteral(".\n\n");
    }
    return out;
}

void printLine(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace rvx::tools
