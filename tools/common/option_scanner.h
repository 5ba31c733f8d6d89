// Walks a command line of long options, "--name value" and "--name=value", one argument at
// a time; the programs decide what each option means and how to refuse it.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace rvx::tools {

class OptionScanner {
public:
    explicit OptionScanner(const QStringList& args) : args_(args) {}

    // Moves to the next argument; false after the last.
    bool next() {
        if (++at_ >= args_.size()) return false;
        argument_ = args_[at_];
        name_ = argument_;
        inlineValue_.reset();
        if (const qsizetype eq = name_.indexOf(u'='); name_.startsWith(u"--") && eq > 0) {
            inlineValue_ = name_.mid(eq + 1);
            name_ = name_.left(eq);
        }
        return true;
    }

    // The argument as given.
    const QString& argument() const { return argument_; }
    // The option's name without its "=value" (a plain argument as given).
    const QString& name() const { return name_; }
    // The option came with "=value": a flag given this way is refused.
    bool hasInlineValue() const { return inlineValue_.has_value(); }
    // The value of an option that takes one: the text after "=", else the next argument
    // (which is then used up). Nothing when the line ends first.
    std::optional<QString> value() {
        if (inlineValue_) return inlineValue_;
        if (at_ + 1 >= args_.size()) return std::nullopt;
        return args_[++at_];
    }

private:
    const QStringList& args_;
    qsizetype at_ = -1;
    QString argument_;
    QString name_;
    std::optional<QString> inlineValue_;
};

}  // namespace rvx::tools
