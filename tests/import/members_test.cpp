// Rows into members (digits, punctuation, lost zeros, dates, every kind of refused row,
// duplicates) and members into a group on a real database file: every field of what was
// written, and a cancel or a failing write leaving the group as it was.
#include "import_files.h"
#include "tests/contacts/qt_print.h"
#include "tests/support/delivered_database.h"

#include "app/contacts/database.h"
#include "app/import/group_export.h"
#include "app/import/member_import.h"
#include "app/records/groups.h"
#include "app/texts/import_texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/mount.h>
#include <sys/stat.h>

using namespace rvx::import;
using rvx::contacts::ContactsData;

namespace {

Row rowOf(std::initializer_list<Cell> cells, qint64 number = 7) { return Row{.number = number, .cells = cells}; }
Cell text(const char* t) { return Cell{.kind = CellKind::Text, .text = QString::fromUtf8(t)}; }
Cell number(const char* t) { return Cell{.kind = CellKind::Number, .text = QString::fromUtf8(t)}; }
Cell date(const char* t) { return Cell{.kind = CellKind::Date, .text = QString::fromUtf8(t)}; }

// Phone in column 0, birthday in 1, last instalment in 2.
Mapping phoneBirthdayLast() {
    Mapping m;
    m[MemberField::Phone] = 0;
    m[MemberField::Birthday] = 1;
    m[MemberField::LastInstalment] = 2;
    return m;
}

struct CleanCase {
    const char* label;
    Row row;
    FileKind kind = FileKind::Text;
    bool restoreZero = false;
    // Taken: the number, birthday and last instalment stored; refused: the reason.
    const char* num = nullptr;
    const char* tart = "/";
    qint64 tare = rvx::contacts::kNoLastInstalment;
    Refusal refusal = Refusal::None;
    bool zeroCandidate = false;
};
void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.label; }


std::vector<CleanCase> cleanCases() {
    return {
        {"persian_digits_and_dashes", rowOf({text("۰۹۱۲-۱۲۳ ۴۵۶۷")}), FileKind::Text, false, "09121234567"},
        {"arabic_indic_digits", rowOf({text("٠٩١٢١٢٣٤٥٦٧")}), FileKind::Text, false, "09121234567"},
        {"parentheses_dots_marks", rowOf({text("\u200F(021) 8877.6655")}), FileKind::Text, false, "02188776655"},
        {"international", rowOf({text("+98 912 123 4567")}), FileKind::Text, true, "+989121234567"},
        {"text_lost_zero_restored", rowOf({text("9121234567")}), FileKind::Text, true, "09121234567", "/",
         rvx::contacts::kNoLastInstalment, Refusal::None, true},
        {"text_lost_zero_kept_off", rowOf({text("9121234567")}), FileKind::Text, false, "9121234567", "/",
         rvx::contacts::kNoLastInstalment, Refusal::None, true},
        {"sheet_number_restored", rowOf({number("9121234567")}), FileKind::Xlsx, true, "09121234567", "/",
         rvx::contacts::kNoLastInstalment, Refusal::None, true},
        {"sheet_text_not_touched", rowOf({text("9121234567")}), FileKind::Ods, true, "9121234567"},
        {"persian_dates", rowOf({text("09121234567"), text("۱۴۰۳/۷/۵"), text("1403-12-30")}), FileKind::Text, false,
         "09121234567", "07/05", 14031230},
        {"gregorian_dates", rowOf({text("09121234567"), text("2024-10-06"), text("20250320")}), FileKind::Text, false,
         "09121234567", "07/15", 14031230},
        {"sheet_dates", rowOf({number("9121234567"), date("2024-10-06"), number("45571")}), FileKind::Xlsx, false,
         "9121234567", "07/15", 14030715, Refusal::None, true},
        {"month_day_as_the_pages_show", rowOf({text("09121234567"), text("7/15"), text("14030715")}), FileKind::Text,
         false, "09121234567", "07/15", 14030715},
        {"no_number", rowOf({text(" - "), text("1403/01/01")}), FileKind::Text, false, nullptr, "/",
         rvx::contacts::kNoLastInstalment, Refusal::NoNumber},
        {"letters", rowOf({text("0912abc4567")}), FileKind::Text, false, nullptr, "/",
         rvx::contacts::kNoLastInstalment, Refusal::Letters},
        {"plus_inside", rowOf({text("0912+1234567")}), FileKind::Text, false, nullptr, "/",
         rvx::contacts::kNoLastInstalment, Refusal::Letters},
        {"too_long", rowOf({text("0912123456789012")}), FileKind::Text, false, nullptr, "/",
         rvx::contacts::kNoLastInstalment, Refusal::TooLong},
        // Fifteen digits fit; the restored zero makes sixteen.
        {"too_long_with_zero", rowOf({text("912123456789012")}), FileKind::Text, true, nullptr, "/",
         rvx::contacts::kNoLastInstalment, Refusal::TooLong, true},
        {"month_13", rowOf({text("09121234567"), text("1403/13/01")}), FileKind::Text, false, nullptr, "/",
         rvx::contacts::kNoLastInstalment, Refusal::BadDate},
        {"day_31_of_month_7", rowOf({text("09121234567"), text("1403/07/31")}), FileKind::Text, false, nullptr, "/",
         rvx::contacts::kNoLastInstalment, Refusal::BadDate},
        // 1402 ends in 2024 after the common year 2023: its last month has 29 days.
        {"day_30_of_short_month_12", rowOf({text("09121234567"), text(""), text("1402/12/30")}), FileKind::Text, false,
         nullptr, "/", rvx::contacts::kNoLastInstalment, Refusal::BadDate},
        {"february_29_of_common_year", rowOf({text("09121234567"), text("2023-02-29")}), FileKind::Text, false, nullptr,
         "/", rvx::contacts::kNoLastInstalment, Refusal::BadDate},
        {"last_instalment_without_year", rowOf({text("09121234567"), text(""), text("07/15")}), FileKind::Text, false,
         nullptr, "/", rvx::contacts::kNoLastInstalment, Refusal::BadDate},
        {"not_a_date", rowOf({text("09121234567"), text("فردا")}), FileKind::Text, false, nullptr, "/",
         rvx::contacts::kNoLastInstalment, Refusal::BadDate},
    };
}

class Cleaning : public ::testing::TestWithParam<CleanCase> {};

TEST_P(Cleaning, RowBecomesMemberOrIsRefused) {
    const CleanCase& c = GetParam();
    MemberCleaner cleaner(phoneBirthdayLast(), CleanOptions{.restoreLeadingZero = c.restoreZero}, c.kind);
    RowProblem problem;
    bool zero = false;
    const auto member = cleaner.clean(c.row, problem, zero);
    EXPECT_EQ(zero, c.zeroCandidate);
    if (!c.num) {
        ASSERT_FALSE(member);
        EXPECT_EQ(problem.reason, c.refusal);
        EXPECT_EQ(problem.row, 7);
        EXPECT_FALSE(refusalText(problem).isEmpty());
        return;
    }
    ASSERT_TRUE(member) << refusalText(problem).toStdString();
    EXPECT_EQ(member->num, QString::fromUtf8(c.num));
    EXPECT_EQ(member->dates.tart, QString::fromUtf8(c.tart));
    EXPECT_EQ(member->dates.tare, c.tare);
    EXPECT_EQ(member->dates.tarezd, QStringLiteral("/"));
}

INSTANTIATE_TEST_SUITE_P(Import, Cleaning, ::testing::ValuesIn(cleanCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// Duplicates, compared after cleaning: the second of the file and one already in the
// group are skipped, unless the operator keeps them.
TEST(ImportCleaning, Duplicates) {
    NumberSet inGroup;
    inGroup.insert(u"02188776655");
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        Mapping m;
        m[MemberField::Phone] = 0;
        MemberCleaner cleaner(m, CleanOptions{.keepDuplicates = keep}, FileKind::Text, inGroup);
        RowProblem p;
        bool zero = false;
        EXPECT_TRUE(cleaner.clean(rowOf({text("0912 123 4567")}, 1), p, zero));
        const auto again = cleaner.clean(rowOf({text("۰۹۱۲۱۲۳۴۵۶۷")}, 2), p, zero);
        EXPECT_EQ(bool(again), keep);
        if (!keep) {
            EXPECT_EQ(p.reason, Refusal::DuplicateInFile);
        }
        const auto old = cleaner.clean(rowOf({text("021-8877-6655")}, 3), p, zero);
        EXPECT_EQ(bool(old), keep);
        if (!keep) {
            EXPECT_EQ(p.reason, Refusal::DuplicateInGroup);
        }
    }
}

// The duplicate set keeps numbers apart that differ only in leading zeros, a leading + or
// length, and holds nothing for what cannot be a member's number.
TEST(ImportCleaning, NumberSetKeys) {
    const char16_t* distinct[] = {u"0", u"00", u"912", u"0912", u"00912", u"+912", u"+0912",
                                  u"999999999999999", u"099999999999999", u"+99999999999999"};
    NumberSet set;
    for (const char16_t* n : distinct) EXPECT_TRUE(set.insert(n)) << QString::fromUtf16(n).toStdString();
    EXPECT_EQ(set.size(), qsizetype(std::size(distinct)));
    for (const char16_t* n : distinct) {
        EXPECT_TRUE(set.contains(n));
        EXPECT_FALSE(set.insert(n));
    }
    for (const char16_t* n : {u"", u"+", u"12a", u"9+12", u"1234567890123456", u"+1234567890123456"}) {
        SCOPED_TRACE(QString::fromUtf16(n).toStdString());
        EXPECT_FALSE(NumberSet::key(n));
        EXPECT_TRUE(set.insert(n));
        EXPECT_FALSE(set.contains(n));
    }
    EXPECT_EQ(set.size(), qsizetype(std::size(distinct)));
}

// Captions name the columns (the export's captions, the column names, the usual words);
// without them the column of numbers is the phone column and a first row without
// numbers is taken for captions.
TEST(ImportMapping, GuessedFromTheFirstRows) {
    const QVector<Row> captioned = {
        rowOf({text("نام"), text("تلفن همراه"), text("Mobile"), text("تاريخ اقساط"), text("تاريخ اقساط"),
               text("آخرين قسط")}, 1),
        rowOf({text("a"), text("x"), text("0912"), text("01/01"), text("02/01"), text("14030101")}, 2)};
    const Mapping m = guessMapping(captioned);
    EXPECT_TRUE(m.headerRow);
    EXPECT_EQ(m[MemberField::Name], 0);
    EXPECT_EQ(m[MemberField::Phone], 2);
    EXPECT_EQ(m[MemberField::Instalment1], 3);
    EXPECT_EQ(m[MemberField::Instalment2], 4);
    EXPECT_EQ(m[MemberField::Instalment3], -1);
    EXPECT_EQ(m[MemberField::LastInstalment], 5);

    const QVector<Row> bare = {rowOf({text("x"), text("y")}, 1), rowOf({text("علي"), text("09121234567")}, 2),
                               rowOf({text("رضا"), text("0912 765 4321")}, 3)};
    const Mapping b = guessMapping(bare);
    EXPECT_EQ(b[MemberField::Phone], 1);
    EXPECT_TRUE(b.headerRow);
    const Mapping noCaptions = guessMapping(bare.mid(1));
    EXPECT_EQ(noCaptions[MemberField::Phone], 1);
    EXPECT_FALSE(noCaptions.headerRow);
}

// ---- into the database ---------------------------------------------------------------

// Every row of a member table, every column with its type, in row order; and the groups.
QStringList dump(ContactsData& db, const QString& table) {
    QStringList out;
    QSqlQuery q(db.ADOConnection1.database());
    for (const QString& sql : {QStringLiteral("select * from groups order by rowid"),
                               QStringLiteral("select * from \"%1\" order by rowid").arg(table)}) {
        if (!q.exec(sql)) {
            out << QStringLiteral("no table");
            continue;
        }
        while (q.next()) {
            QStringList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << QString::fromLatin1(q.value(i).typeName()) + u':' + q.value(i).toString();
            out << row.join(u'|');
        }
    }
    return out;
}

class ImportDb : public rvx::test::DeliveredDatabase {
protected:
    void SetUp() override {
        DeliveredDatabase::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(rvx::records::addGroup(db, group), rvx::records::AddGroupResult::Added);
        // One member typed on the entry page.
        db.ADOQuery1.Open();
        ASSERT_TRUE(db.ADOQuery1.Locate(QStringLiteral("gname"), group));
        rvx::records::openCurrentGroup(db, db.ADOTable1, true);
        rvx::records::MemberEntry typed;
        typed.name = QStringLiteral("قديمي");
        typed.num = QStringLiteral("02188776655");
        ASSERT_EQ(rvx::records::saveMember(db, typed), rvx::records::SaveMemberResult::Saved);
        db.ADOTable1.Close();
    }

    QString csv(const QString& name, const QString& text) {
        const QString p = dir.filePath(name);
        rvx::test::writeBytes(p, text.toUtf8());
        return p;
    }

    // The group's table "1" and the groups, and the file's bytes once it is closed.
    struct State {
        QStringList rows;
        QByteArray file;
    };
    State state() {
        State s{dump(db, QStringLiteral("1")), {}};
        db.ADOConnection1.Close();
        s.file = rvx::test::readBytes(path);
        db.ADOConnection1.Open();
        return s;
    }

    const QString group = QStringLiteral("مشتريان");
};

Mapping everyColumn() {
    Mapping m;
    for (int f = 0; f < kFieldCount; ++f) m.columns[std::size_t(f)] = f;
    m.headerRow = true;
    return m;
}

// Every field of the members written, after the member already in the group; refused rows
// and duplicates listed with their row numbers.
TEST_F(ImportDb, EveryFieldLandsInTheGroup) {
    QString text = QStringLiteral(
        "نام,نام خانوادگي,شناسنامه,کد,شماره,تولد,ازدواج,قرارداد,ق1,ق2,ق3,ق4,ق5,ق6,ق7,ق8,ق9,ق10,ق11,ق12,آخر\r\n");
    text += QStringLiteral(" علی ,رضایی ,123,0012345678,۹۱۲ ۱۲۳ ۴۵۶۷,1370/01/02,2001-03-21,1403/7/5,"
                           "01/01,02/02,03/03,04/04,05/05,06/06,07/07,08/08,09/09,10/10,11/11,12/29,1404/12/29\r\n");
    text += QStringLiteral("مريم,,,,021-88776655,,,,,,,,,,,,,,,,\r\n");   // in the group already
    text += QStringLiteral("بد,,,,0912ab,,,,,,,,,,,,,,,,\r\n");
    text += QStringLiteral("دوم,,,,09121234567,,,,,,,,,,,,,,,,\r\n");   // the first one's number
    text += QStringLiteral("تاريخ,,,,09120000000,1403/07/31,,,,,,,,,,,,,,,\r\n");
    const QString file = csv(QStringLiteral("members.csv"), text);
    const ImportResult r = importFile(db, file, {}, everyColumn(), CleanOptions{.restoreLeadingZero = true},
                                      ImportTarget{.group = group});
    ASSERT_EQ(r.status, ImportStatus::Done) << r.message.toStdString();
    EXPECT_EQ(r.report.taken, 1);
    EXPECT_EQ(r.report.refused, 2);
    EXPECT_EQ(r.report.duplicates, 2);
    ASSERT_EQ(r.report.problems.size(), 4);
    const std::pair<qint64, Refusal> expected[] = {
        {3, Refusal::DuplicateInGroup}, {4, Refusal::Letters}, {5, Refusal::DuplicateInFile}, {6, Refusal::BadDate}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r.report.problems.held()[i].row, expected[i].first);
        EXPECT_EQ(r.report.problems.held()[i].reason, expected[i].second);
    }
    EXPECT_EQ(r.report.problems.held()[1].value, QStringLiteral("0912ab"));

    const QStringList rows = dump(db, QStringLiteral("1"));
    ASSERT_EQ(rows.size(), 4);  // the delivered row, the group, two members
    // Names trimmed and in the code page's form (Arabic yeh); dates as month/day text.
    EXPECT_EQ(rows[3], QStringLiteral("qlonglong:2|QString:علي|QString:رضايي|QString:123|QString:0012345678|"
                                      "QString:09121234567|QString:01/02|QString:01/01|QString:07/05|"
                                      "QString:01/01|QString:02/02|QString:03/03|QString:04/04|QString:05/05|"
                                      "QString:06/06|QString:07/07|QString:08/08|QString:09/09|QString:10/10|"
                                      "QString:11/11|QString:12/29|qlonglong:14041229"));
}

TEST_F(ImportDb, KeptDuplicatesAndNewGroup) {
    const QString file = csv(QStringLiteral("n.csv"), QStringLiteral("02188776655\n02188776655\n"));
    Mapping m;
    m[MemberField::Phone] = 0;
    ImportResult r = importFile(db, file, {}, m, CleanOptions{.keepDuplicates = true}, ImportTarget{.group = group});
    ASSERT_EQ(r.status, ImportStatus::Done);
    EXPECT_EQ(r.report.taken, 2);
    EXPECT_EQ(dump(db, QStringLiteral("1")).size(), 5);

    // A new group, with the group page's rules.
    r = importFile(db, file, {}, m, {}, ImportTarget{.group = QStringLiteral("تازه"), .create = true});
    ASSERT_EQ(r.status, ImportStatus::Done) << r.message.toStdString();
    EXPECT_EQ(r.report.taken, 1);
    const QStringList fresh = dump(db, QStringLiteral("2"));
    ASSERT_EQ(fresh.size(), 4);
    EXPECT_TRUE(fresh[3].startsWith(QStringLiteral("qlonglong:1|QString:|QString:|QString:|QString:|QString:02188776655|QString:/|")));
    EXPECT_TRUE(fresh[3].endsWith(QStringLiteral("|qlonglong:88888888")));
    // Its indexes, made after the members went in, are all there.
    QSqlQuery indexes(db.ADOConnection1.database());
    ASSERT_TRUE(indexes.exec(QStringLiteral("select count(*) from sqlite_master where type='index' and tbl_name='2'")));
    ASSERT_TRUE(indexes.next());
    EXPECT_EQ(indexes.value(0).toInt(), 16);

    const State before = state();
    EXPECT_EQ(importFile(db, file, {}, m, {}, ImportTarget{.group = group, .create = true}).status, ImportStatus::GroupExists);
    EXPECT_EQ(importFile(db, file, {}, m, {}, ImportTarget{.group = QString(), .create = true}).status, ImportStatus::EmptyName);
    EXPECT_EQ(importFile(db, file, {}, m, {}, ImportTarget{.group = QStringLiteral("نيست")}).status, ImportStatus::NoGroup);
    const State after = state();
    EXPECT_EQ(after.rows, before.rows);
    EXPECT_EQ(after.file, before.file);
}

QString manyRows(int n, const char* prefix = "0912") {
    QString text;
    for (int i = 0; i < n; ++i) text += QString::fromLatin1(prefix) + QStringLiteral("%1\n").arg(i, 7, 10, QLatin1Char('0'));
    return text;
}

// A cancel halfway, a write the database refuses halfway and a file found damaged halfway
// leave the group, the list of groups and the file byte for byte as they were; a new
// group is not made.
TEST_F(ImportDb, CancelFailureAndDamageLeaveEverythingAsItWas) {
    const QString big = csv(QStringLiteral("big.csv"), manyRows(5000));
    const QString damaged = csv(QStringLiteral("damaged.csv"), manyRows(3000, "0913") + QStringLiteral("\"09120000000\n"));
    Mapping m;
    m[MemberField::Phone] = 0;
    // The database refuses one member in the middle of the file.
    QSqlQuery q(db.ADOConnection1.database());
    ASSERT_TRUE(q.exec(QStringLiteral("create trigger refuse before insert on \"1\" when new.num='09120002500' "
                                      "begin select raise(abort, 'refused'); end")));
    const State before = state();

    for (const bool create : {false, true}) {
        SCOPED_TRACE(create);
        const ImportTarget target{.group = create ? QStringLiteral("تازه") : group, .create = create};
        int calls = 0;
        ImportResult r = importFile(db, big, {}, m, {}, target, [&](qint64 done, qint64 total) {
            EXPECT_LE(done, total);
            return ++calls < 3;
        });
        EXPECT_EQ(r.status, ImportStatus::Cancelled);
        EXPECT_EQ(r.report.taken, 3 * 512);
        EXPECT_EQ(dump(db, QStringLiteral("1")), before.rows);

        r = importFile(db, damaged, {}, m, {}, target);
        EXPECT_EQ(r.status, ImportStatus::FileRefused);
        EXPECT_TRUE(r.message.contains(damaged));
        EXPECT_EQ(dump(db, QStringLiteral("1")), before.rows);
    }
    const ImportResult r = importFile(db, big, {}, m, {}, ImportTarget{.group = group});
    EXPECT_EQ(r.status, ImportStatus::WriteFailed);
    EXPECT_TRUE(r.message.contains(QStringLiteral("refused")));

    const State after = state();
    EXPECT_EQ(after.rows, before.rows);
    EXPECT_EQ(after.file, before.file);
}

// A stop asked while a new group's indexes are built after its last member interrupts the
// build: the import is undone as a cancel is.
TEST_F(ImportDb, StopWhileTheIndexesAreBuilt) {
    const QString big = csv(QStringLiteral("big.csv"), manyRows(5000));
    Mapping m;
    m[MemberField::Phone] = 0;
    const State before = state();
    const QStringList groups = dump(db, QStringLiteral("groups"));
    int asked = 0;
    const ImportResult r = importFile(db, big, {}, m, {},
                                      ImportTarget{.group = QStringLiteral("تازه"), .create = true,
                                                   .interrupt = [&] { return ++asked >= 2; }});
    EXPECT_EQ(r.status, ImportStatus::Cancelled) << r.message.toStdString();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(r.report.taken, 5000);
    const State after = state();
    EXPECT_EQ(after.rows, before.rows);
    EXPECT_EQ(after.file, before.file);
    EXPECT_EQ(dump(db, QStringLiteral("groups")), groups);
}

// The workbooks written by real writers, through the check and into the group.
TEST_F(ImportDb, WorkbooksIntoTheGroup) {
    for (const char* name : {"members.xlsx", "members.ods"}) {
        SCOPED_TRACE(name);
        const QString file = rvx::test::workbookFolder() + u'/' + QString::fromLatin1(name);
        const Preview p = previewFile(file);
        ASSERT_TRUE(p.error.isEmpty()) << p.error.toStdString();
        EXPECT_TRUE(p.guess.headerRow);
        EXPECT_EQ(p.guess[MemberField::Name], 0);
        EXPECT_EQ(p.guess[MemberField::Phone], 1);
        EXPECT_EQ(p.guess[MemberField::Birthday], 2);
        EXPECT_EQ(p.guess[MemberField::LastInstalment], 3);
        const CleanOptions clean{.restoreLeadingZero = true};
        const ImportResult check = checkFile(file, {}, p.guess, clean, *groupNumbers(db, group));
        EXPECT_EQ(check.report.taken, 2);
        EXPECT_EQ(check.report.zeroCandidates, 2);  // the two numbers stored as numbers
        const ImportResult r = importFile(db, file, {}, p.guess, clean, ImportTarget{.group = group, .create = false});
        ASSERT_EQ(r.status, ImportStatus::Done) << r.message.toStdString();
        EXPECT_EQ(r.report.taken, check.report.taken);
        EXPECT_EQ(r.report.refused, 1);
        EXPECT_EQ(r.report.duplicates, 1);
        EXPECT_EQ(r.report.problems.held()[0].reason, Refusal::Letters);
        EXPECT_EQ(r.report.problems.held()[0].row, std::string(name).ends_with("ods") ? 7 : 5);
        const QStringList rows = dump(db, QStringLiteral("1"));
        ASSERT_EQ(rows.size(), 5);
        EXPECT_TRUE(rows[3].startsWith(QStringLiteral("qlonglong:2|QString:علي|QString:|QString:|QString:|"
                                                      "QString:09121234567|QString:07/15|QString:/|")));
        EXPECT_TRUE(rows[3].endsWith(QStringLiteral("|qlonglong:14030715")));
        EXPECT_TRUE(rows[4].startsWith(QStringLiteral("qlonglong:3|QString:مريم|QString:|QString:|QString:|"
                                                      "QString:09127654321|QString:01/31|QString:/|")));
        EXPECT_TRUE(rows[4].endsWith(QStringLiteral("|qlonglong:14030715")));
        // Again for the other file.
        QSqlQuery(db.ADOConnection1.database()).exec(QStringLiteral("delete from \"1\" where id>1"));
    }
}

// More refused rows than the list holds in memory: the counts, the first rows for the
// window, and every row in order when the list is walked, copied or saved.
TEST_F(ImportDb, LongListsOfRefusedRowsAreWhole) {
    constexpr int kRows = int(ProblemList::kHeld) * 2 + 500;
    QString text;
    for (int i = 1; i <= kRows; ++i) text += QStringLiteral("شماره %1\n").arg(i);
    Mapping m;
    m[MemberField::Phone] = 0;
    const ImportResult r = checkFile(csv(QStringLiteral("bad.csv"), text), {}, m, {}, {});
    ASSERT_EQ(r.status, ImportStatus::Done);
    EXPECT_EQ(r.report.refused, kRows);
    EXPECT_EQ(r.report.problems.size(), kRows);
    EXPECT_EQ(r.report.problems.held().size(), ProblemList::kHeld);
    const ProblemList copy = r.report.problems;
    for (const ProblemList* list : {&r.report.problems, &copy}) {
        qint64 next = 1;
        EXPECT_TRUE(list->forEach([&](const RowProblem& p) {
            EXPECT_EQ(p.row, next);
            EXPECT_EQ(p.value, QStringLiteral("شماره %1").arg(next));
            EXPECT_EQ(p.reason, Refusal::Letters);
            ++next;
            return true;
        }));
        EXPECT_EQ(next, kRows + 1);
    }
    const QString saved = dir.filePath(QStringLiteral("refused.csv"));
    const ExportResult s = saveProblemList(r.report.problems, saved);
    ASSERT_TRUE(s.ok) << s.error.toStdString();
    EXPECT_EQ(s.members, kRows);
    const QStringList lines = QString::fromUtf8(rvx::test::readBytes(saved)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), kRows + 2);  // captions, the rows, the empty end
    EXPECT_EQ(lines[1], QStringLiteral("1,شماره 1,شماره تلفن داراي حروف است"));
    EXPECT_EQ(lines[kRows], QStringLiteral("%1,شماره %1,شماره تلفن داراي حروف است").arg(kRows));
}

// A tmpfs of a few kilobytes mounted at `path` for the life of the object, filled to the
// last byte except for the files made before fill(). We run as root.
class FullDisk {
public:
    explicit FullDisk(const QString& path) : path_(QFile::encodeName(path)) {
        QDir().mkpath(path);
        mounted_ = ::mount("tmpfs", path_.constData(), "tmpfs", 0, "size=64k") == 0;
    }
    ~FullDisk() {
        if (mounted_) ::umount2(path_.constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    void fill() {
        QFile filler(QFile::decodeName(path_) + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly)) return;
        const QByteArray block(512, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }

private:
    QByteArray path_;
    bool mounted_ = false;
};

// Every file the import writes for the operator (the saved list of refused rows, a group
// exported to CSV and to XLSX) at a hostile name: a link is followed and stays a link; a
// read-only file (also for root), a folder and a full disk are refused, the old content
// kept and nothing temporary left beside it.
TEST_F(ImportDb, WrittenFilesAtHostileNames) {
    Mapping m;
    m[MemberField::Phone] = 0;
    const ImportResult checked = checkFile(csv(QStringLiteral("bad.csv"), QStringLiteral("abc\n")), {}, m, {}, {});
    ASSERT_EQ(checked.report.problems.size(), 1);
    const struct {
        const char* label;
        std::function<ExportResult(const QString&)> write;
        QByteArray starts;
    } writers[] = {
        {"refused rows", [&](const QString& p) { return saveProblemList(checked.report.problems, p); },
         "\xEF\xBB\xBF"},
        {"csv", [&](const QString& p) { return exportGroup(db, group, p, ExportFormat::Csv); }, "\xEF\xBB\xBF"},
        {"xlsx", [&](const QString& p) { return exportGroup(db, group, p, ExportFormat::Xlsx); }, "PK\x03\x04"},
    };
    const QByteArray old("old content");
    auto entries = [](const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.label);
        QTemporaryDir here;
        ASSERT_TRUE(here.isValid());

        const QString target = here.filePath(QStringLiteral("target"));
        const QString link = here.filePath(QStringLiteral("link"));
        rvx::test::writeBytes(target, old);
        ASSERT_TRUE(QFile::link(target, link));
        ExportResult r = w.write(link);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_TRUE(rvx::test::readBytes(target).startsWith(w.starts));

        const QString locked = here.filePath(QStringLiteral("locked"));
        rvx::test::writeBytes(locked, old);
        ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup));
        const QString folder = here.filePath(QStringLiteral("folder"));
        ASSERT_TRUE(QDir().mkpath(folder));
        // A FIFO, and a link to it (as to a device): what stands there stays what it is.
        const QString fifo = here.filePath(QStringLiteral("fifo"));
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString toFifo = here.filePath(QStringLiteral("to-fifo"));
        ASSERT_TRUE(QFile::link(fifo, toFifo));
        const QStringList before = entries(here.path());
        for (const QString& refused : {locked, folder, fifo, toFifo}) {
            r = w.write(refused);
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.error.contains(refused)) << r.error.toStdString();
        }
        EXPECT_EQ(rvx::test::readBytes(locked), old);
        EXPECT_TRUE(QFileInfo(folder).isDir());
        struct stat st {};
        EXPECT_TRUE(::lstat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
        EXPECT_EQ(entries(here.path()), before);

        const QString diskPath = here.filePath(QStringLiteral("disk"));
        FullDisk disk(diskPath);
        ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
        const QString onDisk = diskPath + QStringLiteral("/target");
        rvx::test::writeBytes(onDisk, old);
        disk.fill();
        const QStringList full = entries(diskPath);
        r = w.write(onDisk);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(onDisk)) << r.error.toStdString();
        EXPECT_EQ(rvx::test::readBytes(onDisk), old);
        EXPECT_EQ(entries(diskPath), full);
    }
}

// The temporary folder full: the check and its counts are whole, the rows beyond those
// held cannot be listed, so the list is not saved; an XLSX export has no room for its
// sheet and is refused. The files at the names stay as they were.
TEST_F(ImportDb, NoRoomInTheTemporaryFolder) {
    FullDisk disk(dir.filePath(QStringLiteral("tmp")));
    ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
    disk.fill();
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(dir.filePath(QStringLiteral("tmp"))));
    constexpr int kRows = int(ProblemList::kHeld) + 10;
    QString text;
    for (int i = 1; i <= kRows; ++i) text += QStringLiteral("x%1\n").arg(i);
    Mapping m;
    m[MemberField::Phone] = 0;
    const ImportResult r = checkFile(csv(QStringLiteral("bad.csv"), text), {}, m, {}, {});
    const QString saved = csv(QStringLiteral("refused.csv"), QStringLiteral("old"));
    const ExportResult s = saveProblemList(r.report.problems, saved);
    const QString workbook = csv(QStringLiteral("group.xlsx"), QStringLiteral("old"));
    const ExportResult x = exportGroup(db, group, workbook, ExportFormat::Xlsx);
    qputenv("TMPDIR", oldTmp);
    if (oldTmp.isNull()) qunsetenv("TMPDIR");

    ASSERT_EQ(r.status, ImportStatus::Done);
    EXPECT_EQ(r.report.refused, kRows);
    EXPECT_EQ(r.report.problems.held().size(), ProblemList::kHeld);
    qint64 seen = 0;
    EXPECT_FALSE(r.report.problems.forEach([&](const RowProblem&) { return ++seen > 0; }));
    EXPECT_EQ(seen, qint64(ProblemList::kHeld));
    EXPECT_FALSE(s.ok);
    EXPECT_TRUE(s.error.contains(saved)) << s.error.toStdString();
    EXPECT_EQ(rvx::test::readBytes(saved), QByteArray("old"));
    EXPECT_FALSE(x.ok);
    EXPECT_TRUE(x.error.contains(workbook)) << x.error.toStdString();
    // Said in Persian, naming the folder and the system's reason, never "Unknown error".
    EXPECT_TRUE(x.error.contains(QString::fromUtf8(rvx::app::texts::kTemporaryFolderFailed) + u' ' +
                                 dir.filePath(QStringLiteral("tmp")) + u'\n' + QString::fromLocal8Bit(std::strerror(ENOSPC))))
        << x.error.toStdString();
    EXPECT_EQ(rvx::test::readBytes(workbook), QByteArray("old"));
}

}  // namespace
