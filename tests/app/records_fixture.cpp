/*
 * Setup adds one simulated telephone line on top of the shell setup, and the helpers drive the
 * main form as the operator would. query reads the database file through a SQLite connection of
 * its own, which it opens and removes on each call. settledDatabaseBytes closes the program's
 * connection for the copy and reopens it afterwards. FileSizeLimit lowers the file-size limit and
 * ignores SIGXFSZ, so an over-limit write fails instead of ending the process, and restores both
 * on destruction.
 */
#include "records_fixture.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

#include <csignal>

namespace rvx::app::test {

void RecordsTest::SetUp() {
    ShellTest::SetUp();
    tapi::sim::addLine();
}

void RecordsTest::goTo(QWidget* sheet) {
    // Selecting the sheet that is already current changes nothing, so the page-change handler is
    // called directly to get the same effect.
    if (form().ui.PageControl1->currentWidget() == sheet) {
        form().PageControl1Change();
    } else {
        form().ui.PageControl1->setCurrentWidget(sheet);
    }
}

void RecordsTest::addGroup(const QString& name) {
    entry().ui.Edit4->setText(name);
    form().BitBtn3Click();
}

bool RecordsTest::pick(QComboBox* list, const QString& name) {
    const int i = list->findText(name, Qt::MatchExactly);
    if (i < 0) return false;
    list->setCurrentIndex(i);
    return true;
}

QStringList RecordsTest::query(const QString& sql) const {
    QStringList rows;
    const QString name = QStringLiteral("records-test-reader");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dir() + "Rvx.dll");
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
        while (q.next()) {
            QStringList cols;
            for (int i = 0; i < q.record().count(); ++i) cols << q.value(i).toString();
            rows << cols.join(u'|');
        }
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

std::string RecordsTest::settledDatabaseBytes() {
    form().db.ADOConnection1.CloseForCopy();
    std::string bytes = databaseBytes();
    form().db.ADOConnection1.Open();
    return bytes;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, savedHandler_);
}

}  // namespace rvx::app::test
