// What a box does with the characters typed into it: the forms' key rules ("only digits and
// backspace", "Enter moves on") written once. Keys that type no character (arrows, Tab,
// Delete) and control shortcuts pass untouched; Escape is left to the window.
#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace rvx::app {

class KeyFilter : public QObject {
public:
    using Allow = std::function<bool(QChar)>;

    // Watches `box` (and is owned by it). A printable character that `allow` refuses is
    // dropped and `onRefused` runs; without `allow` every character is taken. Backspace is
    // always taken. Enter is never typed: `onEnter` runs for it when given.
    static KeyFilter* install(QWidget* box, Allow allow, std::function<void()> onEnter = {},
                              std::function<void()> onRefused = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KeyFilter(QWidget* box, Allow allow, std::function<void()> onEnter, std::function<void()> onRefused);

    Allow allow_;
    std::function<void()> onEnter_;
    std::function<void()> onRefused_;
};

bool isDigit(QChar c);
// Enter moves the focus to `next`.
std::function<void()> focusTo(QWidget* next);

}  // namespace rvx::app
