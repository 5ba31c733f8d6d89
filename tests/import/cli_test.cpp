// rovanix-import run as a black box on a real database file: the summary and the refused
// rows, its exit statuses, and a group exported to CSV and XLSX and imported again.
#include "import_files.h"
#include "tests/contacts/qt_print.h"
#include "tests/support/delivered_database.h"
#include "tests/support/wave_files.h"

#include "app/contacts/database.h"
#include "app/folderlock/folder_lock.h"
#include "app/texts/texts.h"
#include "app/texts/import_texts.h"
#include "app/records/backup_files.h"
#include "app/records/groups.h"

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

#include <signal.h>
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

    ToolRun run(QStringList args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        p.setProcessEnvironment(env);
        args.prepend(dir.path());
        args.prepend(QStringLiteral("--program-dir"));
        p.start(QStringLiteral(RVX_IMPORT_PROGRAM), args);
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
    EXPECT_EQ(r.out, QStringLiteral("taken 2, refused 1, duplicates 1, leading zeros restored 1\n"));
    EXPECT_EQ(r.err, QStringLiteral("3\t0912 abc\tشماره تلفن داراي حروف است\n"
                                    "4\t09121234567\tشماره تکراري در فايل\n"));
    EXPECT_EQ(members(group), QStringList({QStringLiteral("علي||||09121234567|/|/|/|/|/|/|/|/|/|/|/|/|/|/|/|88888888"),
                                           QStringLiteral("مريم||||+989127654321|/|/|/|/|/|/|/|/|/|/|/|/|/|/|/|88888888")}));

    // The same file into the same group: every number is there already.
    const ToolRun again = run({QStringLiteral("--group"), group, QStringLiteral("--phone-column"), QStringLiteral("1"),
                           QStringLiteral("--restore-leading-zero"), csv});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, QStringLiteral("taken 0, refused 1, duplicates 3, leading zeros restored 1\n"));
    EXPECT_EQ(members(group).size(), 2);
}

TEST_F(ImportTool, RefusalsWriteNothing) {
    const QString csv = file(QStringLiteral("m.csv"), QStringLiteral("09121234567\n"));
    ASSERT_EQ(run({QStringLiteral("--group"), group, QStringLiteral("--create"), csv}).status, 0);
    const QByteArray damaged = rvx::test::readBytes(rvx::test::workbookFolder() + QStringLiteral("/members.xlsx")).left(900);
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
    EXPECT_TRUE(readOnly.err.contains(QString::fromUtf8(rvx::app::texts::kDatabaseReadOnly))) << readOnly.err.toStdString();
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
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        env.insert(QStringLiteral("TMPDIR"), temp);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(RVX_IMPORT_PROGRAM), {QStringLiteral("--program-dir"), dir.path(), QStringLiteral("--group"), group, big});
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

class RoundTrip : public ImportTool, public ::testing::WithParamInterface<const char*> {};

// Every column, Persian text with both yeh forms, a comma and a quote in a name, empty
// dates: exported and imported into a new group, the same members come back.
TEST_P(RoundTrip, ExportThenImportGivesTheSameMembers) {
    {
        rvx::contacts::ContactsData d(db);
        d.ADOConnection1.Open();
        ASSERT_EQ(rvx::records::addGroup(d, group), rvx::records::AddGroupResult::Added);
        d.ADOQuery1.Open();
        ASSERT_TRUE(d.ADOQuery1.Locate(QStringLiteral("gname"), group));
        rvx::records::openCurrentGroup(d, d.ADOTable1, true);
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
        ASSERT_EQ(rvx::records::saveMember(d, full), rvx::records::SaveMemberResult::Saved);
        rvx::records::MemberEntry bare;
        bare.num = QStringLiteral("+982188776655");
        ASSERT_EQ(rvx::records::saveMember(d, bare), rvx::records::SaveMemberResult::Saved);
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
    EXPECT_EQ(imported.out, QStringLiteral("taken 2, refused 0, duplicates 0\n"));
    const QStringList original = members(group);
    ASSERT_EQ(original.size(), 2);
    EXPECT_EQ(members(QStringLiteral("دوباره")), original);
}

INSTANTIATE_TEST_SUITE_P(Import, RoundTrip, ::testing::Values("csv", "xlsx"));

// The export replaces the file the operator named, through a link to it; a read-only file
// is refused and kept.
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

}  // namespace
