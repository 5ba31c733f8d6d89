// The about page's update box: two packages fetched through the web page window's browser
// without showing it, and the web page window itself; the operators' guide in that window.
#include "main_window.h"

#include "web_page_window.h"
#include "windows.h"

#include "app/texts/texts.h"
#include "app/web/maker_site.h"
#include "foundation/core/ui_services.h"

#include <QFileInfo>
#include <QUrl>

namespace rvx::app {

void TForm1::Button5Click() { windows_->Form5->fetchMakerFile(web::kProgramPackage); }

void TForm1::Button6Click() { windows_->Form5->fetchMakerFile(web::kNewsPackage); }

void TForm1::Button7Click() { core::ui().execDialog(*windows_->Form5); }

void TForm1::openGuide() {
    if (!QFileInfo(GuideFile).isFile()) {
        core::ui().showMessage(std::string(texts::kGuideMissing) + "\n" + GuideFile.toStdString());
        return;
    }
    windows_->Form5->showPage(QUrl::fromLocalFile(GuideFile), QString::fromUtf8(texts::kGuideTitle));
}

}  // namespace rvx::app
