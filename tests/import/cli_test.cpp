// rovanix-import run as a black box on a real database file: the summary and the refused
// rows, its exit statuses, and a group exported to CSV and XLSX and imported again.
#include "import_files.h"
#include "tests/contacts/qt_print.h"
#include "tests/support/delivered_database.h"
#include "tests/support/wave_files.h"

#include "app/contacts/database.h"
#include "app/folderlock/folder_lock.h"
#include "app/texts/texts.h"
#include "app/contacts/do_not_call.h"
#include "app/texts/import_texts.h"
#include "app/records/backup_files.h"
#include "app/records/groups.h"
#include "app/texts/texts.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ToolRun {
    int status = -1;
    QString out;
    QString err;
};

class ImportTool : public ::testing::Test {
protected:
    void SetUp() override {
        db = rvx::test::copyDeliveredDatabase(dir);
        ASSERT_FALSE(HasFailure());
    }

    // Starts the tool on the test's program folder; `tmp` is its TMPDIR when given;
    // `language`: the locale the tool runs in (its messages are English in any other).
    void start(QProcess& p, QStringList args, const QString& tmp = {},
               const QString& language = QStringLiteral("C.UTF-8")) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        if (!tmp.isEmpty()) env.insert(QStringLiteral("TMPDIR"), tmp);
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_MESSAGES"));
        env.insert(QStringLiteral("LANG"), language);
        p.setProcessEnvironment(env);
        args.prepend(dir.path());
        args.prepend(QStringLiteral("--program-dir"));
        p.start(QStringLiteral(RVX_IMPORT_PROGRAM), args);
    }

    // A group of one member, then an import of 100 000 refused rows whose standard error is
    // a FIFO that `fd` reads (blocking once the tool is started); `before`: the database's
    // bytes before the import.
    void startRefusingManyRows(QProcess& p, int& fd, QByteArray& before) {
        QByteArray rows = "09121234567\n";
        for (int i = 0; i < 100000; ++i) rows += "bad" + QByteArray::number(i) + "\n";
        const QString csv = dir.filePath(QStringLiteral("bad.csv"));
        rvx::test::writeBytes(csv, rows);
        ASSERT_EQ(run({QStringLiteral("--group"), group, QStringLiteral("--create"),
                       file(QStringLiteral("m.csv"), QStringLiteral("09120000000\n"))}).status, 0);
        before = rvx::test::readBytes(db);
        const QString errors = dir.filePath(QStringLiteral("errors"));
        ASSERT_EQ(::mkfifo(QFile::encodeName(errors).constData(), 0600), 0);
        p.setStandardErrorFile(errors);
        // Open for reading first (without waiting for a writer), so the tool's end opens at once.
        fd = ::open(QFile::encodeName(errors).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        start(p, {QStringLiteral("--group"), group, csv});
        ASSERT_TRUE(p.waitForStarted());
        ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK), 0);
    }

    ToolRun run(QStringList args, const QString& language = QStringLiteral("C.UTF-8")) {
        QProcess p;
        start(p, args, {}, language);
        EXPECT_TRUE(p.waitForFinished(120000));
        return ToolRun{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                   QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    // rovanix-run on the folder, over a simulated line (a number ending in 6 is busy).
    ToolRun runCalls(const QStringList& args) {
        rvx::test::writeWave(dir.filePath(QStringLiteral("First.wav")).toStdString(), std::vector<std::int16_t>(800, 1111));
        rvx::test::writeWave(dir.filePath(QStringLiteral("Orginal.wav")).toStdString(), std::vector<std::int16_t>(800, -2222));
        file(QStringLiteral("telephony.ini"), QStringLiteral("[line1]\ntype = sim\nname = Test line\n"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        env.insert(QStringLiteral("RVX_TELEPHONY_CONFIG"), dir.filePath(QStringLiteral("telephony.ini")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(RVX_RUN_PROGRAM), QStringList{QStringLiteral("--program-dir"), dir.path()} + args);
        EXPECT_TRUE(p.waitForFinished(120000));
        return ToolRun{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                       QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    QString file(const QString& name, const QString& text) {
        const QString path = dir.filePath(name);
        rvx::test::writeBytes(path, text.toUtf8());
        return path;
    }

    // Every member of the group `name`, every column but the id, in row order.
    QStringList members(const QString& name) {
        rvx::contacts::ContactsData d(db);
        d.ADOConnection1.Open();
        d.ADOQuery1.Open();
        if (!d.ADOQuery1.Locate(QStringLiteral("gname"), name)) return {QStringLiteral("no group")};
        QSqlQuery q(d.ADOConnection1.database());
        EXPECT_TRUE(q.exec(QStringLiteral("select * from \"%1\" order by rowid")
                               .arg(d.ADOQuery1.FieldByName(QStringLiteral("gcode")).AsString())));
        QStringList rows;
        while (q.next()) {
            QStringList row;
            for (int i = 1; i < q.record().count(); ++i) row << q.value(i).toString();
            rows << row.join(u'|');
        }
        return rows;
    }

    // Makes `group` with `entries` as its members, as the member page saves them.
    void makeGroup(const std::vector<rvx::records::MemberEntry>& entries) {
        rvx::contacts::ContactsData d(db);
        d.ADOConnection1.Open();
        ASSERT_EQ(rvx::records::addGroup(d, group), rvx::records::AddGroupResult::Added);
        d.ADOQuery1.Open();
        ASSERT_TRUE(d.ADOQuery1.Locate(QStringLiteral("gname"), group));
        rvx::records::openCurrentGroup(d, d.ADOTable1, true);
        for (const rvx::records::MemberEntry& e : entries)
            ASSERT_EQ(rvx::records::saveMember(d, e), rvx::records::SaveMemberResult::Saved);
    }

    QTemporaryDir dir;
    QString db;
    const QString group = QStringLiteral("مشتريان");
};

TEST_F(ImportTool, SummaryAndRefusedRows) {
    const QString csv = file(QStringLiteral("m.csv"), QStringLiteral("شماره تلفن,نام\n"
                                                                      "9121234567,علي\n"
                                                                      "0912 abc,بد\n"
                                                                      "09121234567,دوباره\n"
                                                                      "+989127654321,مريم\n"));
    const ToolRun r = run({QStringLiteral("--group"), group, QStringLiteral("--create"), QStringLiteral("--restore-leading-zero"), csv});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("taken 2, refused 1, duplicates 1, leading zeros restored 1, encoding UTF-8\n"));
    EXPECT_EQ(r.err, QStringLiteral("3\t0912 abc\tشماره تلفن داراي حروف است\n"
                                    "4\t09121234567\tشماره تکراري در فايل\n"));
    EXPECT_EQ(members(group), QStringList({QStringLiteral("علي||||09121234567|/|/|/|/|/|/|/|/|/|/|/|/|/|/|/|88888888"),
                                           QStringLiteral("مريم||||+989127654321|/|/|/|/|/|/|/|/|/|/|/|/|/|/|/|88888888")}));

    // The same file into the same group: every number is there already.
    const ToolRun again = run({QStringLiteral("--group"), group, QStringLiteral("--phone-column"), QStringLiteral("1"),
                           QStringLiteral("--restore-leading-zero"), csv});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, QStringLiteral("taken 0, refused 1, duplicates 3, leading zeros restored 1, encoding UTF-8\n"));
    EXPECT_EQ(members(group).size(), 2);
}

TEST_F(ImportTool, RefusalsWriteNothing) {
    const QString csv = file(QStringLiteral("m.csv"), QStringLiteral("09121234567\n"));
    ASSERT_EQ(run({QStringLiteral("--group"), group, QStringLiteral("--create"), csv}).status, 0);
    const QByteArray damaged = rvx::test::readBytes(rvx::test::workbookFolder() + QStringLiteral("/members.xlsx")).left(900);
    const QString fifo = dir.filePath(QStringLiteral("pipe.csv"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    rvx::test::writeBytes(dir.filePath(QStringLiteral("d.xlsx")), damaged);
    const struct {
        const char* label;
        QStringList args;
        int status;
        const char* says;
    } cases[] = {
        {"name_taken", {QStringLiteral("--group"), group, QStringLiteral("--create"), csv}, 1, "نام وارد شده از قبل موجود مي باشد"},
        {"no_group", {QStringLiteral("--group"), QStringLiteral("نيست"), csv}, 1, "گروه مورد نظر وجود ندارد"},
        {"damaged", {QStringLiteral("--group"), group, dir.filePath(QStringLiteral("d.xlsx"))}, 1, "فايل فشرده آسيب ديده است"},
        {"missing_file", {QStringLiteral("--group"), group, dir.filePath(QStringLiteral("none.csv"))}, 1, "none.csv"},
        {"no_group_option", {csv}, 2, "--group NAME is needed"},
        {"bad_encoding", {QStringLiteral("--group"), group, QStringLiteral("--encoding"), QStringLiteral("latin1"), csv}, 2, "--encoding"},
        {"export_with_import_options", {QStringLiteral("--export"), QStringLiteral("--create"), QStringLiteral("--group"), group, csv}, 2, "--export"},
        {"no_such_sheet", {QStringLiteral("--group"), group, QStringLiteral("--sheet"), QStringLiteral("3"),
                           rvx::test::workbookFolder() + QStringLiteral("/members.xlsx")}, 1, "برگه مورد نظر در فايل وجود ندارد"},
        // Not a regular file: refused at once, not read for ever nor waited on.
        {"device", {QStringLiteral("--group"), group, QStringLiteral("/dev/zero")}, 1, "فايل معمولي نمي باشد"},
        {"fifo", {QStringLiteral("--group"), group, fifo}, 1, "فايل معمولي نمي باشد"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    EXPECT_EQ(members(group).size(), 1);
    // No database in the folder.
    ASSERT_TRUE(QFile::remove(db));
    EXPECT_EQ(run({QStringLiteral("--group"), group, csv}).status, 1);
}

// The import goes through the folder's locking model: refused, naming the holder, while a
// restore holds the database; refused into a read-only database (also as the superuser)
// or through a link at its name; and it removes what a killed restore left.
TEST_F(ImportTool, WritesOnlyWhereTheFolderLetsIt) {
    const QString csv = file(QStringLiteral("m.csv"), QStringLiteral("09121234567\n"));
    const QString leftover = dir.filePath(QStringLiteral(".Rvx.dll.~rvx-rst-Ab12Cd"));
    rvx::test::writeBytes(leftover, QByteArray(8192, 'x'));
    const QStringList args{QStringLiteral("--group"), group, QStringLiteral("--create"), csv};
    {
        rvx::folderlock::FolderLock restoring;
        ASSERT_TRUE(restoring.claim(dir.path(), rvx::folderlock::Program::Restore).ok());
        const ToolRun r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.contains(rvx::folderlock::heldByText(rvx::folderlock::Program::Restore))) << r.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(leftover));
    EXPECT_EQ(members(group), QStringList{QStringLiteral("no group")});

    const QByteArray before = rvx::test::readBytes(db);
    QFile::setPermissions(db, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const ToolRun readOnly = run(args);
    EXPECT_EQ(readOnly.status, 1);
    EXPECT_TRUE(readOnly.err.contains(QString::fromUtf8(rvx::app::texts::kImportDatabaseReadOnly))) << readOnly.err.toStdString();
    EXPECT_EQ(rvx::test::readBytes(db), before);

    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.dll"));
    QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_TRUE(QFile::rename(db, elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, db));
    EXPECT_EQ(run(args).status, 1);
    EXPECT_EQ(rvx::test::readBytes(elsewhere), before);
}

// The database's own files chosen as the file to read or to write: refused, the database
// untouched. Written over (or into, through a hard link), the export would destroy the
// database under its connections; read, its descriptor's close would drop the engine's
// locks on the file.
TEST_F(ImportTool, TheDatabasesOwnFilesAreNeverReadOrWritten) {
    ASSERT_EQ(run({QStringLiteral("--group"), group, QStringLiteral("--create"),
                   file(QStringLiteral("m.csv"), QStringLiteral("09121234567\n09127654321\n"))}).status, 0);
    ASSERT_TRUE(QFile::link(db, dir.filePath(QStringLiteral("soft.csv"))));
    ASSERT_EQ(::link(QFile::encodeName(db).constData(), QFile::encodeName(dir.filePath(QStringLiteral("hard.csv"))).constData()), 0);
    const QStringList members = this->members(group);
    const QString chosen = QString::fromUtf8(rvx::app::texts::kDatabaseFileChosen);
    for (const char* name : {"Rvx.dll", "Rvx.dll-wal", "Rvx.dll-shm", "Rvx.dll-journal", "Rvx.lock", "soft.csv", "hard.csv"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        const ToolRun out = run({QStringLiteral("--export"), QStringLiteral("--group"), group, path});
        EXPECT_EQ(out.status, 1);
        EXPECT_TRUE(out.err.contains(chosen)) << out.err.toStdString();
        const ToolRun in = run({QStringLiteral("--group"), group, path});
        EXPECT_EQ(in.status, 1);
        EXPECT_TRUE(in.err.contains(chosen)) << in.err.toStdString();
        EXPECT_EQ(this->members(group), members);
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("Rvx.dll-journal"))));
    // rovanix-run's log, report and messages.
    for (const char* option : {"--log", "--report", "--start", "--main"}) {
        for (const char* name : {"Rvx.dll", "hard.csv"}) {
            SCOPED_TRACE(std::string(option) + " " + name);
            const ToolRun calls = runCalls({QStringLiteral("--number"), QStringLiteral("09121111116"), QString::fromLatin1(option),
                                            dir.filePath(QString::fromLatin1(name))});
            EXPECT_EQ(calls.status, 1);
            EXPECT_TRUE(calls.err.contains(chosen)) << calls.err.toStdString();
            EXPECT_EQ(this->members(group), members);
        }
    }
    // A file of the same name elsewhere is an ordinary file.
    QTemporaryDir other;
    const ToolRun elsewhere =
        run({QStringLiteral("--export"), QStringLiteral("--group"), group, other.filePath(QStringLiteral("Rvx.dll"))});
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.err.toStdString();
}

// The window, rovanix-run, rovanix-import and backup in turn on one folder, the window's
// connection open all along: its log is never removed under it, and every write of each is
// seen by the others.
TEST_F(ImportTool, ProgramsInTurnNeverLoseAWrite) {
    rvx::folderlock::FolderLock windowPlace;
    ASSERT_TRUE(windowPlace.claim(dir.path(), rvx::folderlock::Program::Window).ok());
    rvx::contacts::ContactsData window(db);
    window.ADOConnection1.Open();
    const QString own = QStringLiteral("پنجره");
    ASSERT_EQ(rvx::records::addGroup(window, own), rvx::records::AddGroupResult::Added);
    int added = 0;
    auto addInWindow = [&] {
        window.ADOQuery1.Close();
        window.ADOQuery1.Open();
        ASSERT_TRUE(window.ADOQuery1.Locate(QStringLiteral("gname"), own));
        rvx::records::openCurrentGroup(window, window.ADOTable1, true);
        rvx::records::MemberEntry m;
        m.num = QStringLiteral("0912000%1").arg(++added);
        ASSERT_EQ(rvx::records::saveMember(window, m), rvx::records::SaveMemberResult::Saved);
    };
    // A log this process still writes that is gone from the folder.
    auto logRemovedUnderUs = [] {
        for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System)) {
            char target[4096] = {};
            const QByteArray link = QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd);
            const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
            const QString t = QString::fromLocal8Bit(target, n > 0 ? n : 0);
            if (t.contains(QStringLiteral("Rvx.dll")) && t.endsWith(QStringLiteral(" (deleted)"))) return true;
        }
        return false;
    };
    auto exported = [&](const QString& name) {
        return run({QStringLiteral("--export"), QStringLiteral("--group"), name, dir.filePath(QStringLiteral("out.csv"))}).out;
    };
    const QString called = QStringLiteral("تماس");
    ASSERT_EQ(run({QStringLiteral("--group"), called, QStringLiteral("--create"),
                   file(QStringLiteral("c.csv"), QStringLiteral("09121111116\n"))}).status, 0);
    auto runCalls = [&] { return this->runCalls({QStringLiteral("--group"), called, QStringLiteral("--no-retry")}); };
    const QString csv = file(QStringLiteral("m.csv"), QStringLiteral("09121234567\n09127654321\n"));
    QTemporaryDir media;

    addInWindow();
    const ToolRun calls = runCalls();
    EXPECT_EQ(calls.status, 0) << calls.err.toStdString();
    EXPECT_FALSE(logRemovedUnderUs());
    addInWindow();
    ASSERT_EQ(run({QStringLiteral("--group"), group, QStringLiteral("--create"), csv}).status, 0);
    addInWindow();
    EXPECT_EQ(exported(own), QStringLiteral("exported 3\n"));
    EXPECT_FALSE(logRemovedUnderUs());

    window.ADOConnection1.Close();
    const rvx::records::CopyOutcome backup =
        rvx::records::backUp(db, media.path() + u'/', QStringLiteral("1403/01/01"));
    EXPECT_EQ(backup.result, rvx::records::CopyOutcome::Result::Done);
    window.ADOConnection1.Open();

    const QString more = file(QStringLiteral("n.csv"), QStringLiteral("09351112233\n"));
    ASSERT_EQ(run({QStringLiteral("--group"), group, more}).status, 0);
    addInWindow();
    EXPECT_EQ(runCalls().status, 0);
    addInWindow();
    EXPECT_FALSE(logRemovedUnderUs());
    EXPECT_EQ(exported(own), QStringLiteral("exported 5\n"));
    EXPECT_EQ(exported(group), QStringLiteral("exported 3\n"));
}

// SIGTERM or SIGINT in the middle of a large import: the import is undone, so the group and
// the database file are exactly as before; the exit status says stopped; nothing temporary
// is left, in the program's folder or the temporary one.
TEST_F(ImportTool, ASignalUndoesTheImport) {
    ASSERT_EQ(run({QStringLiteral("--group"), group, QStringLiteral("--create"),
                   file(QStringLiteral("m.csv"), QStringLiteral("09121234567\n"))}).status, 0);
    QByteArray rows;
    for (int i = 0; i < 200000; ++i) rows += QByteArray::number(9300000000LL + i) + ",member\n";
    const QString big = dir.filePath(QStringLiteral("big.csv"));
    rvx::test::writeBytes(big, rows);
    const QString temp = dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(temp));
    const QStringList before = members(group);
    const QByteArray bytes = rvx::test::readBytes(db);
    const QStringList files = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QProcess p;
        start(p, {QStringLiteral("--group"), group, big}, temp);
        ASSERT_TRUE(p.waitForStarted());
        // The transaction spills its first pages into the log long before its last row.
        QDeadlineTimer deadline(120000);
        while (QFileInfo(db + QStringLiteral("-wal")).size() == 0 && p.state() == QProcess::Running && !deadline.hasExpired())
            p.waitForFinished(5);
        ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
        ASSERT_EQ(::kill(pid_t(p.processId()), signal), 0);
        ASSERT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 3);
        EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(QString::fromUtf8(rvx::app::texts::kImportCancelled)));
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), files);
        EXPECT_TRUE(QDir(temp).isEmpty());
        EXPECT_EQ(rvx::test::readBytes(db), bytes);
        EXPECT_EQ(members(group), before);
    }
}

// A UTF-8 file whose last row ends in one stray byte stays UTF-8: the other names are
// stored as written, that row is refused saying why, and the summary names the encoding.
TEST_F(ImportTool, StrayByteRefusesItsRowOnly) {
    const QString csv = dir.filePath(QStringLiteral("m.csv"));
    rvx::test::writeBytes(csv, QStringLiteral("نام,شماره تلفن\nعلي,09121234567\nمريم,09127654321\nرضا,09120000000\n"
                                              "سارا,09125555555").toUtf8() + "\xA0\n");
    const ToolRun r = run({QStringLiteral("--group"), group, QStringLiteral("--create"), csv});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("taken 3, refused 1, duplicates 0, encoding UTF-8\n"));
    EXPECT_EQ(r.err, QStringLiteral("5\t09125555555\uFFFD\t") + QString::fromUtf8(rvx::app::texts::kBadBytes) +
                         QStringLiteral(" شماره تلفن\n"));
    const QStringList stored = members(group);
    ASSERT_EQ(stored.size(), 3);
    EXPECT_TRUE(stored[0].startsWith(QStringLiteral("علي||||09121234567|"))) << stored[0].toStdString();
    EXPECT_TRUE(stored[2].startsWith(QStringLiteral("رضا||||09120000000|"))) << stored[2].toStdString();
}

// A sheet chosen by name or number; the summary says which was read.
TEST_F(ImportTool, ChosenSheet) {
    const QString book = rvx::test::workbookFolder() + QStringLiteral("/members.xlsx");
    const ToolRun r = run({QStringLiteral("--group"), group, QStringLiteral("--create"), QStringLiteral("--sheet"),
                           QStringLiteral("دوم"), book});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("taken 1, refused 0, duplicates 0, sheet دوم\n"));
    const ToolRun again =
        run({QStringLiteral("--group"), group, QStringLiteral("--sheet=2"), QStringLiteral("--keep-duplicates"), book});
    EXPECT_EQ(again.out, QStringLiteral("taken 1, refused 0, duplicates 0, sheet دوم\n"));
    EXPECT_EQ(members(group).size(), 2);
}

// A stop while the refused rows are listed (standard error read a little, then only after
// the signal): the import is not committed and the exit status says stopped.
TEST_F(ImportTool, ASignalWhileRefusedRowsAreListed) {
    QProcess p;
    int fd = -1;
    QByteArray before;
    startRefusingManyRows(p, fd, before);
    if (HasFatalFailure()) return;
    // The first line of the list: every row is read and written, the list is being told.
    char first[64] = {};
    ASSERT_GT(::read(fd, first, sizeof first - 1), 0);
    EXPECT_TRUE(QByteArray(first).startsWith("2\tbad0\t")) << first;
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
    // Then everything it still writes is taken, so the pipe never holds it up.
    QByteArray rest;
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) rest.append(buffer, n);
    ::close(fd);
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 3);
    EXPECT_TRUE(QString::fromUtf8(rest).contains(QString::fromUtf8(rvx::app::texts::kImportCancelled)));
    EXPECT_LT(rest.count('\n'), 100000);
    EXPECT_EQ(members(group).size(), 1);
    EXPECT_EQ(rvx::test::readBytes(db), before);
}

// A stop while the list of refused rows is held up by a reader of standard error that
// reads no more (a pager left waiting): the tool still ends at once, undone, and does not
// wait for room to say so.
TEST_F(ImportTool, ASignalWhileStandardErrorIsNotRead) {
    QProcess p;
    int fd = -1;
    QByteArray before;
    startRefusingManyRows(p, fd, before);
    if (HasFatalFailure()) return;
    char first[64] = {};
    ASSERT_GT(::read(fd, first, sizeof first - 1), 0);
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
    // Nothing more is read until the tool has ended; the pipe stays full.
    ASSERT_TRUE(p.waitForFinished(120000));
    ::close(fd);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 3);
    EXPECT_EQ(members(group).size(), 1);
    EXPECT_EQ(rvx::test::readBytes(db), before);
}

// A stop while a workbook is looked through, before any row is read (a second sheet of
// millions of empty rows to list, damaged at its end, which a reading that goes on finds):
// stopped there, nothing written.
TEST_F(ImportTool, ASignalWhileTheWorkbookIsLookedThrough) {
    const QString book = dir.filePath(QStringLiteral("slow.ods"));
    rvx::test::writeOds(book, "<table:table table:name=\"A\"><table:table-row><table:table-cell office:value-type=\"string\">"
                              "<text:p>09121234567</text:p></table:table-cell></table:table-row></table:table>"
                              "<table:table table:name=\"B\">" + QByteArray("<table:table-row/>").repeated(3000000));
    ASSERT_EQ(run({QStringLiteral("--group"), group, QStringLiteral("--create"),
                   file(QStringLiteral("m.csv"), QStringLiteral("09120000000\n"))}).status, 0);
    const QByteArray before = rvx::test::readBytes(db);
    QProcess p;
    start(p, {QStringLiteral("--group"), group, book});
    ASSERT_TRUE(p.waitForStarted());
    // The file is open: the tool is looking at it.
    const QString fds = QStringLiteral("/proc/%1/fd").arg(p.processId());
    auto opened = [&] {
        for (const QFileInfo& f : QDir(fds).entryInfoList(QDir::System | QDir::Files))
            if (f.symLinkTarget() == book) return true;
        return false;
    };
    QDeadlineTimer deadline(120000);
    while (!opened() && p.state() == QProcess::Running && !deadline.hasExpired()) p.waitForFinished(5);
    ASSERT_EQ(p.state(), QProcess::Running);
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGINT), 0);
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 3) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    EXPECT_EQ(rvx::test::readBytes(db), before);
}

// Names a spreadsheet would run as formulas are written inert, a telephone number as it
// is, and the file imports back to the same members.
TEST_F(ImportTool, ExportedFormulasAreInert) {
    const std::pair<const char*, const char*> people[] = {
        {"=HYPERLINK(\"http://x\",\"y\")", "+1+1"}, {"@SUM(1)", "-2"}, {"'=already", "''+x"}, {"'keep", "علي"}};
    std::vector<rvx::records::MemberEntry> entries;
    for (const auto& [name, family] : people) {
        rvx::records::MemberEntry e;
        e.name = QString::fromUtf8(name);
        e.family = QString::fromUtf8(family);
        e.num = QStringLiteral("+98912000000%1").arg(entries.size());
        entries.push_back(e);
    }
    makeGroup(entries);
    ASSERT_FALSE(HasFailure());
    const QString out = dir.filePath(QStringLiteral("group.csv"));
    ASSERT_EQ(run({QStringLiteral("--export"), QStringLiteral("--group"), group, out}).status, 0);
    const QString written = QString::fromUtf8(rvx::test::readBytes(out));
    for (const char* line : {"\n\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",\"'+1+1\",+989120000000,",
                             "\n\"'@SUM(1)\",\"'-2\",+989120000001,", "\n\"''=already\",\"'''+x\",+989120000002,",
                             "\n'keep,علي,+989120000003,"})
        EXPECT_TRUE(written.contains(QString::fromUtf8(line))) << line << "\n" << written.toStdString();
    const ToolRun imported = run({QStringLiteral("--group"), QStringLiteral("دوباره"), QStringLiteral("--create"), out});
    ASSERT_EQ(imported.status, 0) << imported.err.toStdString();
    EXPECT_EQ(members(QStringLiteral("دوباره")), members(group));
}

class RoundTrip : public ImportTool, public ::testing::WithParamInterface<const char*> {};

// Every column, Persian text with both yeh forms, a comma and a quote in a name, empty
// dates: exported and imported into a new group, the same members come back.
TEST_P(RoundTrip, ExportThenImportGivesTheSameMembers) {
    {
        rvx::records::MemberEntry full;
        full.name = QStringLiteral("علی, \"کوچک\"");
        full.family = QStringLiteral("رضایی");
        full.shsh = QStringLiteral("123");
        full.cod = QStringLiteral("0012345678");
        full.num = QStringLiteral("09121234567");
        full.dates.tart = QStringLiteral("01/02");
        full.dates.tarezd = QStringLiteral("12/30");
        full.dates.targ = QStringLiteral("07/05");
        for (int i = 0; i < 12; ++i) full.dates.tar[std::size_t(i)] = QStringLiteral("%1/10").arg(i + 1, 2, 10, QLatin1Char('0'));
        full.dates.tare = 14041229;
        rvx::records::MemberEntry bare;
        bare.num = QStringLiteral("+982188776655");
        makeGroup({full, bare});
        ASSERT_FALSE(HasFailure());
    }
    const QString out = dir.filePath(QStringLiteral("group.") + QString::fromLatin1(GetParam()));
    const ToolRun exported = run({QStringLiteral("--export"), QStringLiteral("--group"), group, out});
    ASSERT_EQ(exported.status, 0) << exported.err.toStdString();
    EXPECT_EQ(exported.out, QStringLiteral("exported 2\n"));
    if (QString::fromLatin1(GetParam()) == u"csv") {
        EXPECT_TRUE(rvx::test::readBytes(out).startsWith("\xEF\xBB\xBF"));
    }
    const ToolRun imported = run({QStringLiteral("--group"), QStringLiteral("دوباره"), QStringLiteral("--create"), out});
    ASSERT_EQ(imported.status, 0) << imported.err.toStdString();
    EXPECT_EQ(imported.out, QStringLiteral("taken 2, refused 0, duplicates 0, ") +
                                (QString::fromLatin1(GetParam()) == u"csv" ? QStringLiteral("encoding UTF-8")
                                                                            : QStringLiteral("sheet ") + group) +
                                u'\n');
    const QStringList original = members(group);
    ASSERT_EQ(original.size(), 2);
    EXPECT_EQ(members(QStringLiteral("دوباره")), original);
}

INSTANTIATE_TEST_SUITE_P(Import, RoundTrip, ::testing::Values("csv", "xlsx"));

// The export replaces the file the operator named, through a link to it; a read-only file
// is refused and kept.
TEST_F(ImportTool, MessagesAreInPersianInAPersianLocaleAndEnglishOtherwise) {
    const ToolRun english = run({QStringLiteral("--bogus")});
    EXPECT_EQ(2, english.status);
    EXPECT_TRUE(english.err.startsWith(QStringLiteral("rovanix-import: unknown option --bogus\nusage: rovanix-import")))
        << english.err.toStdString();
    const ToolRun persian = run({QStringLiteral("--bogus")}, QStringLiteral("fa_IR.UTF-8"));
    EXPECT_EQ(2, persian.status);
    EXPECT_TRUE(persian.err.startsWith(QStringLiteral("rovanix-import: گزینه‌ی ناشناخته --bogus\nروش استفاده:")))
        << persian.err.toStdString();
    const ToolRun help = run({QStringLiteral("--help")}, QStringLiteral("fa_IR.UTF-8"));
    EXPECT_EQ(0, help.status);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--restore-leading-zero")));
    EXPECT_TRUE(help.out.contains(QStringLiteral("صفری را که صفحه‌گسترده")));
    EXPECT_TRUE(help.err.isEmpty()) << help.err.toStdString();
}

TEST_F(ImportTool, ExportTargets) {
    ASSERT_EQ(run({QStringLiteral("--group"), group, QStringLiteral("--create"),
                   file(QStringLiteral("m.csv"), QStringLiteral("09121234567\n"))}).status, 0);
    const QString target = file(QStringLiteral("target.csv"), QStringLiteral("old"));
    const QString link = dir.filePath(QStringLiteral("link.csv"));
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_EQ(run({QStringLiteral("--export"), QStringLiteral("--group"), group, link}).status, 0);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(rvx::test::readBytes(target).contains("09121234567"));

    const QString locked = file(QStringLiteral("locked.csv"), QStringLiteral("old"));
    QFile::setPermissions(locked, QFile::ReadOwner);
    const ToolRun r = run({QStringLiteral("--export"), QStringLiteral("--group"), group, locked});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(locked));
    EXPECT_EQ(rvx::test::readBytes(locked), QByteArray("old"));
}

// The do-not-call list from the command line, for scheduled setups: the list window's
// import, add and remove with the window's cleaning, refusals and messages, and the list
// for scripts.
class DoNotCallTool : public ImportTool {
protected:
    // The list as the program's database holds it: number and reason.
    QStringList listed() {
        rvx::contacts::ContactsData d(db);
        d.ADOConnection1.Open();
        QStringList out;
        for (const auto& e : rvx::contacts::DoNotCallList(d.ADOConnection1).Search(QStringLiteral("")))
            out << e.number + u' ' + QString::number(int(e.reason));
        return out;
    }
    static QString text(const char* utf8) { return QString::fromUtf8(utf8) + u'\n'; }
};

TEST_F(DoNotCallTool, ImportsAddsListsAndRemovesAsTheListWindowDoes) {
    // A heading row, Persian digits with blanks, a number listed twice, a row of names only.
    const QString csv = file(QStringLiteral("numbers.csv"),
                             QStringLiteral("name,phone\nAli,۰۹۱۲ ۳۴۵ ۶۷۸۹\nSara,09121112222\nReza,09123456789\nnobody,\n"));
    ToolRun r = run({QStringLiteral("--do-not-call"), csv});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, text(rvx::app::texts::kDoNotCallImportDone).arg(2).arg(1).arg(2));
    EXPECT_EQ(listed(), (QStringList{"09121112222 2", "09123456789 2"}));

    r = run({QStringLiteral("--do-not-call"), QStringLiteral("--add"), QStringLiteral("0935-111-2233")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, text(rvx::app::texts::kDoNotCallAdded));
    r = run({QStringLiteral("--add=09351112233"), QStringLiteral("--do-not-call")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text(rvx::app::texts::kDoNotCallAlreadyListed));

    r = run({QStringLiteral("--do-not-call"), QStringLiteral("--list")});
    EXPECT_EQ(r.status, 0);
    const QStringList rows = r.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 3) << r.out.toStdString();
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("09121112222\t")) && rows[0].endsWith(QStringLiteral("\timported")));
    EXPECT_TRUE(rows[2].startsWith(QStringLiteral("09351112233\t")) && rows[2].endsWith(QStringLiteral("\tby-hand")));
    EXPECT_EQ(rows[2].section(u'\t', 1, 1).size(), 19) << "yyyy-MM-dd hh:mm:ss";

    r = run({QStringLiteral("--do-not-call"), QStringLiteral("--remove"), QStringLiteral("۰۹۱۲۱۱۱۲۲۲۲")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, text(rvx::app::texts::kDoNotCallRemoved));
    EXPECT_EQ(listed(), (QStringList{"09123456789 2", "09351112233 0"}));
}

TEST_F(DoNotCallTool, RefusalsChangeNothingAndSayWhy) {
    const QStringList before = listed();
    struct Case {
        QStringList args;
        int status;
        const char* says;  // on standard error; nullptr: a usage error
    };
    QDir(dir.path()).mkdir(QStringLiteral("folder.csv"));
    const Case cases[] = {
        {{"--do-not-call", "--add", "09a12"}, 1, rvx::app::texts::kDoNotCallNotANumber},
        {{"--do-not-call", "--add", "0912345678901234567890123"}, 1, rvx::app::texts::kDoNotCallNotANumber},
        {{"--do-not-call", "--remove", "09120000000"}, 1, rvx::app::texts::kDoNotCallNotListed},
        {{"--do-not-call", dir.filePath(QStringLiteral("folder.csv"))}, 1, ""},
        {{"--do-not-call", dir.filePath(QStringLiteral("missing.csv"))}, 1, ""},
        {{"--do-not-call", "--add", "09129999999"}, 1, "read-only"},
        {{"--list"}, 2, nullptr},
        {{"--do-not-call"}, 2, nullptr},
        {{"--do-not-call", "--list", "--remove", "0912"}, 2, nullptr},
        {{"--do-not-call", "--group", "G", "x.csv"}, 2, nullptr},
        {{"--do-not-call", "--encoding", "utf-8", "x.csv"}, 2, nullptr},
        {{"--do-not-call", "--list", "x.csv"}, 2, nullptr},
    };
    for (const Case& c : cases) {
        // A database its owner may not write is refused before any change, also for root.
        const bool readOnly = c.says && std::string(c.says) == "read-only";
        if (readOnly) QFile::setPermissions(db, QFile::ReadOwner);
        const ToolRun r = run(c.args);
        if (readOnly) {
            QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.err.startsWith(QStringLiteral("rovanix-import: ") +
                                         QString::fromUtf8(rvx::app::texts::kImportDatabaseReadOnly)))
                << r.err.toStdString();
            continue;
        }
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << c.args.join(' ').toStdString();
        if (c.says) EXPECT_TRUE(r.err.startsWith(QStringLiteral("rovanix-import: ") + QString::fromUtf8(c.says)))
            << r.err.toStdString();
        else EXPECT_NE(r.err.indexOf(QStringLiteral("usage:")), -1) << r.err.toStdString();
    }
    EXPECT_EQ(listed(), before);
}

}  // namespace
