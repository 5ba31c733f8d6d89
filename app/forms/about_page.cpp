/*
 * Plays the about page's animation on three form timers. Timer10 copies the hidden Memo3's text
 * into Memo2 one character per 80 ms tick. Timer8 and Timer9 take turns raising and lowering the
 * red of Memo2's background by 4 on each 30 ms tick. startAnimation resets the counter, the memo
 * and the colour before it enables Timer10 and Timer8, and stopAnimation disables all three.
 */
#include "about_page.h"

#include "rtl_text.h"

#include <QEvent>

namespace rvx::app {

AboutPage::AboutPage(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    setRightToLeftText(ui.Memo2);
    setRightToLeftText(ui.Memo3);
    ui.Memo3->setVisible(false);
    ui.Memo2->raise();
    QFont bold = ui.Memo2->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 2);
    ui.Memo2->setFont(bold);
    ui.Memo2->installEventFilter(this);
    Timer10.SetInterval(80);
    Timer8.SetInterval(30);
    Timer9.SetInterval(30);
    Timer10.OnTimer = [this] { Timer10Timer(); };
    Timer8.OnTimer = [this] { Timer8Timer(); };
    Timer9.OnTimer = [this] { Timer9Timer(); };
    // Applies the starting colour 10 to the stylesheet before any timer has run.
    setColour(colour_);
}

bool AboutPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui.Memo2 && event->type() == QEvent::FocusIn) emit Memo2Enter();
    return QWidget::eventFilter(watched, event);
}

void AboutPage::setColour(int value) {
    colour_ = value;
    ui.Memo2->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background-color: rgb(%1, 0, 0); color: white; border: none; }").arg(value));
}

void AboutPage::startAnimation() {
    counter_ = 0;
    ui.Memo2->clear();
    setColour(10);
    Timer10.SetEnabled(true);
    Timer8.SetEnabled(true);
    Timer9.SetEnabled(false);
}

void AboutPage::stopAnimation() {
    Timer10.SetEnabled(false);
    Timer9.SetEnabled(false);
    Timer8.SetEnabled(false);
}

void AboutPage::Timer10Timer() {
    const QString text = ui.Memo3->toPlainText();
    // The typing ends at kTypingLimit (570) characters or at the end of Memo3's text, whichever
    // comes first.
    if (counter_ >= kTypingLimit || counter_ >= text.size()) {
        Timer10.SetEnabled(false);
        return;
    }
    ++counter_;
    QString typed = ui.Memo2->toPlainText();
    typed.append(text.at(counter_ - 1));
    ui.Memo2->setPlainText(typed);
}

void AboutPage::Timer8Timer() {
    // The red rises 10, 14, … 206, 210; at 210 Timer9 takes over and lowers it 206 … 14, 10, where
    // Timer8 takes over again.
    if (colour_ < 208) {
        setColour(colour_ + 4);
    } else {
        Timer8.SetEnabled(false);
        Timer9.SetEnabled(true);
    }
}

void AboutPage::Timer9Timer() {
    if (colour_ > 10) {
        setColour(colour_ - 4);
    } else {
        Timer9.SetEnabled(false);
        Timer8.SetEnabled(true);
    }
}

}  // namespace rvx::app
