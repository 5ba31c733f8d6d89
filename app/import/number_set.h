// A set of telephone numbers for spotting duplicates, compact enough for a file of any
// length: each number is held as one 64-bit key (its digits as a whole number, how many
// digits there are and whether a + leads), not as text.
#pragma once

#include <QSet>
#include <QStringView>

#include <optional>

namespace rvx::import {

class NumberSet {
public:
    // Numbers as comparableNumber gives them. Only a dialable number of at most 15 digits
    // (what a member's number column holds) has a key: any other is never in the set, and
    // inserting it does nothing.
    bool contains(QStringView number) const;
    // False when the number was there already.
    bool insert(QStringView number);
    qsizetype size() const { return keys_.size(); }

    static std::optional<quint64> key(QStringView number);

private:
    QSet<quint64> keys_;
};

}  // namespace rvx::import
