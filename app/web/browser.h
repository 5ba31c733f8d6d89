// The web page window's browser behind a small interface. The engine is large and starts
// helper processes, so it is made only when a window first needs it, by a factory that the
// program installs; programs and tests without one get no browser.
#pragma once

#include <QUrl>

#include <functional>
#include <memory>

class QWidget;

namespace rvx::web {

class Browser {
public:
    virtual ~Browser() = default;

    // The browser's view (object name "wbMain"), a child of the widget it was made for.
    virtual QWidget* view() = 0;
    virtual void navigate(const QUrl& url) = 0;
    virtual void stop() = 0;
    virtual void reload() = 0;
    // Navigates to a file to download it, with nothing shown: the download takes its usual
    // course (save chooser, progress, end message), and an address that gives a page or an
    // error instead of a file is reported to the operator.
    virtual void fetch(const QUrl& url) = 0;

    // Called whenever the shown address changes.
    std::function<void(const QUrl&)> urlChanged;
};

using BrowserFactory = std::function<std::unique_ptr<Browser>(QWidget* parent)>;

// Installs the factory (an empty one removes it).
void setBrowserFactory(BrowserFactory factory);
// A new browser inside `parent`, or nullptr when no factory is installed.
std::unique_ptr<Browser> makeBrowser(QWidget* parent);

}  // namespace rvx::web
