// Rovanix: the program's entry. Sets up fonts, the event core, the telephony and wave
// services, creates the nine windows in their order and runs the message loop; the program
// ends when the main window closes.
#include "app/forms/main_window.h"
#include "app/forms/texts.h"
#include "app/forms/windows.h"
#include "app/ui/program_end.h"
#include "app/ui/qt_ui_services.h"

#include "foundation/core/scheduler.h"
#include "foundation/tapi/providers/sip/sip_provider.h"
#include "foundation/wave/alsa.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The bundled font configuration beside the executable maps "Tahoma" to a Persian UI font.
// A user's own FONTCONFIG_FILE is left alone.
void useBundledFonts(const char* argv0) {
    if (std::getenv("FONTCONFIG_FILE")) return;
    std::error_code ec;
    auto exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) exe = std::filesystem::absolute(argv0, ec);
    const auto conf = exe.parent_path() / "fonts" / "rovanix-fonts.conf";
    if (std::filesystem::exists(conf, ec)) setenv("FONTCONFIG_FILE", conf.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    useBundledFonts(argv[0]);
    QApplication app(argc, argv);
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

    rvx::core::Scheduler::resetReal();
    rvx::app::QtUiServices ui(QString::fromUtf8(rvx::app::texts::kProgramTitle));
    rvx::core::setUiServices(&ui);

    rvx::wave::addAlsaDevices();
    rvx::tapi::sip::registerSipProvider();

    int result = 0;
    {
        rvx::app::ProgramEnd end(ui);
        rvx::app::Windows windows(rvx::app::executableDir());
        rvx::app::TForm1& main = *windows.Form1;
        end.setMainWindow(&main, [&main] { main.FormClose(); });
        if (end.ending()) {
            // Asked to end while the windows were being created: close the normal way.
            main.FormClose();
        } else {
            main.show();
            result = app.exec();
        }
    }
    rvx::core::setUiServices(nullptr);
    return result;
}
