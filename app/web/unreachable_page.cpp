/*
 * Builds the Persian error page as a single HTML string, with the address escaped before it is put
 * into the markup.
 */
#include "unreachable_page.h"

#include "app/texts/texts.h"

namespace rvx::web {

QString unreachablePage(const QUrl& url) {
    // The encoded form goes into the retry link's href and the display form is the readable text.
    // HTML-escaping both keeps a quote or "<" in the address from breaking the markup.
    const QString address = url.toString(QUrl::FullyEncoded).toHtmlEscaped();
    const QString shown = url.toDisplayString().toHtmlEscaped();
    // The multi-argument arg fills every %1, both title and heading, in one pass, so a "%2" inside
    // the address is not replaced again.
    return QStringLiteral(
               "<!DOCTYPE html><html lang=\"fa\" dir=\"rtl\"><head><meta charset=\"utf-8\"><title>%1</title>"
               "<style>body{font-family:Tahoma,sans-serif;margin:2em;line-height:1.8}"
               "h1{font-size:1.3em}.address{direction:ltr;unicode-bidi:embed;color:#555}"
               "a.retry{display:inline-block;padding:.3em 1.2em;border:1px solid #888;border-radius:4px;"
               "text-decoration:none;color:#000;background:#eee}</style></head><body>"
               "<h1>%1</h1><p>%2</p><p class=\"address\">%3</p>"
               "<p><a class=\"retry\" id=\"retry\" href=\"%4\">%5</a></p></body></html>")
        .arg(QString::fromUtf8(app::texts::kWebUnreachableTitle), QString::fromUtf8(app::texts::kWebUnreachableText),
             shown, address, QString::fromUtf8(app::texts::kWebTryAgain));
}

}  // namespace rvx::web
