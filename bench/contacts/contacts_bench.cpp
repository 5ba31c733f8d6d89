// Contacts database benchmarks on a file of one group with 100 000 members.
//
// The file is made once at RVX_BENCH_DB (default /tmp/rvx-bench-contacts/Rvx.dll) and
// reused, so compare.sh can run the same statements on it in the sqlite3 shell.
#include "app/contacts/database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace rvx::contacts;

namespace {

constexpr int kMembers = 100000;
// The filter date and today's date of the instalment filter; compare.sh uses the same.
const QString kFilterDate = QStringLiteral("12/01");
constexpr qint64 kToday = 13891215;

QString benchPath() {
    const char* env = std::getenv("RVX_BENCH_DB");
    return env ? QString::fromLocal8Bit(env) : QStringLiteral("/tmp/rvx-bench-contacts/Rvx.dll");
}

QString monthDay(int month, int day) {
    return QStringLiteral("%1/%2").arg(month, 2, 10, QLatin1Char('0')).arg(day, 2, 10, QLatin1Char('0'));
}

// Group 1 with kMembers members: birthdays and instalment days spread over the year,
// last instalments before and after today, a quarter without an end.
void makeBenchDatabase(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    createDeliveredDatabase(path);
    {
        ContactsData db(path);
        db.ADOConnection1.Open();
        db.ADOTable2.Open();
        db.ADOTable2.Insert();
        db.ADOTable2.FieldByName("code").setAsInteger(1);
        db.ADOTable2.FieldByName("gcode").setAsString("1");
        db.ADOTable2.FieldByName("gname").setAsString("bench");
        db.ADOTable2.Post();
        db.ADOQuery2.CreateMemberTable("1");
    }
    // Bulk load in one transaction on a connection of its own (setup only, not measured).
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase("QSQLITE", "bench-load");
        raw.setDatabaseName(path);
        raw.open();
        raw.transaction();
        QSqlQuery q(raw);
        QString sql = "insert into \"1\" values(?,?,?,?,?,?,?,?,?";
        for (int i = 0; i < 13; ++i) sql += ",?";
        q.prepare(sql + ")");
        std::srand(1);
        for (int i = 1; i <= kMembers; ++i) {
            q.addBindValue(i);
            q.addBindValue(QStringLiteral("name %1").arg(i));
            q.addBindValue(QStringLiteral("family %1").arg(i));
            q.addBindValue(QString::number(1000000 + i));
            q.addBindValue(QString::number(2000000 + i));
            q.addBindValue(QStringLiteral("0912%1").arg(i, 7, 10, QLatin1Char('0')));
            q.addBindValue(monthDay(std::rand() % 12 + 1, std::rand() % 30 + 1));
            q.addBindValue(QStringLiteral("/"));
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

ContactsData& data() {
    static ContactsData* db = [] {
        const QString path = benchPath();
        bool ready = QFileInfo::exists(path);
        if (ready) {
            ContactsData probe(path);
            probe.ADOConnection1.Open();
            probe.ADOTable4.setTableName("1");
            probe.ADOTable4.Open();
            ready = probe.ADOTable4.RecordCount() >= kMembers;
        }
        if (!ready) makeBenchDatabase(path);
        auto* d = new ContactsData(path);
        d->ADOConnection1.Open();
        return d;
    }();
    return *db;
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
    ->Arg(int(DateColumn::Instalment))
    ->Arg(int(DateColumn::Birthday))
    ->Unit(benchmark::kMillisecond);

// The entry page: the whole table opened and counted.
void BM_OpenWholeTableAndCount(benchmark::State& state) {
    TADOTable& t = data().ADOTable1;
    for (auto _ : state) {
        openMembers(t, std::nullopt);
        benchmark::DoNotOptimize(t.RecordCount());
    }
}
BENCHMARK(BM_OpenWholeTableAndCount)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_AddMember)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
