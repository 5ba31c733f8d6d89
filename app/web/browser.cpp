/*
 * Holds one process-wide browser factory; makeBrowser calls it, and returns nullptr while none is
 * installed.
 */
#include "browser.h"

namespace rvx::web {

namespace {

// A function-local static exists at first use, whichever static initialisation runs first.
BrowserFactory& factory() {
    static BrowserFactory f;
    return f;
}

}  // namespace

void setBrowserFactory(BrowserFactory f) { factory() = std::move(f); }

std::unique_ptr<Browser> makeBrowser(QWidget* parent) { return factory() ? factory()(parent) : nullptr; }

}  // namespace rvx::web
