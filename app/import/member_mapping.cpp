#include "app/import/member_mapping.h"

#include "app/contacts/code_page_text.h"
#include "app/contacts/database.h"
#include "app/contacts/persian_calendar.h"
#include "app/contacts/phone_number.h"
#include "app/texts/import_texts.h"
#include "app/import/spreadsheet_values.h"

#include <QDate>

#include <algorithm>

namespace rvx::import {

namespace {

// kMemberColumns holds `id` first; the fields follow in the same order.
const contacts::MemberColumn& memberColumn(MemberField f) { return contacts::kMemberColumns[int(f) + 1]; }

bool isInstalment(MemberField f) { return f >= MemberField::Instalment1 && f <= MemberField::Instalment12; }

// Words in a caption row that name the telephone number column.
bool namesPhone(const QString& caption) {
    static const QStringList words = {
        QStringLiteral("شماره تلفن"), QStringLiteral("تلفن"), QStringLiteral("موبايل"), QStringLiteral("همراه"),
        QStringLiteral("شماره"), QStringLiteral("phone"), QStringLiteral("mobile"), QStringLiteral("tel"),
        QStringLiteral("telephone"), QStringLiteral("number"), QStringLiteral("num"), QStringLiteral("cell")};
    return words.contains(caption);
}

QString normalisedCaption(const QString& text) {
    return contacts::toCodePageText(text).simplified().toLower();
}

bool gregorianLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The days of a Persian month; month 12 has 30 in the years whose end follows a
// Gregorian leap year, 29 otherwise (and 30 when the year is not known).
int persianMonthDays(int month, int year) {
    if (month <= 6) return 31;
    if (month <= 11) return 30;
    return year == 0 || gregorianLeap(year + 621) ? 30 : 29;
}

ParsedDate persian(int y, int m, int d, bool hasYear) {
    ParsedDate p{.empty = false, .ok = false, .hasYear = hasYear, .year = y, .month = m, .day = d};
    p.ok = m >= 1 && m <= 12 && d >= 1 && d <= persianMonthDays(m, hasYear ? y : 0);
    return p;
}

ParsedDate fromGregorian(const QDate& g) {
    if (!g.isValid()) return ParsedDate{.empty = false, .ok = false};
    const contacts::PersianDate p = contacts::persianFromGregorian(g);
    return ParsedDate{.empty = false, .ok = true, .hasYear = true, .year = p.year, .month = p.month, .day = p.day};
}

// A year with month and day: Gregorian from 1700 on, Persian below.
ParsedDate yearMonthDay(int y, int m, int d) {
    if (y >= 1700) return fromGregorian(QDate(y, m, d));
    if (y >= 1200) return persian(y, m, d, true);
    return ParsedDate{.empty = false, .ok = false};
}

}  // namespace

QString fieldColumn(MemberField f) { return QString::fromLatin1(memberColumn(f).name); }

QString gridCaption(MemberField f) { return QString::fromUtf8(memberColumn(f).caption); }

QString fieldCaption(MemberField f) {
    if (!isInstalment(f)) return gridCaption(f);
    return gridCaption(f) + u' ' + QString::number(int(f) - int(MemberField::Instalment1) + 1);
}

bool isDuplicate(Refusal r) { return r == Refusal::DuplicateInFile || r == Refusal::DuplicateInGroup; }

QString refusalText(const RowProblem& p) {
    auto t = [](const char* s) { return QString::fromUtf8(s); };
    switch (p.reason) {
    case Refusal::NoNumber: return t(app::texts::kRowWithoutNumber);
    case Refusal::Letters: return t(app::texts::kLetters);
    case Refusal::TooLong: return t(app::texts::kTooLong) + u' ' + p.column;
    case Refusal::BadDate: return t(app::texts::kBadDate) + u' ' + p.column;
    case Refusal::DuplicateInFile: return t(app::texts::kDuplicateInFile);
    case Refusal::DuplicateInGroup: return t(app::texts::kDuplicateInGroup);
    case Refusal::BadBytes: return t(app::texts::kBadBytes) + u' ' + p.column;
    case Refusal::None: break;
    }
    return {};
}

namespace {

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isDateSeparator(QChar c) { return c == u'/' || c == u'.' || c == u'-'; }

// At most `most` digits at `at` (at least one) as a number, `at` moved past them; -1 when
// there is no digit there.
int digitsAt(QStringView s, qsizetype& at, int most) {
    int n = 0, count = 0;
    while (at < s.size() && count < most && isAsciiDigit(s[at])) {
        n = n * 10 + (s[at].unicode() - u'0');
        ++at;
        ++count;
    }
    return count > 0 ? n : -1;
}

// "M/D" at `at` (one or two digits each, any of / . - between them), ending the text or
// followed by a time after a blank or a T.
bool monthDayAt(QStringView s, qsizetype at, int& month, int& day) {
    month = digitsAt(s, at, 2);
    if (month < 0 || at >= s.size() || !isDateSeparator(s[at])) return false;
    ++at;
    day = digitsAt(s, at, 2);
    return day >= 0 && (at == s.size() || s[at] == u' ' || s[at] == u'T');
}

}  // namespace

ParsedDate parseDate(const Cell& cell) {
    if (cell.kind == CellKind::Empty) return {};
    const QString text = contacts::toCodePageText(cell.text).trimmed();
    // "/" is an empty month/day as the pages show it, 88888888 a last instalment not given.
    static const QString noLastInstalment = QString::number(contacts::kNoLastInstalment);
    if (text.isEmpty() || text == u"/" || text == noLastInstalment) return {};
    if (cell.kind == CellKind::Date) return fromGregorian(QDate::fromString(text.left(10), Qt::ISODate));
    const bool allDigits = std::all_of(text.begin(), text.end(), isAsciiDigit);
    const QStringView view(text);
    if (allDigits && text.size() == 8)
        return yearMonthDay(view.left(4).toInt(), view.mid(4, 2).toInt(), view.mid(6).toInt());
    if (allDigits && cell.kind == CellKind::Number) return fromGregorian(serialDate(text.toDouble()));
    // Year first, or month and day alone; a time after the date is left out.
    int month = 0, day = 0;
    if (text.size() > 4 && isDateSeparator(text[4]) && std::all_of(text.begin(), text.begin() + 4, isAsciiDigit) &&
        monthDayAt(text, 5, month, day))
        return yearMonthDay(QStringView(text).left(4).toInt(), month, day);
    if (monthDayAt(text, 0, month, day)) return persian(0, month, day, false);
    return ParsedDate{.empty = false, .ok = false};
}

Mapping guessMapping(const QVector<Row>& rows) {
    Mapping map;
    if (rows.isEmpty()) return map;
    // A first row of captions: the fields named by it.
    const Row& first = rows.front();
    int nextInstalment = int(MemberField::Instalment1);
    for (int c = 0; c < first.cells.size(); ++c) {
        const QString caption = normalisedCaption(first.cells[c].text);
        if (caption.isEmpty()) continue;
        for (int f = 0; f < kFieldCount; ++f) {
            const auto field = MemberField(f);
            if (map[field] >= 0) continue;
            const bool same = caption == normalisedCaption(gridCaption(field)) ||
                              caption == normalisedCaption(fieldCaption(field)) || caption == fieldColumn(field) ||
                              (field == MemberField::Phone && namesPhone(caption));
            if (!same) continue;
            // The instalments share a caption: each takes the next one.
            if (isInstalment(field) && caption == normalisedCaption(gridCaption(field))) {
                if (nextInstalment > int(MemberField::Instalment12)) break;
                map[MemberField(nextInstalment++)] = c;
            } else {
                map[field] = c;
            }
            break;
        }
    }
    if (map[MemberField::Phone] >= 0) {
        map.headerRow = true;
        return map;
    }
    // No caption names the number: the column holding the most numbers of five or more digits.
    QVector<int> numbers;
    bool firstIsCaption = true;
    for (const Row& r : rows) {
        for (int c = 0; c < r.cells.size(); ++c) {
            const QString n = comparableNumber(r.cells[c].text);
            if (!contacts::isDialableNumber(n) || n.size() < 5) continue;
            if (numbers.size() <= c) numbers.resize(c + 1);
            ++numbers[c];
            if (&r == &first) firstIsCaption = false;
        }
    }
    int best = -1;
    for (int c = 0; c < numbers.size(); ++c)
        if (numbers[c] > 0 && (best < 0 || numbers[c] > numbers[best])) best = c;
    map[MemberField::Phone] = best;
    map.headerRow = rows.size() > 1 && firstIsCaption && best >= 0;
    return map;
}

MemberCleaner::MemberCleaner(const Mapping& mapping, const CleanOptions& options, FileKind kind, NumberSet existing)
    : mapping_(mapping), options_(options), kind_(kind), existing_(std::move(existing)) {}

std::optional<records::MemberEntry> MemberCleaner::clean(const Row& row, RowProblem& problem, bool& zeroCandidate) {
    zeroCandidate = false;
    static const Cell none;
    auto cell = [&](MemberField f) -> const Cell& {
        const int c = mapping_[f];
        return c >= 0 && c < row.cells.size() ? row.cells[c] : none;
    };
    auto refuse = [&](Refusal why, MemberField f, const QString& value) {
        problem = RowProblem{.row = row.number, .value = value, .reason = why, .column = fieldCaption(f)};
        return std::nullopt;
    };

    // Bytes a text file's encoding does not have, in a column that is taken: the value
    // cannot be known, so the row is refused rather than stored wrong.
    for (int f = 0; f < kFieldCount; ++f) {
        const Cell& c = cell(MemberField(f));
        if (c.badBytes) return refuse(Refusal::BadBytes, MemberField(f), c.text);
    }

    const Cell& phone = cell(MemberField::Phone);
    QString num = comparableNumber(phone.text);
    if (num.isEmpty()) return refuse(Refusal::NoNumber, MemberField::Phone, phone.text);
    if (!contacts::isDialableNumber(num)) return refuse(Refusal::Letters, MemberField::Phone, phone.text);
    // A spreadsheet that stored the number as a number dropped its leading zero; a text
    // file's number that starts with neither 0 nor + has lost it the same way.
    zeroCandidate = kind_ == FileKind::Text ? !num.startsWith(u'0') && !num.startsWith(u'+')
                                            : phone.kind == CellKind::Number;
    if (zeroCandidate && options_.restoreLeadingZero) num.prepend(u'0');

    records::MemberEntry e;
    e.num = num;
    const struct {
        MemberField field;
        QString* target;
    } texts[] = {{MemberField::Name, &e.name}, {MemberField::Family, &e.family},
                 {MemberField::Shsh, &e.shsh}, {MemberField::Cod, &e.cod}, {MemberField::Phone, &e.num}};
    for (const auto& t : texts) {
        if (t.field != MemberField::Phone) *t.target = contacts::toCodePageText(cell(t.field).text).trimmed();
        if (t.target->size() > memberColumn(t.field).size) return refuse(Refusal::TooLong, t.field, cell(t.field).text);
    }

    auto monthDay = [&](MemberField f, QString& target) -> bool {
        const ParsedDate d = parseDate(cell(f));
        if (d.empty) return true;
        if (!d.ok) return false;
        // "MM/DD", as the date filter compares it.
        target = QString(5, Qt::Uninitialized);
        QChar* out = target.data();
        out[0] = QChar(u'0' + d.month / 10 % 10);
        out[1] = QChar(u'0' + d.month % 10);
        out[2] = u'/';
        out[3] = QChar(u'0' + d.day / 10 % 10);
        out[4] = QChar(u'0' + d.day % 10);
        return true;
    };
    const struct {
        MemberField field;
        QString* target;
    } dates[] = {{MemberField::Birthday, &e.dates.tart}, {MemberField::Wedding, &e.dates.tarezd},
                 {MemberField::Contract, &e.dates.targ}};
    for (const auto& d : dates)
        if (!monthDay(d.field, *d.target)) return refuse(Refusal::BadDate, d.field, cell(d.field).text);
    for (int i = 0; i < 12; ++i) {
        const auto f = MemberField(int(MemberField::Instalment1) + i);
        if (!monthDay(f, e.dates.tar[std::size_t(i)])) return refuse(Refusal::BadDate, f, cell(f).text);
    }
    const ParsedDate last = parseDate(cell(MemberField::LastInstalment));
    if (!last.empty) {
        if (!last.ok || !last.hasYear)
            return refuse(Refusal::BadDate, MemberField::LastInstalment, cell(MemberField::LastInstalment).text);
        e.dates.tare = contacts::PersianDate{last.year, last.month, last.day}.number();
    }

    if (!options_.keepDuplicates) {
        if (existing_.contains(num)) return refuse(Refusal::DuplicateInGroup, MemberField::Phone, phone.text);
        if (!seen_.insert(num)) return refuse(Refusal::DuplicateInFile, MemberField::Phone, phone.text);
    }
    return e;
}

}  // namespace rvx::import
