#include "app/import/number_set.h"

namespace rvx::import {

namespace {

constexpr qsizetype kMostDigits = 15;  // 10^15 - 1 fits in the key's low 50 bits
constexpr int kLengthShift = 50;       // then 4 bits of length
constexpr int kPlusShift = 54;         // and one for the +

}  // namespace

std::optional<quint64> NumberSet::key(QStringView number) {
    const bool plus = number.startsWith(u'+');
    if (plus) number = number.mid(1);
    if (number.isEmpty() || number.size() > kMostDigits) return std::nullopt;
    quint64 digits = 0;
    for (QChar c : number) {
        if (c < u'0' || c > u'9') return std::nullopt;
        digits = digits * 10 + (c.unicode() - u'0');
    }
    // The length keeps leading zeros apart: 0912 and 912 are different numbers.
    return digits | quint64(number.size()) << kLengthShift | quint64(plus) << kPlusShift;
}

bool NumberSet::contains(QStringView number) const {
    const std::optional<quint64> k = key(number);
    return k && keys_.contains(*k);
}

bool NumberSet::insert(QStringView number) {
    const std::optional<quint64> k = key(number);
    if (!k) return true;
    const qsizetype before = keys_.size();
    keys_.insert(*k);
    return keys_.size() != before;
}

}  // namespace rvx::import
