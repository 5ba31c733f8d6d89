#include "startup.h"

#include "app/programfolder/program_folder.h"
#include "foundation/core/scheduler.h"
#include "foundation/tapi/providers/line_types.h"
#include "foundation/wave/alsa.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdlib>
#include <filesystem>

namespace rvx::app {

void useBundledFonts() {
    if (std::getenv("FONTCONFIG_FILE")) return;
    const QByteArray conf = QFile::encodeName(currentProgramLayout().fontsConf);
    std::error_code ec;
    if (std::filesystem::exists(conf.constData(), ec)) setenv("FONTCONFIG_FILE", conf.constData(), 1);
}

bool installQtTranslations() {
    // Qt's catalogue for Persian ("qt_fa" loads the base one with it); it lives as long as
    // the program.
    static QTranslator* translator = nullptr;
    if (translator) return true;
    auto* t = new QTranslator(QCoreApplication::instance());
    if (!t->load(QLocale(QLocale::Persian, QLocale::Iran), QStringLiteral("qt"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    translator = t;
    return true;
}

void setUpApplication() {
    QApplication::setApplicationName(QStringLiteral("Rovanix"));
    QApplication::setLayoutDirection(Qt::RightToLeft);
    // Without the catalogue (a machine without the translations package) Qt's texts stay
    // English; nothing else depends on it.
    installQtTranslations();
    // Where fontconfig is not asked (or the bundled file is missing), Qt's own substitution
    // gives the same fonts.
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("Vazirmatn"), QStringLiteral("Noto Sans Arabic UI"),
                                QStringLiteral("Noto Sans Arabic")});
    QFont base(QStringLiteral("Tahoma"));
    base.setPointSize(9);
    QApplication::setFont(base);
    core::Scheduler::resetReal();
    wave::addAlsaDevices();
    tapi::registerLineTypes();
}

}  // namespace rvx::app
