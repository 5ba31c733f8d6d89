// The page the web page window shows when a site cannot be reached (no network, no such
// host, refused, timed out): in Persian, right to left, naming the address and offering to
// try it again. It stands in for the browser engine's own error page, which is in English.
#pragma once

#include <QString>
#include <QUrl>

namespace rvx::web {

// The page's HTML for `url` (its link "try again" leads to `url`).
QString unreachablePage(const QUrl& url);

}  // namespace rvx::web
