// Memos of the program hold Persian lines: they run right to left and are aligned to the
// right edge, whatever the first character of a line is.
#pragma once

#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextOption>

namespace rvx::app {

inline void setRightToLeftText(QPlainTextEdit* memo) {
    QTextOption option = memo->document()->defaultTextOption();
    option.setTextDirection(Qt::RightToLeft);
    option.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    memo->document()->setDefaultTextOption(option);
}

}  // namespace rvx::app
