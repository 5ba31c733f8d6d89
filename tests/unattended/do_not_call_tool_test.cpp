// The do-not-call list from the command line (rovanix-import --do-not-call), for scheduled
// setups: the list window's import, add and remove with the window's cleaning, refusals and
// messages, and the list for scripts; run as a black box on a real database file.
#include "tests/support/delivered_database.h"

#include "app/contacts/database.h"
#include "app/contacts/do_not_call.h"
#include "app/texts/texts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct ToolRun {
    // Stays -1 when the tool did not exit normally, so a crash cannot pass as a refusal status.
    int status = -1;
    QString out;
    QString err;
};

class DoNotCallTool : public ::testing::Test {
protected:
    void SetUp() override {
        db = rvx::test::copyDeliveredDatabase(dir);
        // The database copy can fail with a non-fatal check; this stops the test there instead of
        // running the tool on no database.
        ASSERT_FALSE(HasFailure());
    }

    ToolRun run(QStringList args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Leak detection is switched off in the child so that a sanitizer report cannot change its
        // exit status or standard error.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        p.setProcessEnvironment(env);
        // The program folder always comes first, so the tests can put the remaining options in any
        // order.
        args = QStringList{QStringLiteral("--program-dir"), dir.path()} + args;
        p.start(QStringLiteral(RVX_IMPORT_PROGRAM), args);
        EXPECT_TRUE(p.waitForFinished(120000));
        return ToolRun{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                       QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        // The file is closed when f goes out of scope at return, so its bytes are on disk before
        // the caller hands the path to the tool.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    // The list as the program's database holds it: number and reason.
    QStringList listed() {
        // Reads the copy directly rather than through the tool; the reason is printed as its
        // integer value (imported rows show 2, by-hand rows 0).
        rvx::contacts::ContactsData d(db);
        d.ADOConnection1.Open();
        QStringList out;
        for (const auto& e : rvx::contacts::DoNotCallList(d.ADOConnection1).Search(QString()))
            out << e.number + u' ' + QString::number(int(e.reason));
        return out;
    }

    static QString text(const char* utf8) { return QString::fromUtf8(utf8) + u'\n'; }

    QTemporaryDir dir;
    QString db;
};

TEST_F(DoNotCallTool, ImportsAddsListsAndRemovesAsTheListWindowDoes) {
    // A heading row, Persian digits with blanks, a number listed twice, a row of names only.
    const QString csv = file(QStringLiteral("numbers.csv"),
                             "name,phone\nAli,۰۹۱۲ ۳۴۵ ۶۷۸۹\nSara,09121112222\nReza,09123456789\nnobody,\n");
    ToolRun r = run({QStringLiteral("--do-not-call"), csv});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, text(rvx::app::texts::kDoNotCallImportDone).arg(2).arg(1).arg(2));
    EXPECT_EQ(listed(), (QStringList{"09121112222 2", "09123456789 2"}));

    // Written with dashes but stored as 09351112233, so the next add, given as --add= and placed
    // before --do-not-call, finds it already listed and still exits 0.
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
    // Each listed row is number, time and source, separated by tabs; the third row is the number
    // added by hand.
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("09121112222\t")) && rows[0].endsWith(QStringLiteral("\timported")));
    EXPECT_TRUE(rows[2].startsWith(QStringLiteral("09351112233\t")) && rows[2].endsWith(QStringLiteral("\tby-hand")));
    EXPECT_EQ(rows[2].section(u'\t', 1, 1).size(), 19) << "yyyy-MM-dd hh:mm:ss";

    // Given in Persian digits, it still matches the stored Latin digits.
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
    ::mkfifo(dir.filePath(QStringLiteral("fifo.csv")).toLocal8Bit().constData(), 0600);
    QDir(dir.path()).mkdir(QStringLiteral("folder.csv"));
    const Case cases[] = {
        {{"--do-not-call", "--add", "09a12"}, 1, rvx::app::texts::kDoNotCallNotANumber},
        {{"--do-not-call", "--add", "0912345678901234567890123"}, 1, rvx::app::texts::kDoNotCallNotANumber},
        {{"--do-not-call", "--remove", "09120000000"}, 1, rvx::app::texts::kDoNotCallNotListed},
        {{"--do-not-call", dir.filePath(QStringLiteral("fifo.csv"))}, 1, ""},
        {{"--do-not-call", dir.filePath(QStringLiteral("folder.csv"))}, 1, ""},
        {{"--do-not-call", dir.filePath(QStringLiteral("missing.csv"))}, 1, ""},
        {{"--list"}, 2, nullptr},
        {{"--do-not-call"}, 2, nullptr},
        {{"--do-not-call", "--list", "--remove", "0912"}, 2, nullptr},
        {{"--do-not-call", "--group", "G", "x.csv"}, 2, nullptr},
        {{"--do-not-call", "--encoding", "utf-8", "x.csv"}, 2, nullptr},
        {{"--do-not-call", "--list", "x.csv"}, 2, nullptr},
    };
    // Status 1 means a refusal whose reason must follow the program-name prefix; status 2 means a
    // usage error, which must print the usage. In both cases nothing may be written to standard
    // output.
    for (const Case& c : cases) {
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << c.args.join(' ').toStdString();
        if (c.says) EXPECT_TRUE(r.err.startsWith(QStringLiteral("rovanix-import: ") + QString::fromUtf8(c.says)))
            << r.err.toStdString();
        else EXPECT_NE(r.err.indexOf(QStringLiteral("usage:")), -1) << r.err.toStdString();
    }
    // After every refused case, the list must be the same as the snapshot taken before them.
    EXPECT_EQ(listed(), before);
}

}  // namespace
