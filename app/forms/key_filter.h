// What a box does with the characters typed into it: the forms' key rules ("only digits and
// backspace", "Enter moves on") written once. Keys that type no character (arrows, Tab,
// Delete) and control shortcuts pass untouched; Escape is left to the window.
//
// The Persian keyboard layout types Persian digits (and some layouts Arabic-Indic ones):
// every box with key rules takes them as the Latin digits, which is what the program
// stores, compares and dials.
#pragma once

#include <QObject>

#include <functional>

class QValidator;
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
// `c` as a Latin digit when it is a Persian or Arabic-Indic digit; `c` itself otherwise.
QChar latinDigit(QChar c);

// Turns the Persian and Arabic-Indic digits of what is typed or pasted into a box into
// Latin ones before the box takes it. With `digitsOnly` anything else is refused (the
// password boxes); without it, it is kept (a number to dial, a filter date).
QValidator* latinDigitsValidator(QObject* parent, bool digitsOnly);
// Enter moves the focus to `next`.
std::function<void()> focusTo(QWidget* next);

}  // namespace rvx::app
