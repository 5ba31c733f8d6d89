// Writes a manual page's Markdown from its template, with the line "@OPTIONS@" replaced by
// the program's options from the table its --help prints, so the two cannot drift apart.
#include "tools/rovanix-import/usage.h"
#include "tools/rovanix-run/usage.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // Exactly three arguments must follow the program name: program, template and output. Anything
    // else exits with 2 before any file is touched.
    if (args.size() != 4) {
        std::fputs("usage: rvx_man_options PROGRAM TEMPLATE OUT\n", stderr);
        return 2;
    }
    // Only the two names shown have an options table. Any other name gets nullptr and is refused
    // below with exit 2.
    const rvx::tools::Usage* usage = args[1] == u"rovanix-run"      ? &rvx::run::kUsage
                                     : args[1] == u"rovanix-import" ? &rvx::importtool::kUsage
                                                                    : nullptr;
    if (!usage) {
        std::fprintf(stderr, "rvx_man_options: no options table for %s\n", qPrintable(args[1]));
        return 2;
    }
    QFile in(args[2]);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "rvx_man_options: cannot read %s\n", qPrintable(args[2]));
        return 1;
    }
    QString page = QString::fromUtf8(in.readAll());
    // The marker includes its newline, so the whole line is replaced. Each entry that
    // manualOptions produces ends in its own blank line.
    const QString marker = QStringLiteral("@OPTIONS@\n");
    // A template with no marker, or with several, is refused with exit 1 and nothing is written.
    if (page.count(marker) != 1) {
        std::fprintf(stderr, "rvx_man_options: %s needs one line @OPTIONS@\n", qPrintable(args[2]));
        return 1;
    }
    page.replace(marker, rvx::tools::manualOptions(*usage));
    // QSaveFile writes to a temporary file and replaces OUT only on commit, so a failed write
    // leaves any earlier OUT as it was.
    QSaveFile out(args[3]);
    if (!out.open(QIODevice::WriteOnly) || out.write(page.toUtf8()) < 0 || !out.commit()) {
        std::fprintf(stderr, "rvx_man_options: cannot write %s\n", qPrintable(args[3]));
        return 1;
    }
    return 0;
}
