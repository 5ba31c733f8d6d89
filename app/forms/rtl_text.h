// Memos of the program hold Persian lines: they run right to left and are aligned to the
// right edge, whatever the first character of a line is. Path boxes hold file paths, which
// read left to right (the leading "/" first), aligned to the right edge like the boxes
// around them.
#pragma once

#include <QLineEdit>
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

inline void setPathBox(QLineEdit* box) {
    box->setLayoutDirection(Qt::LeftToRight);
    box->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
}

}  // namespace rvx::app
