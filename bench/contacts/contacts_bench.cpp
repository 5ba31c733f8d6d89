// Contacts database benchmarks on a file of one group with 100 000 members, and on a file
// of one group with 1 000 000 members for the member grids.
//
// The files are made once at RVX_BENCH_DB (default /tmp/rvx-bench-contacts/Rvx.dll) and
// RVX_BENCH_DB_1M (default /tmp/rvx-bench-contacts/Rvx-1M.dll) and reused, so compare.sh
// can run the same statements on them in the sqlite3 shell. They are written as the
// previous version wrote them (member table without indexes); the first open through the
// data layer adds the indexes, and the time it took is printed.
#include "app/contacts/database.h"
#include "app/contacts/dataset_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

using namespace rvx::contacts;

namespace {

constexpr int kMembers = 100000;
constexpr int kMillion = 1000000;
// The filter date and today's date of the instalment filter; compare.sh uses the same.
const QString kFilterDate = QStringLiteral("12/01");
constexpr qint64 kToday = 13891215;
// Rows of a member grid on screen.
constexpr int kScreenRows = 30;

QString envPath(const char* name, const char* fallback) {
    const char* env = std::getenv(name);
    return QString::fromLocal8Bit(env ? env : fallback);
}

QString monthDay(int month, int day) {
    return QStringLiteral("%1/%2").arg(month, 2, 10, QLatin1Char('0')).arg(day, 2, 10, QLatin1Char('0'));
}

// Group 1 with `members` members: birthdays and instalment days spread over the year,
// last instalments before and after today, a quarter without an end. Written as the
// previous version left it: the member table has no indexes.
void makeBenchDatabase(const QString& path, int members) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    createDeliveredDatabase(path);
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "bench-load");
        raw.setDatabaseName(path);
        raw.open();
        QSqlQuery q(raw);
        q.exec("pragma journal_mode=delete");
        q.exec("insert into groups(code,gname,gcode) values(1,'bench','1')");
        q.exec("create table \"1\"(id int,name varchar(40),family varchar(50),shsh varchar(15),cod varchar(15),"
               "num varchar(15) not null,tart varchar(5),tarezd varchar(5),targ varchar(5),tar1 varchar(5),"
               "tar2 varchar(5),tar3 varchar(5),tar4 varchar(5),tar5 varchar(5),tar6 varchar(5),tar7 varchar(5),"
               "tar8 varchar(5),tar9 varchar(5),tar10 varchar(5),tar11 varchar(5),tar12 varchar(5),tare int)");
        raw.transaction();
        QString sql = "insert into \"1\" values(?,?,?,?,?,?,?,?,?";
        for (int i = 0; i < 13; ++i) sql += ",?";
        q.prepare(sql + ")");
        std::srand(1);
        for (int i = 1; i <= members; ++i) {
            q.addBindValue(i);
            q.addBindValue(QStringLiteral("name %1").arg(i));
            q.addBindValue(QStringLiteral("family %1").arg(i));
            q.addBindValue(QString::number(1000000 + i));
            q.addBindValue(QString::number(2000000 + i));
            q.addBindValue(QStringLiteral("0912%1").arg(i, 7, 10, QLatin1Char('0')));
            q.addBindValue(monthDay(std::rand() % 12 + 1, std::rand() % 30 + 1));
            q.addBindValue(monthDay(std::rand() % 12 + 1, std::rand() % 30 + 1));
            q.addBindValue(monthDay(std::rand() % 12 + 1, std::rand() % 30 + 1));
            const int instalments = std::rand() % 13;
            const int day = std::rand() % 30 + 1;
            for (int k = 1; k <= 12; ++k)
                q.addBindValue(k <= instalments ? monthDay(k, day) : QStringLiteral("/"));
            const int r = std::rand() % 4;
            q.addBindValue(r == 0 ? kNoLastInstalment : r == 1 ? kToday - 10000 : kToday + 10000);
            q.exec();
        }
        raw.commit();
        raw.close();
    }
    QSqlDatabase::removeDatabase("bench-load");
}

// The data layer on a bench file of `members` members, made when it is missing.
ContactsData* openBenchData(const QString& path, int members) {
    bool ready = QFileInfo::exists(path);
    if (ready) {
        ContactsData probe(path);
        probe.ADOConnection1.Open();
        probe.ADOTable4.setTableName("1");
        probe.ADOTable4.Open();
        ready = probe.ADOTable4.RecordCount() >= members;
    }
    if (!ready) {
        std::fprintf(stderr, "making %s with %d members\n", qPrintable(path), members);
        makeBenchDatabase(path, members);
    }
    QElapsedTimer opening;
    opening.start();
    auto* d = new ContactsData(path);
    d->ADOConnection1.Open();
    if (!ready)
        std::fprintf(stderr, "first open of %s (adds the indexes): %lld ms\n", qPrintable(path),
                     opening.elapsed());
    return d;
}

ContactsData& data() {
    static ContactsData* db = openBenchData(envPath("RVX_BENCH_DB", "/tmp/rvx-bench-contacts/Rvx.dll"), kMembers);
    return *db;
}

ContactsData& millionData() {
    static ContactsData* db =
        openBenchData(envPath("RVX_BENCH_DB_1M", "/tmp/rvx-bench-contacts/Rvx-1M.dll"), kMillion);
    return *db;
}

// Resident memory of this process in KiB.
long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * 4;
}

void openMembers(TADOTable& t, std::optional<DateFilter> filter) {
    t.Close();
    t.setFiltered(false);
    if (filter) {
        t.setFilter(*filter);
        t.setFiltered(true);
    }
    t.setTableName("1");
    t.Open();
}

// The calling run's start: open the member table with a date filter and count it
// (argument 3: the instalment filter; 0: the birthday filter, one column).
void BM_OpenFilterAndCount(benchmark::State& state) {
    TADOTable& t = data().ADOTable1;
    const auto column = DateColumn(state.range(0));
    int count = 0;
    for (auto _ : state) {
        openMembers(t, DateFilter{column, kFilterDate, kToday});
        count = t.RecordCount();
        benchmark::DoNotOptimize(count);
    }
    state.counters["members_kept"] = count;
}
BENCHMARK(BM_OpenFilterAndCount)
    ->ArgName("column")  // 3 instalment, 0 birthday, 1 wedding, 2 contract
    ->Arg(int(DateColumn::Instalment))
    ->Arg(int(DateColumn::Birthday))
    ->Arg(int(DateColumn::Wedding))
    ->Arg(int(DateColumn::Contract))
    ->Unit(benchmark::kMicrosecond);

// The entry page: the whole table opened and counted.
void BM_OpenWholeTableAndCount(benchmark::State& state) {
    TADOTable& t = data().ADOTable1;
    for (auto _ : state) {
        openMembers(t, std::nullopt);
        benchmark::DoNotOptimize(t.RecordCount());
    }
}
BENCHMARK(BM_OpenWholeTableAndCount)->Unit(benchmark::kMicrosecond);

// What the grid reads to paint a screen whose first row is `top`.
void showScreen(const DataSetModel& grid, int top) {
    for (int r = top; r < top + kScreenRows; ++r)
        for (int c = 0; c < grid.columnCount(); ++c) benchmark::DoNotOptimize(grid.data(grid.index(r, c)));
}

// The member grids on one million members: the editing table opened with its grid model
// and the first screen read, as the editing page shows it.
void BM_MillionGridOpen(benchmark::State& state) {
    TADOTable& t = millionData().ADOTable4;
    DataSetModel grid(t, memberGridColumns(), true);
    for (auto _ : state) {
        openMembers(t, std::nullopt);
        showScreen(grid, 0);
    }
    state.counters["rows"] = grid.rowCount();
}
BENCHMARK(BM_MillionGridOpen)->Unit(benchmark::kMillisecond);

// Scrolling the grid on one million members: each iteration shows the screen one scroll
// step further (3 rows), and every 100th jumps to a random place as a dragged scroll bar
// does. Memory growth is measured over the whole run.
void BM_MillionGridScroll(benchmark::State& state) {
    TADOTable& t = millionData().ADOTable4;
    DataSetModel grid(t, memberGridColumns(), true);
    openMembers(t, std::nullopt);
    std::mt19937 rng(7);
    const int rows = grid.rowCount();
    int top = 0;
    long step = 0;
    const long before = residentKiB();
    for (auto _ : state) {
        top = ++step % 100 == 0 ? int(rng() % unsigned(rows - kScreenRows)) : std::min(top + 3, rows - kScreenRows);
        showScreen(grid, top);
    }
    state.counters["rss_growth_KiB"] = double(residentKiB() - before);
}
BENCHMARK(BM_MillionGridScroll)->Unit(benchmark::kMicrosecond);

// One jump of the scroll bar to a random place in one million members.
void BM_MillionGridJump(benchmark::State& state) {
    TADOTable& t = millionData().ADOTable4;
    DataSetModel grid(t, memberGridColumns(), true);
    openMembers(t, std::nullopt);
    std::mt19937 rng(11);
    const int rows = grid.rowCount();
    for (auto _ : state) {
        const int top = int(rng() % unsigned(rows - kScreenRows));
        showScreen(grid, top);
    }
}
BENCHMARK(BM_MillionGridJump)->Unit(benchmark::kMillisecond);

// The first jump after opening, to the middle of one million members: nothing read before
// tells where that page starts (compare.sh's shell figure reads the same screen).
void BM_MillionGridOpenAndJumpToMiddle(benchmark::State& state) {
    TADOTable& t = millionData().ADOTable4;
    DataSetModel grid(t, memberGridColumns(), true);
    for (auto _ : state) {
        openMembers(t, std::nullopt);
        showScreen(grid, kMillion / 2);
    }
}
BENCHMARK(BM_MillionGridOpenAndJumpToMiddle)->Unit(benchmark::kMillisecond);

// The calling run walking the kept members and reading each number.
void BM_WalkFilteredMembers(benchmark::State& state) {
    TADOTable& t = data().ADOTable1;
    openMembers(t, DateFilter{DateColumn::Instalment, kFilterDate, kToday});
    for (auto _ : state) {
        for (t.First(); !t.Eof(); t.Next()) benchmark::DoNotOptimize(t.FieldByName("num").AsString());
    }
    state.SetItemsProcessed(state.iterations() * t.RecordCount());
}
BENCHMARK(BM_WalkFilteredMembers)->Unit(benchmark::kMillisecond);

// Adding one member to the open table: next id, insert, post (one committed write each).
void BM_AddMember(benchmark::State& state) {
    ContactsData& db = data();
    TADOTable& t = db.ADOTable1;
    openMembers(t, std::nullopt);
    for (auto _ : state) {
        db.ADOQuery4.Close();
        db.ADOQuery4.setTableName("1");
        db.ADOQuery4.Open();
        const qint64 id = db.ADOQuery4.FieldByName("mx").AsInteger();
        db.ADOQuery4.Close();
        t.Insert();
        t.FieldByName("id").setAsInteger(id);
        t.FieldByName("name").setAsString("added");
        t.FieldByName("num").setAsString("09120000000");
        for (const char* col : {"tart", "tarezd", "targ", "tar1", "tar2", "tar3", "tar4", "tar5", "tar6",
                                "tar7", "tar8", "tar9", "tar10", "tar11", "tar12"})
            t.FieldByName(col).setAsString("/");
        t.FieldByName("tare").setAsInteger(kNoLastInstalment);
        t.Post();
    }
    // Leave the table as it was for the next run and for compare.sh.
    QSqlQuery(db.ADOConnection1.database()).exec("delete from \"1\" where name='added'");
}
BENCHMARK(BM_AddMember)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
