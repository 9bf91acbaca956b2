// The browser host with the real engine on an X server of its own: pages served from UI packages built here,
// their scripts reporting back, the engine's sub-processes, and the windows' way out. Screenshots of the pages
// are saved beside the test program.

#include "lumet/browser/BrowserApplication.h"
#include "lumet/browser/BrowserManager.h"
#include "lumet/browser/IBrowserProxyView.h"
#include "lumet/browser/ICefBrowserWindow.h"
#include "lumet/browser/ILumetBrowserSettings.h"
#include "lumet/browser/LumetSchemeHandler.h"
#include "lumet/browser/QBrowserManager.h"
#include "lumet/browser/UiPackage.h"
#include "lumet/browser/WindowManager.h"
#include "lumet/browser/window/base/BaseHostWindow.h"
#include "lumet/common/LumetScheme.h"
#include "shared/platform/ProcessTable.h"
#include "tests/common/RecordingProxyView.h"
#include "tests/common/TestUiPackage.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// The engine's start and a page load take seconds on a busy machine; nothing here waits for a fixed time.
constexpr int engineTimeoutMs = 45000;
// The page scripts below write this prefix out as the literal "report:". The two must agree, or no
// report is recognised and the waits for one run into their timeout.
const QString& reportPrefix = RecordingProxyView::reportPrefix;

// The script element stands last in the body, so the h1 exists when app.js asks for its computed
// colour. The relative links resolve against the page's own URL, which makes the style sheet and
// the script requests to the scheme handler as well.
const QByteArray indexPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Zerkan front end</title><link rel="stylesheet" href="style.css"></head>
<body><h1>Zerkan Client</h1><p>Served from the UI package.</p><script src="app.js"></script></body></html>
)";

// Requests entries the way the front end does and reports what it got, in one console line. (The engine has no
// fetch() for custom schemes; XMLHttpRequest works.)
const QByteArray appScript = R"(
function probe(url) {
  return new Promise(resolve => {
    const request = new XMLHttpRequest();
    request.onload = () => resolve(request.status === 200 ? (request.getResponseHeader('content-type') || 'no type')
                                                          : 'status ' + request.status);
    request.onerror = () => resolve('failed');
    request.open('GET', url);
    request.send();
  });
}
(async () => {
  const results = {};
  const probes = [['css', 'style.css'], ['script', 'app.js'], ['unknown', 'data.zzqq'], ['tableOnly', 'app.dll.config'],
    ['missing', 'missing.txt'], ['otherHost', 'lumet://other/index.html'], ['parent', 'assets/..%2Findex.html'],
    ['encodedParent', '%2e%2e%2findex.html'], ['withQuery', 'style.css?v=2']];
  for (const [name, url] of probes)
    results[name] = await probe(url);
  results.color = getComputedStyle(document.querySelector('h1')).color;
  console.log('report:' + JSON.stringify(results));
})();
)";

// Fetches each entry the page is asked for and reports how it went: its status and length, or "failed".
const QByteArray hostileIndexPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Hostile package</title></head><body><script>
function fetchEntry(name) {
  return new Promise(resolve => {
    const request = new XMLHttpRequest();
    request.responseType = 'arraybuffer';
    request.onload = () => resolve(request.status === 200 ? request.response.byteLength : 'status ' + request.status);
    request.onerror = () => resolve('failed');
    request.open('GET', name);
    request.send();
  });
}
(async () => {
  const results = {};
  const names = ['big.bin', 'corrupt.js', 'truncated.js', 'style.css'];
  for (let i = 0; i < 40; ++i)
    names.push('many/' + (i * 487) + '.txt');
  for (const name of names)
    results[name] = await fetchEntry(name);
  console.log('report:' + JSON.stringify(results));
})();
</script></body></html>
)";

// Two names are there for their content types: data.zzqq, with a made-up suffix, is expected as
// application/octet-stream and app.dll.config as application/xml. The heading's colour is written
// the way getComputedStyle() spells it, because the tests compare that text exactly.
QMap<QString, QByteArray> packageEntries()
{
    return { { "index.html", indexPage },
        { "app.js", appScript },
        { "style.css", "body { background: #1d2938; } h1 { color: rgb(255, 128, 0); font-family: sans-serif; }" },
        { "data.zzqq", "binary" },
        { "app.dll.config", "<configuration/>" } };
}

// A page of a profile of its own that keeps the script's report.
class ReportingPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;
    // Empty until the script's line arrives, which is what the tests wait for. A line whose JSON
    // cannot be parsed leaves it empty too, so that case ends as a timeout.
    QJsonObject report;

protected:
    // Called by the engine for each console line of the page. A line with the prefix is cut behind
    // it and parsed, so report:{"css":"text/css"} becomes an object with the key css. Other lines
    // are dropped, since the base class is not called, and a second report replaces the first.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override
    {
        if (message.startsWith(reportPrefix))
            report = QJsonDocument::fromJson(message.mid(reportPrefix.size()).toUtf8()).object();
    }
};

// "frontend" becomes frontend.png in the program's folder, and the suffix also tells save() which
// image format to write. The folder is known only once the application object exists.
QString screenshotPath(const QString& name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name + QStringLiteral(".png");
}

// The processes below this one, with their programs and arguments.
struct Descendant
{
    QString program;
    QStringList arguments;
};

// Walks the process tree breadth first from this process, which is not itself in the result. Each
// child is queued as well as recorded, because a renderer need not be a direct child of this
// process. The result is a snapshot: a process that starts during the walk may be missing.
QList<Descendant> descendants()
{
    QList<Descendant> found;
    QList<qint64> pending { QCoreApplication::applicationPid() };
    while (!pending.isEmpty()) {
        for (const qint64 child : ProcessTable::childProcessIds(pending.takeFirst())) {
            pending << child;
            found.append({ ProcessTable::executablePath(child), ProcessTable::arguments(child) });
        }
    }
    return found;
}

}

// Qt Test runs the slots in the order of their declaration, and these cases depend on it.
// servesThePackageToThePage() makes the window that later cases use,
// forcedCloseAllTakesEveryWindowAtOnce() takes it away, and the shutdown stands last because the
// manager makes no more windows after it. Run alone, renderersRunTheHelper() fails at its first
// check.
class tst_BrowserHost : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void servesThePackageToThePage();
    void renderersRunTheHelper();
    void servesPasswordProtectedPackages_data();
    void servesPasswordProtectedPackages();
    void hostilePackageFailsOnlyItsOwnEntries();
    void politeCloseMayBeRefused();
    void pageCloseTakesTheCloseButtonsWay_data();
    void pageCloseTakesTheCloseButtonsWay();
    void forcedCloseAllTakesEveryWindowAtOnce();
    void shutdownDeletesPagesBeforeTheProfile();

private:
    // Holds the packages and the engine's cache folders. It is removed with the test object, which
    // is after cleanupTestCase() has shut the manager down.
    QTemporaryDir m_folder;
    // The client's side of the shared window. politeCloseMayBeRefused() leaves its keepOpen set,
    // and the forced close later relies on that.
    RecordingProxyView m_view;
    // Null until servesThePackageToThePage() has run, and again after the forced close. Nothing
    // here deletes the window; it goes by being closed.
    lumet::ICefBrowserWindow* m_window = nullptr;
};

void tst_BrowserHost::initTestCase()
{
    QVERIFY(m_folder.isValid());
    const QString package = m_folder.filePath(QStringLiteral("frontend.pak"));
    QVERIFY(TestUiPackage::write(package, packageEntries()));

    lumet::QBrowserManager* manager = lumet::QBrowserManager::Instance();
    // Refused cleanly before the host is initialised.
    QCOMPARE(manager->CreateBrowserWindow(&m_view), nullptr);
    lumet::ILumetBrowserSettings* settings = manager->GetSettings();
    settings->SetUiPackagePath(package.toStdString());
    // The macro comes from the build. renderersRunTheHelper() expects the renderers to run this
    // very program.
    settings->SetBrowserSubprocessPath(ZK_BROWSER_HELPER);
    settings->SetCachePath(m_folder.filePath(QStringLiteral("webcache")).toStdString());
    settings->SetUserDataPath(m_folder.filePath(QStringLiteral("usercache")).toStdString());
    // The same 1D2938 as the body's background in the style sheet, below a top byte of 0xFF. The
    // literal is beyond the int range and therefore unsigned; the cast makes it the negative int
    // with the same bits.
    settings->SetBackgroundColor(int(0xFF1D2938));
    manager->Initialize();
    QVERIFY(manager->IsInitialized());
}

// After a full run this follows the two Shutdown() calls of the last case, so the manager has to
// accept repeated ones.
void tst_BrowserHost::cleanupTestCase()
{
    // Also when only some cases ran: the pages must go before the engine does at exit.
    lumet::QBrowserManager::Instance()->Shutdown();
}

void tst_BrowserHost::servesThePackageToThePage()
{
    lumet::QBrowserManager* manager = lumet::QBrowserManager::Instance();
    // The window stays open after this case, for the later ones that use m_window.
    m_window = manager->CreateBrowserWindow(&m_view);
    QVERIFY(m_window);
    m_window->SetInitialSize(800, 600);
    m_window->SetUrl((lumet::LumetScheme::urlPrefix() + QStringLiteral("index.html")).toStdString());
    m_window->CreateBrowser(manager->GetSettings());
    // Checked without a wait: the view must have been told during CreateBrowser(), not later from
    // the event loop.
    QVERIFY(m_view.created);

    // One wait covers all nine probes, because the script awaits them one after another and
    // reports once at the end. The macro runs the event loop meanwhile, without which the page
    // could not load.
    QTRY_VERIFY_WITH_TIMEOUT(!m_view.report.isEmpty(), engineTimeoutMs);
    QCOMPARE(m_view.loadEnds.value(0), 200);
    const QJsonObject& report = m_view.report;
    qInfo("The page reported: %s", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
    // Only the start is compared, as a charset may follow the type.
    QVERIFY2(report.value("css").toString().startsWith("text/css"), qPrintable(report.value("css").toString()));
    // Accepts text/javascript as well as application/javascript.
    QVERIFY2(report.value("script").toString().contains("javascript"), qPrintable(report.value("script").toString()));
    QVERIFY2(report.value("unknown").toString().startsWith("application/octet-stream"),
        qPrintable(report.value("unknown").toString()));
    QVERIFY2(report.value("tableOnly").toString().startsWith("application/xml"),
        qPrintable(report.value("tableOnly").toString()));
    QVERIFY2(
        report.value("withQuery").toString().startsWith("text/css"), qPrintable(report.value("withQuery").toString()));
    // A refused request ends in onerror, hence "failed" and not a status. The two parent probes
    // carry their slash as %2F, so the engine does not resolve the dots itself and the handler
    // gets to see them. assets/..%2Findex.html decodes to assets/../index.html; a handler that
    // resolved it would serve index.html.
    for (const char* refused : { "missing", "otherHost", "parent", "encodedParent" })
        QVERIFY2(report.value(refused).toString() == "failed",
            qPrintable(QString::fromLatin1(refused) + ": " + report.value(refused).toString()));
    // The style sheet came from the package too.
    QCOMPARE(report.value("color").toString(), QStringLiteral("rgb(255, 128, 0)"));

    // The cast reaches the Qt widget behind the client's interface. It yields null for a window of
    // another class, which the check catches before the handle is used.
    auto* window = dynamic_cast<lumet::BaseHostWindow*>(m_window);
    QVERIFY(window && window->GetWindowHandle());
    QTRY_VERIFY_WITH_TIMEOUT(window->GetWindowHandle()->isVisible(), engineTimeoutMs);
    const QString screenshot = screenshotPath(QStringLiteral("frontend"));
    QVERIFY(window->GetWindowHandle()->grab().save(screenshot));
    qInfo("Screenshot: %s", qPrintable(screenshot));
}

void tst_BrowserHost::renderersRunTheHelper()
{
    auto* window = dynamic_cast<lumet::BaseHostWindow*>(m_window);
    QVERIFY(window && window->GetBrowser());
    // The id is 0 while the page has no render process, so this needs the page that the previous
    // case loaded.
    const qint64 renderer = window->GetBrowser()->renderProcessPid();
    QVERIFY(renderer > 0);
    // canonicalFilePath() resolves links, to match the path of the program that really runs. For a
    // missing file it is empty, which fails the comparison below.
    const QString helper = QFileInfo(QStringLiteral(ZK_BROWSER_HELPER)).canonicalFilePath();
    QCOMPARE(ProcessTable::executablePath(renderer), helper);
    // The engine's own sub-process program runs nowhere below this process.
    int helpers = 0;
    // Looks at the whole tree and not just at the renderer, since the engine starts other
    // sub-processes too.
    for (const Descendant& process : descendants()) {
        QVERIFY2(!process.program.endsWith(QStringLiteral("/QtWebEngineProcess")), qPrintable(process.program));
        if (process.program == helper)
            ++helpers;
    }
    QVERIFY(helpers >= 1);
}

// The package is encrypted with s3cret in each row; the password column is what the handler is
// given. The encryption travels as an int, which a column takes without the enum being registered
// as a meta type, and the test casts it back.
void tst_BrowserHost::servesPasswordProtectedPackages_data()
{
    QTest::addColumn<int>("encryption");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("served");
    QTest::newRow("AES") << int(TestUiPackage::Encryption::Aes256) << QByteArray("s3cret") << true;
    QTest::newRow("PKWARE") << int(TestUiPackage::Encryption::Traditional) << QByteArray("s3cret") << true;
    QTest::newRow("wrong password") << int(TestUiPackage::Encryption::Aes256) << QByteArray("guess") << false;
    QTest::newRow("no password") << int(TestUiPackage::Encryption::Aes256) << QByteArray() << false;
}

void tst_BrowserHost::servesPasswordProtectedPackages()
{
    QFETCH(int, encryption);
    QFETCH(QByteArray, password);
    QFETCH(bool, served);
    // Each row has a file of its own, such as AES.pak, so no row can read what another one wrote.
    const QString package = m_folder.filePath(QStringLiteral("%1.pak").arg(QTest::currentDataTag()));
    QVERIFY(TestUiPackage::write(package, packageEntries(), "s3cret", TestUiPackage::Encryption(encryption)));

    // A profile of its own, off the record, serving that package.
    QWebEngineProfile profile;
    profile.installUrlSchemeHandler(
        lumet::LumetScheme::name, new lumet::LumetSchemeHandler(package, password, &profile));
    {
        // The block ends the view before the profile. When a failing check returns early, the page
        // still goes first, as a child of the view.
        QWebEngineView view;
        auto* page = new ReportingPage(&profile, &view);
        view.setPage(page);
        view.resize(800, 600);
        // The spy is in place before the load starts, so the signal cannot slip by.
        QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
        view.load(QUrl(lumet::LumetScheme::urlPrefix() + QStringLiteral("index.html")));
        view.show();
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, engineTimeoutMs);
        // With a wrong or missing password the start page itself cannot be read, so the signal
        // carries false and there is no report to wait for.
        QCOMPARE(loaded.at(0).at(0).toBool(), served);
        if (served) {
            // The load can finish before the script's requests have, so the report needs a wait of
            // its own.
            QTRY_VERIFY_WITH_TIMEOUT(!page->report.isEmpty(), engineTimeoutMs);
            QCOMPARE(page->report.value("color").toString(), QStringLiteral("rgb(255, 128, 0)"));
            QVERIFY(view.grab().save(screenshotPath(QStringLiteral("frontend-") + QTest::currentDataTag())));
        }
        // The page goes before its profile.
        delete page;
    }
}

void tst_BrowserHost::hostilePackageFailsOnlyItsOwnEntries()
{
    // Many entries, one far larger than any user interface has (and small when packed), two broken ones.
    QMap<QString, QByteArray> entries { { "index.html", hostileIndexPage },
        { "big.bin", QByteArray(lumet::UiPackage::maximumEntrySize + 1, '\0') },
        { "style.css", "h1 { color: red; }" } };
    // Both damaged entries get the same script, so that only the kind of damage differs between
    // them.
    QByteArray script;
    for (int line = 0; line < 4000; ++line)
        script += "console.log('line " + QByteArray::number(line) + " of a script that packs well');\n";
    entries.insert("corrupt.js", script);
    entries.insert("truncated.js", script);
    // The page asks for every 487th of these, 40 in all; the last is 39 * 487 = 18993, within the
    // 20000. A step that left the range would make both sides of the length comparison below 0,
    // and it would check nothing.
    for (int i = 0; i < 20000; ++i)
        entries.insert(QStringLiteral("many/%1.txt").arg(i), "entry " + QByteArray::number(i));
    const QString package = m_folder.filePath(QStringLiteral("hostile.pak"));
    QVERIFY(TestUiPackage::write(package, entries));
    QVERIFY(TestUiPackage::damage(package, QStringLiteral("corrupt.js"), TestUiPackage::Damage::Corrupt));
    QVERIFY(TestUiPackage::damage(package, QStringLiteral("truncated.js"), TestUiPackage::Damage::Truncate));

    // Every open of the package file, by whatever part of this process.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    // Placed after the package was written and damaged, so that those opens are not seen, and
    // before the handler exists, so that an open in its constructor would be.
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(package).constData(), IN_OPEN) >= 0);
    QWebEngineProfile profile;
    profile.installUrlSchemeHandler(
        lumet::LumetScheme::name, new lumet::LumetSchemeHandler(package, QByteArray(), &profile));
    {
        QWebEngineView view;
        auto* page = new ReportingPage(&profile, &view);
        view.setPage(page);
        view.resize(400, 300);
        view.load(QUrl(lumet::LumetScheme::urlPrefix() + QStringLiteral("index.html")));
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(!page->report.isEmpty(), engineTimeoutMs);
        const QJsonObject& report = page->report;
        qInfo("The page reported: %s", QJsonDocument(report).toJson(QJsonDocument::Compact).left(400).constData());
        // A served entry is reported as a number, for which toString() gives an empty string, so
        // only a failure matches.
        QCOMPARE(report.value("big.bin").toString(), QStringLiteral("failed"));
        QCOMPARE(report.value("corrupt.js").toString(), QStringLiteral("failed"));
        QCOMPARE(report.value("truncated.js").toString(), QStringLiteral("failed"));
        // Eighteen is the length of the style sheet's text; a failed entry would read as 0. It is
        // requested after the damaged entries, which must not spoil the package for later
        // requests.
        QCOMPARE(report.value("style.css").toInt(), 18);
        for (int i = 0; i < 40; ++i) {
            const QString name = QStringLiteral("many/%1.txt").arg(i * 487);
            // The first is "entry 0" with 7 bytes, the last "entry 18993" with 11.
            QCOMPARE(report.value(name).toInt(), entries.value(name).size());
        }
        delete page;
    }
    // The package was opened once for all of its requests.
    int opens = 0;
    char events[4096];
    // The descriptor is non-blocking, so read() returns -1 once the queue is empty and the loop
    // ends; a blocking one would hang here.
    for (ssize_t length; (length = ::read(watch, events, sizeof events)) > 0;) {
        // One read can return several events of varying length, each a header followed by len
        // bytes of name. A watch on a file itself gives no name, so len is 0 and the step is the
        // header's size.
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            opens += (event->mask & IN_OPEN) ? 1 : 0;
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
    ::close(watch);
    QCOMPARE(opens, 1);
}

void tst_BrowserHost::politeCloseMayBeRefused()
{
    QVERIFY(m_window);
    lumet::WindowManager* windows = lumet::BrowserManager::Instance().GetWindowManager();
    m_view.keepOpen = true;
    // Counted from here, so requests made before this case do not matter.
    const int asked = m_view.closeRequests;
    lumet::QBrowserManager::Instance()->CloseAllWindows(false);
    // The close is queued: the view must have been asked before its answer can count.
    QTRY_COMPARE_WITH_TIMEOUT(m_view.closeRequests, asked + 1, engineTimeoutMs);
    // Gives a close that went ahead despite the refusal the chance to show before the checks.
    QCoreApplication::processEvents();
    QCOMPARE(windows->windowCount(), 1);
    QVERIFY(!m_view.closing && !m_view.closed);
}

void tst_BrowserHost::pageCloseTakesTheCloseButtonsWay_data()
{
    QTest::addColumn<bool>("keepOpen");
    QTest::newRow("the client keeps its window (to the tray)") << true;
    QTest::newRow("the client lets it go") << false;
}

void tst_BrowserHost::pageCloseTakesTheCloseButtonsWay()
{
    QFETCH(bool, keepOpen);
    lumet::QBrowserManager* manager = lumet::QBrowserManager::Instance();
    // The view is local to the case, so its window has to be closed before the case ends; the last
    // line waits for that.
    RecordingProxyView view;
    view.keepOpen = keepOpen;
    lumet::ICefBrowserWindow* window = manager->CreateBrowserWindow(&view);
    QVERIFY(window);
    window->SetUrl((lumet::LumetScheme::urlPrefix() + QStringLiteral("index.html")).toStdString());
    window->CreateBrowser(manager->GetSettings());
    // The report shows that the page has loaded and can run the script below.
    QTRY_VERIFY_WITH_TIMEOUT(!view.report.isEmpty(), engineTimeoutMs);
    auto* host = dynamic_cast<lumet::BaseHostWindow*>(window);
    QVERIFY(host && host->GetBrowser());

    // The page's own window.close() asks the client as the window's close button does.
    host->GetBrowser()->runJavaScript(QStringLiteral("window.close()"));
    QTRY_COMPARE_WITH_TIMEOUT(view.closeRequests, 1, engineTimeoutMs);
    // In the refusing row the client is asked three times: by the page's script, by a Close() it
    // refuses and by a Close() it grants. In the other row the first request is already granted.
    if (keepOpen) {
        QCoreApplication::processEvents();
        QVERIFY(!view.closing && !view.closed);
        QVERIFY(host->GetBrowser() && host->GetWindowHandle());
        // The window is still the client's to close.
        window->Close();
        // The second request must have reached the view before keepOpen changes, or it could be
        // granted with the new value.
        QTRY_COMPARE_WITH_TIMEOUT(view.closeRequests, 2, engineTimeoutMs);
        view.keepOpen = false;
        window->Close();
    }
    QTRY_VERIFY_WITH_TIMEOUT(view.closed, engineTimeoutMs);
}

void tst_BrowserHost::forcedCloseAllTakesEveryWindowAtOnce()
{
    lumet::QBrowserManager* manager = lumet::QBrowserManager::Instance();
    lumet::WindowManager* windows = lumet::BrowserManager::Instance().GetWindowManager();
    RecordingProxyView second;
    lumet::ICefBrowserWindow* another = manager->CreateBrowserWindow(&second);
    QVERIFY(another);
    another->SetVisibleOnCreate(false);
    another->SetUrl((lumet::LumetScheme::urlPrefix() + QStringLiteral("index.html")).toStdString());
    another->CreateBrowser(manager->GetSettings());
    QTRY_VERIFY_WITH_TIMEOUT(!second.report.isEmpty(), engineTimeoutMs);
    // The shared m_window, which the polite close left open, and the one made here.
    QCOMPARE(windows->windowCount(), 2);

    QSignalSpy allClosed(manager, &lumet::QBrowserManager::OnAllWindowsClosed);
    // The view would refuse a polite close; a forced one does not ask.
    manager->CloseAllWindows(true);
    // No event loop runs between the call and these checks, so a forced close must finish within
    // CloseAllWindows(), unlike the queued polite one.
    QCOMPARE(windows->windowCount(), 0);
    QVERIFY(m_view.closing && m_view.closed);
    QVERIFY(second.closed);
    // The window behind the pointer is gone; a later use must find null, not a dangling pointer.
    m_window = nullptr;
    QTRY_VERIFY(allClosed.count() >= 1);
}

void tst_BrowserHost::shutdownDeletesPagesBeforeTheProfile()
{
    lumet::QBrowserManager* manager = lumet::QBrowserManager::Instance();
    RecordingProxyView last;
    lumet::ICefBrowserWindow* window = manager->CreateBrowserWindow(&last);
    QVERIFY(window);
    window->SetUrl((lumet::LumetScheme::urlPrefix() + QStringLiteral("index.html")).toStdString());
    window->CreateBrowser(manager->GetSettings());
    QTRY_VERIFY_WITH_TIMEOUT(!last.report.isEmpty(), engineTimeoutMs);
    // A QPointer turns null when its object is deleted, which is how the check after Shutdown()
    // sees the profile go.
    QPointer<QWebEngineProfile> profile = lumet::BrowserManager::Instance().profile();
    QVERIFY(profile);

    // Listens from before the shutdown, and processEvents() below delivers what was queued. A
    // count of 0 thus means that the signal was neither sent during the shutdown nor left for
    // later.
    QSignalSpy allClosed(manager, &lumet::QBrowserManager::OnAllWindowsClosed);
    manager->Shutdown();
    QVERIFY(last.closed);
    QVERIFY(!profile);
    // The windows that the shutdown closes are no news to the client.
    QCoreApplication::processEvents();
    QCOMPARE(allClosed.count(), 0);
    // A repeated shutdown must return quietly, and the manager then refuses windows with null as
    // it did before Initialize().
    manager->Shutdown();
    QCOMPARE(manager->CreateBrowserWindow(&last), nullptr);
}

// A main of its own instead of Qt Test's macro, because the process has to be prepared for the
// engine before the QApplication exists.
int main(int argc, char** argv)
{
    // The engine refuses to run its sandbox as root; only this test process (and the engine's children) go without.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The engine gets the arguments the client would give it; the test's own go to the test runner.
    int engineArgc = argc;
    // Copies argc + 1 pointers, so that the terminating null goes along. prepareProcess() gets
    // this copy and a separate count, which leaves argc and argv as they were for qExec().
    std::vector<char*> engineArgv(argv, argv + argc + 1);
    lumet::BrowserApplication::prepareProcess(engineArgc, engineArgv.data());
    // QApplication keeps referring to the count and the array it is given, so both must outlive
    // it; being declared first, they do.
    QApplication application(engineArgc, engineArgv.data());
    tst_BrowserHost test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_BrowserHost.moc"
