// The web page window, the update downloads and the help window. The browser tests run
// the real engine against a small site that the test starts on 127.0.0.1
// (tests/app/web_server.py); they wait on the engine in real time, bounded.
#include "shell_fixture.h"

#include "app/forms/about_page.h"
#include "app/forms/download_progress_dialog.h"
#include "app/forms/help_window.h"
#include "app/texts/texts.h"
#include "app/forms/web_page_window.h"
#include "app/web/maker_site.h"
#include "app/web/web_engine_browser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEnginePage>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

#include <cstdlib>
#include <functional>
#include <set>

namespace rvx::app::test {
namespace {

constexpr qint64 kSmallPackage = 100'000;
constexpr qint64 kLargePackage = 20 * 1024 * 1024;

// The site's file content: byte i is i mod 251.
std::string pattern(qint64 n) {
    std::string s(static_cast<size_t>(n), '\0');
    for (qint64 i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<char>(i % 251);
    return s;
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Points the program's settings file at a new file in `dir` holding `lines` (a new name
// each time: settings files are cached by their time and size). Returns its path.
QString useSettings(const QString& dir, const QByteArray& lines) {
    static int made = 0;
    const QString file = dir + QStringLiteral("settings-%1.ini").arg(++made);
    QFile f(file);
    if (f.open(QIODevice::WriteOnly)) f.write(lines);
    ::setenv("RVX_SETTINGS_FILE", file.toStdString().c_str(), 1);
    return file;
}

// Bounded waits on the engine: generous, since the first page also starts the engine and CI runs
// tests side by side; a passing test never waits for the bound.
bool waitFor(const std::function<bool()>& done, int ms = 60000) { return QTest::qWaitFor(done, ms); }

// ---- without the engine ----

TEST(MakerSiteTest, PagesLieUnderTheSettingAndABadSettingIsNamed) {
    QTemporaryDir dir;
    const QString d = dir.path() + "/";
    struct Case {
        const char* file;  // the settings file's content; null: no file
        const char* path;
        const char* url;   // empty: an error
    };
    const Case cases[] = {
        {nullptr, web::kFeedbackPage, "https://www.rovanix.ir/idea.php"},
        {"[General]\nMakerSite=\n", web::kNewsPackage, "https://www.rovanix.ir/resources/Rvx-info.zip"},
        {"[General]\nMakerSite=http://127.0.0.1:8080\n", web::kFeedbackPage, "http://127.0.0.1:8080/idea.php"},
        {"[General]\nMakerSite=https://example.org/shop\n", web::kProgramPackage,
         "https://example.org/shop/resources/Rovanix.zip"},
        {"[General]\nMakerSite=http://example.org/shop/\n", web::kFeedbackPage, "http://example.org/shop/idea.php"},
        {"[General]\nMakerSite=ftp://example.org/\n", web::kFeedbackPage, ""},
        {"[General]\nMakerSite=example.org\n", web::kFeedbackPage, ""},
        {"[General]\nMakerSite=file:///etc/\n", web::kFeedbackPage, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        QString file = d + "missing.ini";
        if (c.file) {
            file = useSettings(d, c.file);
        } else {
            ::setenv("RVX_SETTINGS_FILE", file.toStdString().c_str(), 1);
        }
        const web::MakerPage page = web::makerPage(c.path);
        EXPECT_EQ(page.url.toString().toStdString(), c.url);
        if (*c.url) {
            EXPECT_EQ(page.error, "");
        } else {
            const std::string value = QString::fromUtf8(c.file).section('=', 1).trimmed().toStdString();
            EXPECT_EQ(page.error, std::string(texts::kMakerSiteInvalid) + "\n" + value + "\n" + file.toStdString());
        }
    }
    ::unsetenv("RVX_SETTINGS_FILE");
}

TEST(DownloadProgressTest, BytesAndPercent) {
    struct Case {
        qint64 received;
        qint64 total;
        const char* text;
    };
    const Case cases[] = {
        {0, -1, "0 بايت دريافت شده"},
        {1023, 0, "1023 بايت دريافت شده"},
        {1536, 100'000, "1.5 کيلوبايت از 97.7 کيلوبايت (1%)"},
        {1024 * 1024, kLargePackage, "1.00 مگابايت از 20.00 مگابايت (5%)"},
        {kLargePackage, kLargePackage, "20.00 مگابايت از 20.00 مگابايت (100%)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DownloadProgressDialog::bytesText(c.received, c.total).toStdString(), c.text);
    }
}

using HelpWindowTest = ShellTest;

TEST_F(HelpWindowTest, GuidePictureIsShownModallyAtItsSize) {
    tapi::sim::addLine();
    start();
    TForm9& help = *windows->Form9;
    QImage picture;
    shown().onDialog = [&](QDialog& d) {
        picture = help.ui.Image1->pixmap().toImage();
        return d.result();
    };
    shown().dialogs.clear();
    form().operations->ui.SpeedButton1->click();
    EXPECT_EQ(shown().dialogs, Strings{"TForm9"});
    EXPECT_EQ(help.size(), QSize(500, 415));
    EXPECT_EQ(help.minimumSize(), help.maximumSize());
    ASSERT_EQ(picture.size(), QSize(500, 415));
    // A drawn guide, not an empty or missing picture: text in several colours on a light ground.
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 3)
        for (int x = 0; x < picture.width(); x += 3) colours.insert(picture.pixel(x, y));
    EXPECT_GT(colours.size(), 50u);
}

// ---- with the engine ----

// The test site in a child process; it ends when its standard input closes.
class TestSite {
public:
    bool start() {
        process.start(QStringLiteral("python3"),
                      {QString::fromStdString(rvx::test::sourceDir() + "/tests/app/web_server.py")});
        if (!process.waitForStarted(10000) || !process.waitForReadyRead(20000)) return false;
        port = process.readLine().trimmed().toInt();
        return port > 0;
    }
    ~TestSite() {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }
    QString url(const char* path) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(path); }

    QProcess process;
    int port = 0;
};

// A port on 127.0.0.1 where nothing listens.
int closedPort() {
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0)) return 0;
    return s.serverPort();
}

// The progress window as the program makes it, remembering what it showed.
struct Shown {
    qint64 received;
    qint64 total;
};
class WatchedProgress final : public DownloadProgressDialog {
public:
    WatchedProgress(std::vector<Shown>& seen, QWidget* parent) : DownloadProgressDialog(parent), seen_(seen) {}
    void showProgress(const QString& file, qint64 received, qint64 total) override {
        DownloadProgressDialog::showProgress(file, received, total);
        seen_.push_back({received, total});
    }

private:
    std::vector<Shown>& seen_;
};

class WebTest : public ShellTest {
protected:
    static void SetUpTestSuite() {
        web::prepareProcess();
        ensureApplication();
    }

    void SetUp() override {
        ShellTest::SetUp();
        const QString helper = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + "/QtWebEngineProcess";
        if (!QFileInfo::exists(helper) && !std::getenv("QTWEBENGINEPROCESS_PATH")) {
            GTEST_SKIP() << "the browser engine's helper " << helper.toStdString()
                         << " is not installed (scripts/setup installs qt6-webengine-dev)";
        }
        ASSERT_TRUE(site.start()) << "python3 could not start the test site";
        setMakerSite(site.url(""));
        web::installBrowserEngine([this] {
            auto view = std::make_unique<WatchedProgress>(progress, &form());
            live = view.get();
            return view;
        });
        tapi::sim::addLine();
        start();
        shown().dialogs.clear();
        // Modal windows stay open for the test to work in them.
        shown().onDialog = [](QDialog& d) {
            d.show();
            return int(QDialog::Rejected);
        };
    }

    void TearDown() override {
        ShellTest::TearDown();
        web::setBrowserFactory({});
        ::unsetenv("RVX_SETTINGS_FILE");
    }

    void setMakerSite(const QString& url) { useSettings(dir(), "[General]\nMakerSite=" + url.toUtf8() + "\n"); }
    TForm5& webWindow() { return *windows->Form5; }
    web::WebEngineBrowser& browser() { return static_cast<web::WebEngineBrowser&>(*webWindow().wbMain()); }
    QWebEngineView& view() { return browser().webView(); }
    QLineEdit& address() { return *webWindow().ui.ComboBox3->lineEdit(); }
    bool titleBecomes(const char* title) {
        return waitFor([&] { return view().title() == QString::fromUtf8(title); });
    }
    // Does `act` and waits until the page it loads has finished with `title`. (A navigation
    // that starts while another is loading takes over its loading: one start, one end.)
    bool loads(const std::function<void()>& act, const char* title) {
        QSignalSpy finished(&view(), &QWebEngineView::loadFinished);
        act();
        return waitFor([&] { return !finished.isEmpty() && view().title() == QString::fromUtf8(title); });
    }

    // The value of a JavaScript expression on the shown page, as text.
    QString pageText(const QString& script) {
        QString value;
        bool done = false;
        view().page()->runJavaScript(script, [&](const QVariant& v) {
            value = v.toString();
            done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done; })) << script.toStdString();
        return value;
    }

    TestSite site;
    std::vector<Shown> progress;
    QPointer<DownloadProgressDialog> live;
};

TEST_F(WebTest, WindowOpensOnTheFeedbackPageAndGoStopRefreshAndCloseAct) {
    // Creating the windows made no browser.
    EXPECT_EQ(nullptr, webWindow().ui.browserFrame->findChild<QWidget*>(QStringLiteral("wbMain")));

    form().about->ui.Button7->click();
    EXPECT_EQ(shown().dialogs, Strings{"TForm5"});
    ASSERT_TRUE(webWindow().isVisible());
    ASSERT_TRUE(loads([] {}, "idea")) << view().url().toString().toStdString();
    EXPECT_EQ(view().url(), QUrl(site.url("idea.php")));
    EXPECT_EQ(address().text(), site.url("idea.php"));
    EXPECT_EQ(&view(), webWindow().ui.browserFrame->findChild<QWidget*>(QStringLiteral("wbMain")));

    // Enter in the address box, then GO with an address typed without its scheme.
    address().setText(site.url("other.html"));
    ASSERT_TRUE(loads([&] { QTest::keyClick(&address(), Qt::Key_Return); }, "other"));
    address().setText(QStringLiteral("127.0.0.1:%1/counter.html").arg(site.port));
    ASSERT_TRUE(loads([&] { webWindow().ui.SpeedButton11->click(); }, "count 1"));
    // REFRESH asks the site again.
    ASSERT_TRUE(loads([&] { webWindow().ui.SpeedButton13->click(); }, "count 2"));

    // STOP ends a page the site never finishes (it would hold it for 60 s).
    QSignalSpy started(&view(), &QWebEngineView::loadStarted);
    QSignalSpy finished(&view(), &QWebEngineView::loadFinished);
    address().setText(site.url("slow.html"));
    webWindow().ui.SpeedButton11->click();
    ASSERT_TRUE(waitFor([&] { return started.count() == 1; }));
    webWindow().ui.SpeedButton12->click();
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, 20000));
    EXPECT_FALSE(finished.at(0).at(0).toBool());

    // Closing the window stops loading as well.
    webWindow().ui.SpeedButton11->click();
    ASSERT_TRUE(waitFor([&] { return started.count() == 2; }));
    webWindow().close();
    EXPECT_FALSE(webWindow().isVisible());
    ASSERT_TRUE(waitFor([&] { return finished.count() == 2; }, 20000));
    EXPECT_FALSE(finished.at(1).at(0).toBool());
    EXPECT_TRUE(shown().messages.empty());
}

TEST_F(WebTest, UpdatePackagesLandWhereTheSaveDialogSaidWithTheirBytes) {
    QTemporaryDir saved;
    const QString program = saved.filePath("Rovanix.zip");
    const QString news = saved.filePath("news.zip");
    writeFile(news, "an older news package");
    shown().fileAnswers = {program.toStdString(), news.toStdString()};

    form().about->ui.Button5->click();
    ASSERT_TRUE(waitFor([&] { return shown().messages.size() == 1; })) << shown().fileRequests.size();
    form().about->ui.Button6->click();
    ASSERT_TRUE(waitFor([&] { return shown().messages.size() == 2; }, 120000));

    const std::string done = texts::kDownloadCompleted;
    EXPECT_EQ(shown().messages, (Strings{done + "\n" + program.toStdString(), done + "\n" + news.toStdString()}));
    EXPECT_FALSE(webWindow().isVisible());
    ASSERT_EQ(2u, shown().fileRequests.size());
    const std::string downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
    EXPECT_EQ(shown().fileRequests[0].defaultName, "Rovanix.zip");
    EXPECT_EQ(shown().fileRequests[0].folder, downloads);
    EXPECT_EQ(shown().fileRequests[0].filter, "ZIP Files|*.zip|All Files|*");
    EXPECT_EQ(shown().fileRequests[1].defaultName, "Rvx-info.zip");
    EXPECT_TRUE(readFile(program.toStdString()) == pattern(kSmallPackage));
    EXPECT_TRUE(readFile(news.toStdString()) == pattern(kLargePackage));
    EXPECT_EQ(QDir(saved.path()).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase),
              (QStringList{"news.zip", "Rovanix.zip"}));

    // The progress window followed the large file to its end and closed.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().received, kLargePackage);
    EXPECT_EQ(progress.back().total, kLargePackage);
    EXPECT_TRUE(live.isNull());
    EXPECT_EQ(0, browser().downloads().running());
}

TEST_F(WebTest, CancelledDownloadLeavesNoPartialFileAndKeepsTheOldOne) {
    setMakerSite(site.url("stall/"));  // sends 1 MiB of 20 and holds the rest
    QTemporaryDir saved;
    const QString target = saved.filePath("Rovanix.zip");
    writeFile(target, "the previous package");

    // The operator closes the save chooser: nothing is downloaded.
    form().about->ui.Button5->click();
    ASSERT_TRUE(waitFor([&] { return shown().fileRequests.size() == 1; }));
    EXPECT_EQ(0, browser().downloads().running());

    shown().fileAnswers = {target.toStdString()};
    form().about->ui.Button5->click();
    ASSERT_TRUE(waitFor([&] { return !progress.empty() && progress.back().received > 0; }));
    ASSERT_FALSE(live.isNull());
    EXPECT_TRUE(live->isVisible());
    EXPECT_EQ(progress.back().total, kLargePackage);
    live->ui.CancelButton->click();
    ASSERT_TRUE(waitFor([&] { return browser().downloads().running() == 0; }, 20000));

    EXPECT_TRUE(live.isNull());
    EXPECT_EQ(readFile(target.toStdString()), "the previous package");
    EXPECT_EQ(QDir(saved.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Rovanix.zip"});
    EXPECT_TRUE(shown().messages.empty());
}

TEST_F(WebTest, FetchesThatGiveNoFileAreReportedAndTheProgramGoesOn) {
    const QString nowhere = QStringLiteral("http://127.0.0.1:%1/").arg(closedPort());
    struct Case {
        QString site;
        const char* reason;
    };
    const Case cases[] = {
        {site.url("missing/"), "پاسخ سرور: HTTP 404"},
        {site.url("page/"), texts::kDownloadGotPage},
        {nowhere, "net::ERR_CONNECTION_REFUSED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        shown().messages.clear();
        setMakerSite(c.site);
        form().about->ui.Button6->click();
        ASSERT_TRUE(waitFor([&] { return !shown().messages.empty(); }));
        EXPECT_EQ(shown().messages, Strings{std::string(texts::kDownloadFailed) + "\n" + c.site.toStdString() +
                                            "resources/Rvx-info.zip\n" + c.reason});
        EXPECT_TRUE(shown().fileRequests.empty());
    }

    // The web page window on a site that is not there shows the Persian page in place of
    // the engine's English one, naming the address and offering to try again; browsing
    // goes on.
    shown().messages.clear();
    const QUrl idea(nowhere + "idea.php");
    ASSERT_TRUE(loads([&] { form().about->ui.Button7->click(); }, texts::kWebUnreachableTitle));
    EXPECT_EQ(view().url(), idea);
    EXPECT_EQ(address().text(), idea.toString());
    EXPECT_EQ(pageText("document.getElementById('retry').href"), idea.toString());
    EXPECT_EQ(pageText("document.documentElement.dir"), "rtl");
    EXPECT_TRUE(pageText("document.body.innerText").contains(QString::fromUtf8(texts::kWebUnreachableText)));

    // "Try again" and Refresh ask the address again: a server now listening there sees
    // each attempt (and, answering nothing, leaves the Persian page up again).
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, quint16(idea.port())));
    QSignalSpy connected(&server, &QTcpServer::newConnection);
    auto dropConnections = [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) socket->abort();
    };
    pageText("document.getElementById('retry').click()");
    ASSERT_TRUE(waitFor([&] { return connected.count() >= 1; }));
    ASSERT_TRUE(loads(dropConnections, texts::kWebUnreachableTitle));
    const auto before = connected.count();
    webWindow().ui.SpeedButton13->click();
    ASSERT_TRUE(waitFor([&] { return connected.count() > before; }));
    ASSERT_TRUE(loads(dropConnections, texts::kWebUnreachableTitle));
    EXPECT_EQ(view().url(), idea);

    address().setText(site.url("other.html"));
    webWindow().ui.SpeedButton11->click();
    ASSERT_TRUE(titleBecomes("other"));
    // Refresh on a page that loaded reloads that page.
    ASSERT_TRUE(loads([&] { webWindow().ui.SpeedButton13->click(); }, "other"));
    EXPECT_TRUE(shown().messages.empty());
}

}  // namespace
}  // namespace rvx::app::test
