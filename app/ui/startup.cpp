#include "startup.h"

#include "app/programfolder/program_folder.h"
#include "foundation/core/scheduler.h"
#include "foundation/tapi/providers/line_types.h"
#include "foundation/wave/alsa.h"

#include <QApplication>
#include <QFile>
#include <QFont>

#include <cstdlib>
#include <filesystem>

namespace rvx::app {

void useBundledFonts() {
    if (std::getenv("FONTCONFIG_FILE")) return;
    const QByteArray conf = QFile::encodeName(currentProgramLayout().fontsConf);
    std::error_code ec;
    if (std::filesystem::exists(conf.constData(), ec)) setenv("FONTCONFIG_FILE", conf.constData(), 1);
}

void setUpApplication() {
    QApplication::setApplicationName(QStringLiteral("Rovanix"));
    QApplication::setLayoutDirection(Qt::RightToLeft);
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
