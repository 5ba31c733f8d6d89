// The black-box run: the built distribution folder, the real setup executable under Xvfb,
// an installation driven through every page, and the installed Rovanix started from the
// desktop entry the setup made.
#include "form2.h"
#include "setup_fixture.h"
#include "setup_program.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QAbstractButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace rvx::install {
namespace {

using test::readFile;

const QString kDistribution = QStringLiteral(RVX_DISTRIBUTION_DIR);
const QString kSeeWindow = QStringLiteral(RVX_SEE_WINDOW);

// Runs see_window.sh on a fresh virtual display; its output (the window's name) or nullopt.
std::optional<QString> seeWindow(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");  // a real X client this time
    process.setProcessEnvironment(env);
    process.start("xvfb-run", QStringList{"-a", "-s", "-screen 0 1280x800x24", kSeeWindow} + arguments);
    if (!process.waitForFinished(180000)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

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
    for (const char* name : {"install", "bmin.cnt", "Sfiles/Rvx.dll", "Sfiles/Rovanix.svg", "Sfiles/docs/install.md"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(QFileInfo::exists(dist_ + "/" + name));
    }
#ifdef RVX_HAVE_MAIN_PROGRAM
    EXPECT_TRUE(QFileInfo::exists(dist_ + "/Sfiles/ZADOZ32.DLL"));
#endif
}

TEST_F(DistributionTest, SetupExecutableShowsItsWizardOnARealDisplay) {
    const auto window = seeWindow({dist_ + "/install", dist_, "Radavi Veror"});
    ASSERT_TRUE(window.has_value()) << "no wizard window appeared";
    EXPECT_EQ("Radavi Veror", *window);
}

TEST_F(DistributionTest, InstallationStartsRovanixFromItsDesktopEntry) {
    const QString home = temp_.path() + "/home";
    QDir().mkpath(home + "/Desktop");
    QProcessEnvironment env;
    env.insert("HOME", home);
    test::RecordingUi ui;
    test::RecordingRunner runner;
    runner.outputs["xdg-user-dir"] = home + "/Desktop\n";
    // The setup as the executable in the copied folder runs it.
    SetupProgram program(dist_, ui, runner, env);
    program.start();
    TForm2& wizard = program.form2();
    auto click = [&](const char* name) { wizard.findChild<QAbstractButton*>(name)->click(); };
    click("BitBtn3");
    click("CheckBox1");
    click("BitBtn1");
    ASSERT_EQ(home + "/Rovanix/", wizard.findChild<QLineEdit*>("Edit1")->text());
    click("BitBtn6");
    wizard.Timer1Timer();
    ASSERT_EQ(TForm2::FinishPage, wizard.currentPage());
    click("BitBtn8");
    ASSERT_TRUE(program.hasEnded());
    EXPECT_TRUE(ui.messages.isEmpty());
    EXPECT_TRUE(runner.started.isEmpty());

    // Every file of Sfiles/ is installed, the main program under its own name.
    const QString target = home + "/Rovanix/";
    const QString sfiles = dist_ + "/Sfiles/";
    QDirIterator it(sfiles, QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString source = it.next();
        QString relative = source.mid(sfiles.size());
        if (QFileInfo(relative).fileName() == "ZADOZ32.DLL") relative.replace("ZADOZ32.DLL", "Rovanix");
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

#ifndef RVX_HAVE_MAIN_PROGRAM
    GTEST_SKIP() << "the main program Rovanix is not part of this build yet, so the installed "
                    "program cannot be started from its desktop entry";
#else
    const auto window = seeWindow({exec[0], test::entryValue(text, "Path")});
    EXPECT_TRUE(window.has_value()) << "the installed Rovanix showed no window";
#endif
}

}  // namespace
}  // namespace rvx::install
