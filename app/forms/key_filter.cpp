/*
 * Gives a form's boxes their key rules through an event filter on each box. Enter runs a callback
 * and is swallowed. A Persian or Arabic-Indic digit typed into a line edit is inserted as its
 * Latin digit. A printable character the allow rule refuses is dropped and the refusal callback
 * runs. A validator does the same digit conversion for text that is typed or pasted.
 */
#include "key_filter.h"

#include "app/contacts/code_page_text.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QValidator>
#include <QWidget>

namespace rvx::app {

KeyFilter::KeyFilter(QWidget* box, Allow allow, std::function<void()> onEnter, std::function<void()> onRefused)
    : QObject(box), allow_(std::move(allow)), onEnter_(std::move(onEnter)), onRefused_(std::move(onRefused)) {}

KeyFilter* KeyFilter::install(QWidget* box, Allow allow, std::function<void()> onEnter,
                              std::function<void()> onRefused) {
    // The filter's parent is `box`, so the box deletes it; the caller need not keep the returned
    // pointer.
    auto* f = new KeyFilter(box, std::move(allow), std::move(onEnter), std::move(onRefused));
    box->installEventFilter(f);
    return f;
}

bool KeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (onEnter_) onEnter_();
        return true;
    }
    const QString text = key->text();
    // Returning false hands these keys to the box or window unchanged.
    if (key->key() == Qt::Key_Backspace || text.isEmpty() || key->key() == Qt::Key_Escape) return false;
    const QChar c = text.front();
    // Control shortcuts such as copy and paste stay with the box.
    if (!c.isPrint() || (key->modifiers() & Qt::ControlModifier)) return false;
    // Only a QLineEdit gets the converted digit inserted. For example, a Persian four with
    // `isDigit` as the rule is inserted as "4" and the key is swallowed; other widgets fall
    // through and check the original character.
    if (const QChar latin = latinDigit(c); latin != c) {
        auto* edit = qobject_cast<QLineEdit*>(watched);
        if (edit && (!allow_ || allow_(latin))) {
            edit->insert(QString(latin));
            return true;
        }
    }
    // False lets the box type the character itself.
    if (!allow_ || allow_(c)) return false;
    if (onRefused_) onRefused_();
    return true;
}

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

QChar latinDigit(QChar c) { return contacts::toLatinDigits(QString(c)).front(); }

namespace {

class LatinDigitsValidator : public QValidator {
public:
    LatinDigitsValidator(QObject* parent, bool digitsOnly) : QValidator(parent), digitsOnly_(digitsOnly) {}
    State validate(QString& input, int&) const override {
        // The input is rewritten in place, so the box keeps Latin digits; with `digitsOnly`, the
        // first non-digit makes the whole edit Invalid and the box refuses it.
        for (QChar& c : input) {
            c = latinDigit(c);
            if (digitsOnly_ && !isDigit(c)) return Invalid;
        }
        return Acceptable;
    }

private:
    bool digitsOnly_;
};

}  // namespace

QValidator* latinDigitsValidator(QObject* parent, bool digitsOnly) {
    return new LatinDigitsValidator(parent, digitsOnly);
}

std::function<void()> focusTo(QWidget* next) {
    return [next] { next->setFocus(); };
}

}  // namespace rvx::app
