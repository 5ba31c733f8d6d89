// The black-box run: the built distribution folder, the real setup executable under Xvfb
// driven through every page from the keyboard, and the installed Rovanix started from the
// desktop entry the setup made.
#include "setup_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace rvx::install {
namespace {

using test::readFile;

const QString kDistribution = QStringLiteral(RVX_DISTRIBUTION_DIR);
const QString kSeeWindow = QStringLiteral(RVX_SCRIPTS_DIR "/see_window.sh");
const QString kOperateSetup = QStringLiteral(RVX_SCRIPTS_DIR "/operate_setup.sh");

// Runs one of the display scripts on a fresh virtual display; its output, or nullopt when it
// failed.
std::optional<QString> onDisplay(const QString& script, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");  // a real X client this time
    process.setProcessEnvironment(env);
    process.start("xvfb-run", QStringList{"-a", "-s", "-screen 0 1280x800x24", script} + arguments);
    if (!process.waitForFinished(180000)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << process.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

std::optional<QString> seeWindow(const QStringList& arguments) { return onDisplay(kSeeWindow, arguments); }

class DistributionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        ASSERT_TRUE(QFileInfo(kDistribution + "/install").isExecutable()) << "build the distribution target first";
        // A copy, as an operator gets it: the folder unpacked anywhere.
        dist_ = temp_.path() + "/Rovanix setup";
        QProcess copy;
        copy.start("cp", {"-a", kDistribution, dist_});
        ASSERT_TRUE(copy.waitForFinished(60000));
        ASSERT_EQ(0, copy.exitCode());
    }

    QTemporaryDir temp_;
    QString dist_;
};

TEST_F(DistributionTest, HoldsTheSetupItsMarkerAndTheFilesToInstall) {
    for (const char* name : {"install", "bmin.cnt", "Sfiles/Rvx.dll", "Sfiles/Rovanix.svg", "Sfiles/ROVRUN.DLL",
                             "Sfiles/docs/install.md"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(QFileInfo::exists(dist_ + "/" + name));
    }
#ifdef RVX_HAVE_MAIN_PROGRAM
    EXPECT_TRUE(QFileInfo::exists(dist_ + "/Sfiles/ZADOZ32.DLL"));
#endif
}

// Every picture or page an installed guide links to is installed beside it.
TEST_F(DistributionTest, EveryLinkOfTheInstalledGuidesLeadsToAnInstalledFile) {
    const QString docs = dist_ + "/Sfiles/docs/";
    const QRegularExpression link(QStringLiteral("\\]\\(([^)\\s]+)\\)"));
    int checked = 0;
    for (const QString& guide : QDir(docs).entryList({"*.md"}, QDir::Files)) {
        const QString text = QString::fromUtf8(readFile(docs + guide));
        for (auto it = link.globalMatch(text); it.hasNext();) {
            QString target = it.next().captured(1);
            if (target.contains(u':') || target.startsWith(u'#')) continue;  // a web address, or a place in this page
            target = target.section(u'#', 0, 0);
            SCOPED_TRACE((guide + " -> " + target).toStdString());
            EXPECT_TRUE(QFileInfo(docs + target).isFile());
            ++checked;
        }
    }
    EXPECT_GE(checked, 5);  // the setup guide's five pictures at least
}

TEST_F(DistributionTest, SetupExecutableShowsItsWizardOnARealDisplay) {
    const auto window = seeWindow({dist_ + "/install", dist_, "Radavi Veror"});
    ASSERT_TRUE(window.has_value()) << "no wizard window appeared";
    EXPECT_EQ("Radavi Veror", *window);
}

TEST_F(DistributionTest, InstallationStartsRovanixFromItsDesktopEntry) {
    // The real setup executable, run from the keyboard by a scripted operator.
    const QString home = temp_.path() + "/home";
    QDir().mkpath(home + "/Desktop");
    ASSERT_TRUE(onDisplay(kOperateSetup, {dist_ + "/install", home}).has_value());

    // Every file of Sfiles/ is installed, the main program under its own name.
    const QString target = home + "/Rovanix/";
    const QString sfiles = dist_ + "/Sfiles/";
    QDirIterator it(sfiles, QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString source = it.next();
        QString relative = source.mid(sfiles.size());
        if (QFileInfo(relative).fileName() == "ZADOZ32.DLL") relative.replace("ZADOZ32.DLL", "Rovanix");
        if (QFileInfo(relative).fileName() == "ROVRUN.DLL") relative.replace("ROVRUN.DLL", "rovanix-run");
        SCOPED_TRACE(relative.toStdString());
        EXPECT_EQ(readFile(source), readFile(target + relative));
        ++files;
    }
    EXPECT_GE(files, 3);

    const QString entry = home + "/Desktop/Rovanix.desktop";
    const QString text = QString::fromUtf8(readFile(entry));
    const QStringList exec = test::execArguments(test::entryValue(text, "Exec"));
    ASSERT_EQ(1, exec.size());
    EXPECT_EQ(target + "Rovanix", exec[0]);
    EXPECT_EQ(target, test::entryValue(text, "Path"));
    EXPECT_EQ(readFile(entry), readFile(home + "/.local/share/applications/Rovanix.desktop"));

#ifndef RVX_HAVE_MAIN_PROGRAM
    GTEST_SKIP() << "the main program Rovanix is not part of this build yet, so the installed "
                    "program cannot be started from its desktop entry";
#else
    EXPECT_TRUE(QFileInfo(exec[0]).isExecutable());
    const auto window = seeWindow({exec[0], test::entryValue(text, "Path")});
    EXPECT_TRUE(window.has_value()) << "the installed Rovanix showed no window";
#endif
}

}  // namespace
}  // namespace rvx::install
