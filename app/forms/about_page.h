// The about page: the about text typed in character by character over a background that
// pulses between dark and bright red, the version labels and the update box.
#pragma once

#include "ui_about_page.h"

#include "foundation/core/form_timer.h"

#include <QWidget>

namespace rvx::app {

class AboutPage : public QWidget {
    Q_OBJECT
public:
    explicit AboutPage(QWidget* parent = nullptr);

    // The page was shown: the typing starts again from an empty memo.
    void startAnimation();
    // Another page was shown.
    void stopAnimation();

    void Timer10Timer();
    void Timer8Timer();
    void Timer9Timer();

    int counter() const { return counter_; }
    // The red component of Memo2's background (10 .. 210).
    int memoColour() const { return colour_; }

    static constexpr int kTypingLimit = 570;

    core::FormTimer Timer10;
    core::FormTimer Timer8;
    core::FormTimer Timer9;
    Ui::AboutPage ui;

signals:
    // Memo2 took the focus; the main window moves it away.
    void Memo2Enter();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setColour(int value);

    int counter_ = 0;
    int colour_ = 10;
};

}  // namespace rvx::app
