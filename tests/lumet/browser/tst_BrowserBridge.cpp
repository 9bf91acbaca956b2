// The page's ways to the client with the real engine on an X server of its own: the web channel between a page of
// the package and the client's objects, the query functions and the folder dialog, and what other frames, other
// origins, pop-ups, failed loads and an ended renderer get. Pages report on their console as
// "report:<name>:<JSON value>".

#include "lumet/browser/BaseHandler.h"
#include "lumet/browser/BaseHostView.h"
#include "lumet/browser/BrowserApplication.h"
#include "lumet/browser/BrowserManager.h"
#include "lumet/browser/ICefBrowserWindow.h"
#include "lumet/browser/ILumetBrowserSettings.h"
#include "lumet/browser/MessageRouter.h"
#include "lumet/browser/QBrowserManager.h"
#include "lumet/browser/QBrowserView.h"
#include "lumet/browser/window/base/BaseHostWindow.h"
#include "lumet/common/LumetScheme.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TestHttpServer.h"
#include "tests/common/TestTls.h"
#include "tests/common/TestUiPackage.h"
#include "tests/common/UnprivilegedUser.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebChannel>
#include <QWebEngineView>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

// The engine's start and a page's load take seconds on a busy machine; nothing here waits for a fixed time.
constexpr int engineTimeoutMs = 60000;
// A run of some of the cases as the player, engine start included: some 16 s alone, four minutes beside a build
// that loads every core twice over.
constexpr int playerRunTimeoutMs = 600000;
// The cases that run again as an ordinary account with the engine's sandbox on: a round trip, pop-ups and links,
// and the renderer's own state; each loads the package.
const QStringList playerCases = { "channelRoundTrip",
    "popupsAndLinksGoOutsideByScheme",
    "popupsNeedAClickInThePackagesMainFrame",
    "framedPagesActInNobodysName",
    "runsSandboxedAsThePlayer" };
// Where the copy of the engine's sub-process program lies, for a run from a copy of this program.
const char helperVariable[] = "ZK_TEST_BROWSER_HELPER";
// The player's time zone: far from UTC and without summer time, so that a local time read as UTC shows. As on most
// desktops, only /etc/localtime names it (TZ is unset): the C library reads that file again on some calls, which
// fails inside the sandbox.
const QString playerZoneFile = QStringLiteral("/usr/share/zoneinfo/Asia/Kolkata");
// An instant that the page turns into a local time: 2026-07-01 12:00:00 UTC.
constexpr qint64 knownInstant = 1782907200;
// The child that prepares the player's machine and then becomes the player's run.
const char playersMachineChild[] = "on-the-players-machine";
const QByteArray cannotPrepareMachine = "cannot prepare the player's machine: ";
const QString reportPrefix = QStringLiteral("report:");

const QByteArray indexPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Zerkan front end</title><script src="qwebchannel.js"></script></head>
<body><h1>Zerkan Client</h1><script src="app.js"></script>
<script>console.log('Started at ' + location.href);</script></body></html>
)";

const QByteArray appScript = R"(
window.report = (name, value) => console.log('report:' + name + ':' + JSON.stringify(value === undefined ? null : value));
report('objects', { qt: typeof qt, cefQuery: typeof cefQuery });
window.ask = request => cefQuery({ request: request,
  onSuccess: response => report('answer', { request: request, success: true, response: response }),
  onFailure: (code, message) => report('answer', { request: request, success: false, code: code, message: message }) });
window.addFrame = (name, url) => {
  const frame = document.createElement('iframe');
  frame.onload = () => report('frameLoaded', name);
  frame.src = url;
  document.body.appendChild(frame);
};
// Armed once the layer has been drawn: a click that reaches the engine before then hits what lay there before.
const armed = () => requestAnimationFrame(() => requestAnimationFrame(() => report('armed', 1)));
// What a click of the player's runs: a layer over the whole page that does it once, then goes.
window.armClick = code => {
  const layer = document.createElement('div');
  layer.style = 'position: fixed; left: 0; top: 0; width: 100%; height: 100%; z-index: 10';
  layer.onclick = () => {
    if (layer.used)
      return;
    layer.used = true;
    layer.remove();
    report('clicked', 1);
    (new Function(code))();
  };
  document.body.appendChild(layer);
  armed();
};
// A link with a target over the whole page, followed once.
window.armLink = url => {
  const link = document.createElement('a');
  link.href = url;
  link.target = '_blank';
  link.style = 'position: fixed; left: 0; top: 0; width: 100%; height: 100%; z-index: 10';
  link.onclick = event => {
    if (link.used) {
      event.preventDefault();
      return;
    }
    link.used = true;
    report('clicked', 1);
    setTimeout(() => link.remove());
  };
  document.body.appendChild(link);
  armed();
};
window.follow = url => {
  const link = document.createElement('a');
  link.href = url;
  document.body.appendChild(link);
  link.click();
};
if (typeof qt !== 'undefined') {
  new QWebChannel(qt.webChannelTransport, channel => {
    window.channel = channel;
    const echo = channel.objects.echo;
    echo.pinged.connect(text => report('signal', text));
    echo.echo('hello', value => report('echo', { value: value, fallback: channel.objects.__app.rendererFallack }));
  });
}
)";

// A page of another origin: what it can see of the client's objects, and its try at the parent's.
const QByteArray framePage = R"(<!doctype html><html><body><script>
let parentQt;
try { parentQt = typeof parent.qt; } catch (error) { parentQt = 'blocked'; }
console.log('report:frame:' + JSON.stringify({ qt: typeof qt, cefQuery: typeof cefQuery, parentQt: parentQt }));
</script></body></html>
)";

// A page of another origin that tries to open pop-ups: many as it loads, and one for each click.
const QByteArray popperPage = R"(<!doctype html><html><body style="margin: 0; height: 100vh"><script>
const target = location.origin + '/popup-of-frame.html';
for (let i = 0; i < 25; ++i)
  window.open(target + '?load=' + i);
document.body.onclick = () => { window.open(target + '?click'); console.log('report:popperClicked:1'); };
console.log('report:popperReady:1');
</script></body></html>
)";

const QByteArray plainPage = R"(<!doctype html><html><body><script>
console.log('report:objects:' + JSON.stringify({ qt: typeof qt, cefQuery: typeof cefQuery }));
</script></body></html>
)";

// A page of the package that frames another page over its whole area, as front ends frame news and shops.
const QByteArray framingPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Zerkan front end</title><script src="qwebchannel.js"></script>
<script src="app.js"></script></head><body style="margin: 0">
<iframe id="framed" style="position: fixed; left: 0; top: 0; width: 100%; height: 100%; border: 0"></iframe>
<script>document.getElementById('framed').src = new URLSearchParams(location.search).get('frame');</script>
</body></html>
)";

// What a page of the package that another origin frames or loads would run: it reports that it did.
const QByteArray probePage = R"(<!doctype html><html><body><script>
console.log('report:probe:' + JSON.stringify({ qt: typeof top.qt }));
</script></body></html>
)";
const QByteArray secretScript = "window.packageSecret = 'the package\'s own';\n";

// A page of another origin that acts in the player's name: at once, or at the player's first click (on the
// page, or on a link over all of it that targets the top window). %1 is its act, %2 whether it waits for the
// click, %3 the address of the link (none: no link).
const char* const actingPage = R"(<!doctype html><html><body style="margin: 0; height: 100vh"><script>
const report = (name, value) => console.log('report:' + name + ':' + JSON.stringify(value === undefined ? null : value));
const act = () => { %1 };
const armed = () => requestAnimationFrame(() => requestAnimationFrame(() => report('armed', 1)));
const link = '%3';
if (link) {
  const anchor = document.createElement('a');
  anchor.href = link;
  anchor.target = '_top';
  anchor.style = 'position: fixed; left: 0; top: 0; width: 100%; height: 100%';
  anchor.onclick = event => {
    if (anchor.used) {
      event.preventDefault();
      return;
    }
    anchor.used = true;
    report('clicked', 1);
  };
  document.body.appendChild(anchor);
  armed();
} else if (%2) {
  document.body.onclick = () => {
    if (document.body.used)
      return;
    document.body.used = true;
    report('clicked', 1);
    act();
  };
  armed();
} else {
  act();
}
</script></body></html>
)";

// An address that someone's mail program would take attachments from.
const QString mailtoWithAttachments = QStringLiteral(
    "mailto:someone@example.invalid?subject=hi&body=see&attach=/home/player/.ssh/id_rsa&attachment=file:///etc/passwd");

QString packageUrl(const QString& entry)
{
    return lumet::LumetScheme::urlPrefix() + entry;
}

// The client's object on the channel.
class Echo : public QObject
{
    Q_OBJECT
public slots:
    QString echo(const QString& text) { return text; }

signals:
    void pinged(const QString& text);
};

using Reports = QMap<QString, QList<QJsonValue>>;

// Notes a line of a page's console that is a report, under its name.
void noteReport(const QString& text, Reports& reports)
{
    if (!text.startsWith(reportPrefix))
        return;
    const int nameEnd = text.indexOf(QLatin1Char(':'), reportPrefix.size());
    const QJsonDocument value = QJsonDocument::fromJson("[" + text.mid(nameEnd + 1).toUtf8() + "]");
    reports[text.mid(reportPrefix.size(), nameEnd - reportPrefix.size())] << value.array().at(0);
}

// Stands in for the system's handler of addresses that go outside.
class Opener : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

const QStringList openerSchemes
    = { "http", "https", "mailto", "file", "ftp", "steam", "javascript", "data", "zkclient", "lumet" };

// Warnings of the code under test, kept for the cases that look for them.
QStringList g_warnings;
QtMessageHandler g_previousHandler = nullptr;

void keepWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg)
        g_warnings << message;
    g_previousHandler(type, context, message);
}

int warningsContaining(const QString& text)
{
    int count = 0;
    for (const QString& warning : qAsConst(g_warnings))
        count += warning.contains(text) ? 1 : 0;
    return count;
}

// Sees every message box and input dialog of the client as it shows, notes its title and dismisses it.
class DialogWatcher : public QObject
{
public:
    explicit DialogWatcher(QStringList* titles)
        : m_titles(titles)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show
            && (qobject_cast<QMessageBox*>(watched) || qobject_cast<QInputDialog*>(watched))) {
            auto* dialog = static_cast<QDialog*>(watched);
            *m_titles << dialog->windowTitle();
            QMetaObject::invokeMethod(
                dialog, [dialog] { dialog->done(QDialog::Rejected); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QStringList* const m_titles;
};

QFileDialog* openFolderDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

}

class tst_BrowserBridge : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void channelRoundTrip();
    void burstsArriveInOrder();
    void malformedMessagesAreDropped();
    void otherOriginsGetNoTransport();
    void mainFrameStaysOnThePackage();
    void popupsAndLinksGoOutsideByScheme();
    void popupsNeedAClickInThePackagesMainFrame();
    void aPageOpensOnlyAFewAddressesOutside();
    void loggedAddressesLoseTheirQueries();
    void failedSubFrameKeepsThePage();
    void failedMainFrameShowsTheErrorPage_data();
    void failedMainFrameShowsTheErrorPage();
    void killedRendererShowsTheErrorPage();
    void certificateErrorsAreRefused();
    void authenticationIsRefused();
    void folderDialogQueries();
    void unhandledQueriesFail();
    void framedPagesActInNobodysName_data();
    void framedPagesActInNobodysName();
    void contextMenuOnlyForDevelopment_data();
    void contextMenuOnlyForDevelopment();
    void runsSandboxedAsThePlayer();

private:
    lumet::BaseHandler* page() const;
    void load(const QString& url);
    [[nodiscard]] bool loadPackagePage();
    QJsonValue takeReport(const QString& name);
    bool hasReport(const QString& name) const { return !m_reports.value(name).isEmpty(); }
    void run(const QString& script);
    // Runs the script as a click of the player's on the page: the script's own code, then a real mouse click.
    void click(const QString& armScript, QPoint at = QPoint(40, 40));
    // Clicks at the point until received() says the page got a click.
    void clickUntil(QPoint at, const std::function<bool()>& received);
    static void clickUntil(QWidget* surface, QPoint at, const std::function<bool()>& received);
    // Notes the reports of a host view's page, for as long as both live.
    void collectReports(lumet::BaseHostView& hostView, Reports& reports);
    // Acts, and again after longer and longer waits, until done() or the engine's time-out; whether done() holds.
    static bool repeatUntil(const std::function<void()>& act, const std::function<bool()>& done);

    QTemporaryDir m_folder;
    TestHttpServer m_server;
    Opener m_opener;
    QWebChannel m_channel;
    Echo m_echo;
    lumet::QBrowserView* m_view = nullptr;
    Reports m_reports;
    QList<std::tuple<std::string, int, int, std::string>> m_console;
};

void tst_BrowserBridge::initTestCase()
{
    g_previousHandler = qInstallMessageHandler(keepWarnings);
    qRegisterMetaType<QWebEnginePage*>();
    QVERIFY(m_folder.isValid());
    QFile webChannelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QVERIFY(webChannelScript.open(QIODevice::ReadOnly));
    const QString package = m_folder.filePath(QStringLiteral("frontend.pak"));
    QVERIFY(TestUiPackage::write(package,
        { { "index.html", indexPage },
            { "app.js", appScript },
            { "qwebchannel.js", webChannelScript.readAll() },
            { "framing.html", framingPage },
            { "probe.html", probePage },
            { "secret.js", secretScript } }));

    QVERIFY(m_server.listen());
    m_server.setResponse("/frame.html", TestHttpServer::Response::file(framePage));
    m_server.setResponse("/plain.html", TestHttpServer::Response::file(plainPage));
    m_server.setResponse("/away.html", TestHttpServer::Response::file(plainPage));
    m_server.setResponse("/popper.html", TestHttpServer::Response::file(popperPage));
    for (const QString& scheme : openerSchemes)
        QDesktopServices::setUrlHandler(scheme, &m_opener, "open");

    lumet::QBrowserManager* manager = lumet::QBrowserManager::Instance();
    lumet::ILumetBrowserSettings* settings = manager->GetSettings();
    settings->SetUiPackagePath(package.toStdString());
    settings->SetBrowserSubprocessPath(
        qEnvironmentVariable(helperVariable, QStringLiteral(ZK_BROWSER_HELPER)).toStdString());
    settings->SetCachePath(m_folder.filePath(QStringLiteral("webcache")).toStdString());
    settings->SetUserDataPath(m_folder.filePath(QStringLiteral("usercache")).toStdString());
    manager->Initialize();

    m_view = new lumet::QBrowserView;
    QVERIFY(m_view->BrowserWindow());
    m_channel.registerObject(QStringLiteral("echo"), &m_echo);
    m_view->SetWebChannel(&m_channel);
    // Queued from the engine's side: the values must arrive whole.
    connect(m_view,
        &lumet::QBrowserView::OnConsoleMessage,
        this,
        [this](std::string message, int level, int line, std::string source) {
            m_console.append({ message, level, line, source });
            noteReport(QString::fromStdString(message), m_reports);
        });
    m_view->SetInitialSize({ 800, 600 });
    m_view->CreateBrowser(packageUrl(QStringLiteral("index.html")).toStdString());
    QTRY_VERIFY_WITH_TIMEOUT(hasReport(QStringLiteral("echo")), engineTimeoutMs);
}

void tst_BrowserBridge::cleanupTestCase()
{
    // The host's windows report to their views until they are gone: the views go last, as in the client.
    lumet::QBrowserManager::Instance()->Shutdown();
    delete m_view;
    for (const QString& scheme : openerSchemes)
        QDesktopServices::unsetUrlHandler(scheme);
    qInstallMessageHandler(g_previousHandler);
}

void tst_BrowserBridge::init()
{
    m_opener.opened.clear();
    g_warnings.clear();
}

lumet::BaseHandler* tst_BrowserBridge::page() const
{
    auto* window = dynamic_cast<lumet::BaseHostWindow*>(m_view->BrowserWindow());
    if (!window || !window->hostView())
        return nullptr;
    return qobject_cast<lumet::BaseHandler*>(window->hostView()->GetBrowser());
}

void tst_BrowserBridge::load(const QString& url)
{
    m_reports.clear();
    m_console.clear();
    m_view->BrowserWindow()->SetUrl(url.toStdString());
}

bool tst_BrowserBridge::loadPackagePage()
{
    load(packageUrl(QStringLiteral("index.html")));
    if (QTest::qWaitFor([this] { return hasReport(QStringLiteral("echo")); }, engineTimeoutMs))
        return true;
    // What the view shows and what it heard instead tell why.
    qWarning() << "The package's page never answered; the view shows" << (page() ? page()->url() : QUrl())
               << (page() ? page()->title() : QString());
    for (const auto& [message, level, line, source] : qAsConst(m_console))
        qWarning() << "  console:" << level << QString::fromStdString(source) << line
                   << QString::fromStdString(message);
    return false;
}

QJsonValue tst_BrowserBridge::takeReport(const QString& name)
{
    if (m_reports.value(name).isEmpty())
        return QJsonValue::Undefined;
    return m_reports[name].takeFirst();
}

void tst_BrowserBridge::run(const QString& script)
{
    QVERIFY(page());
    page()->runJavaScript(script);
}

void tst_BrowserBridge::click(const QString& armScript, QPoint at)
{
    m_reports.remove("armed");
    m_reports.remove("clicked");
    run(armScript);
    QTRY_VERIFY_WITH_TIMEOUT(hasReport("armed"), engineTimeoutMs);
    clickUntil(at, [this] { return hasReport("clicked"); });
}

void tst_BrowserBridge::clickUntil(QPoint at, const std::function<bool()>& received)
{
    auto* window = dynamic_cast<lumet::BaseHostWindow*>(m_view->BrowserWindow());
    QVERIFY(window && window->hostView());
    clickUntil(window->hostView()->GetBrowserWindowHandle()->focusProxy(), at, received);
}

void tst_BrowserBridge::clickUntil(QWidget* surface, QPoint at, const std::function<bool()>& received)
{
    QVERIFY(surface);
    // On a busy machine the engine may take a click before what it should hit is where the page put it: that
    // click hits nothing, and only another one does. The page acts on its first click only.
    QVERIFY2(repeatUntil([&] { QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, at); }, received),
        "the page got no click");
}

void tst_BrowserBridge::collectReports(lumet::BaseHostView& hostView, Reports& reports)
{
    connect(&hostView, &lumet::BaseHostView::consoleMessage, this, [&reports](int, std::string message) {
        noteReport(QString::fromStdString(message), reports);
    });
}

bool tst_BrowserBridge::repeatUntil(const std::function<void()>& act, const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(engineTimeoutMs);
    for (int patienceMs = 500; !deadline.hasExpired(); patienceMs = std::min(2 * patienceMs, 8000)) {
        act();
        if (QTest::qWaitFor(done, patienceMs))
            return true;
    }
    return done();
}

void tst_BrowserBridge::channelRoundTrip()
{
    QVERIFY(loadPackagePage());
    QCOMPARE(takeReport("objects").toObject(), QJsonObject({ { "qt", "object" }, { "cefQuery", "function" } }));
    // A call with its return value, and the view's own property, as the page sees them.
    const QJsonObject echo = takeReport("echo").toObject();
    QCOMPARE(echo.value("value").toString(), QStringLiteral("hello"));
    QCOMPARE(echo.value("fallback").toString(), m_view->RendererFallback());
    // A signal of the client reaches the page, text intact.
    const QString text = QStringLiteral("ping \"quoted\" </script> \u00e9\u2028");
    emit m_echo.pinged(text);
    QTRY_VERIFY_WITH_TIMEOUT(hasReport("signal"), engineTimeoutMs);
    QCOMPARE(takeReport("signal").toString(), text);
}

void tst_BrowserBridge::burstsArriveInOrder()
{
    QVERIFY(loadPackagePage());
    // The page's handler fails on one message; those around it still arrive.
    run("const deliver = qt.webChannelTransport.onmessage;"
        "qt.webChannelTransport.onmessage = message => {"
        "  const data = typeof message.data === 'string' ? JSON.parse(message.data) : message.data;"
        "  if (data.args && data.args[0] === 'fail') throw new Error('page handler failed');"
        "  deliver(message);"
        "};"
        "console.log('report:wrapped:1')");
    QTRY_VERIFY_WITH_TIMEOUT(hasReport("wrapped"), engineTimeoutMs);
    QStringList sent;
    for (int i = 0; i < 20; ++i)
        sent << QString::number(i);
    sent.insert(10, QStringLiteral("fail"));
    for (const QString& text : std::as_const(sent))
        emit m_echo.pinged(text);
    sent.removeOne(QStringLiteral("fail"));
    QTRY_COMPARE_WITH_TIMEOUT(m_reports.value("signal").size(), sent.size(), engineTimeoutMs);
    QStringList received;
    for (const QJsonValue& value : m_reports.value("signal"))
        received << value.toString();
    QCOMPARE(received, sent);
    // Calls the page makes in one go are answered in order.
    run("for (let i = 0; i < 20; ++i) channel.objects.echo.echo(String(i), value => report('echoed', value))");
    QTRY_COMPARE_WITH_TIMEOUT(m_reports.value("echoed").size(), 20, engineTimeoutMs);
    QStringList echoed;
    for (const QJsonValue& value : m_reports.value("echoed"))
        echoed << value.toString();
    QCOMPARE(echoed, sent);
    // The failure reaches the console as the page's own error.
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(m_console.cbegin(),
                                 m_console.cend(),
                                 [](const auto& entry) {
                                     return QString::fromStdString(std::get<0>(entry)).contains("page handler failed");
                                 }),
        engineTimeoutMs);
}

void tst_BrowserBridge::malformedMessagesAreDropped()
{
    QVERIFY(loadPackagePage());
    run("qt.webChannelTransport.send('not json'); qt.webChannelTransport.send('[1, 2]');"
        "qt.webChannelTransport.send('42'); qt.webChannelTransport.send('{\"type\": 6, \"object\": \"nothing\"}');");
    // A bare value is no JSON document for Qt.
    QTRY_COMPARE_WITH_TIMEOUT(warningsContaining("Failed to parse text message as JSON object:"), 2, engineTimeoutMs);
    QCOMPARE(warningsContaining("Received JSON message that is not an object:"), 1);
    // The router drops what it cannot read.
    page()->router()->OnQueryMessage("{\"id\": \"one\", \"request\": \"Dialog.\"}");
    page()->router()->OnQueryMessage("garbage");
    page()->router()->OnCancelMessage("[]");
    QCOMPARE(warningsContaining("Dropped a malformed query"), 3);
    QCOMPARE(page()->router()->pendingQueries(), 0);
    // The channel still works.
    emit m_echo.pinged(QStringLiteral("after"));
    QTRY_VERIFY_WITH_TIMEOUT(hasReport("signal"), engineTimeoutMs);
    QCOMPARE(takeReport("signal").toString(), QStringLiteral("after"));
}

void tst_BrowserBridge::otherOriginsGetNoTransport()
{
    QVERIFY(loadPackagePage());
    run(QStringLiteral("addFrame('other', '%1')").arg(m_server.url("/frame.html").toString()));
    QTRY_VERIFY_WITH_TIMEOUT(hasReport("frame"), engineTimeoutMs);
    QCOMPARE(takeReport("frame").toObject(),
        QJsonObject({ { "qt", "undefined" }, { "cefQuery", "undefined" }, { "parentQt", "blocked" } }));

    // A page of another origin that the client loads itself has nothing either.
    load(m_server.url("/plain.html").toString());
    QTRY_VERIFY_WITH_TIMEOUT(hasReport("objects"), engineTimeoutMs);
    QCOMPARE(takeReport("objects").toObject(), QJsonObject({ { "qt", "undefined" }, { "cefQuery", "undefined" } }));
    // And the client's messages do not reach it.
    page()->runJavaScript(QStringLiteral("window.qt = { webChannelTransport: { onmessage: m => "
                                         "console.log('report:leaked:' + JSON.stringify(m.data)) } }; 0"));
    emit m_echo.pinged(QStringLiteral("secret"));
    run("console.log('report:marker:1')");
    QTRY_VERIFY_WITH_TIMEOUT(hasReport("marker"), engineTimeoutMs);
    QVERIFY(!hasReport("leaked"));
}

void tst_BrowserBridge::mainFrameStaysOnThePackage()
{
    QVERIFY(loadPackagePage());
    const QUrl start = page()->url();
    run(QStringLiteral("location.href = '%1'").arg(m_server.url("/away.html").toString()));
    QTRY_COMPARE_WITH_TIMEOUT(warningsContaining("Refused to leave the package"), 1, engineTimeoutMs);
    run("report('still', location.href)");
    QTRY_VERIFY_WITH_TIMEOUT(hasReport("still"), engineTimeoutMs);
    QCOMPARE(takeReport("still").toString(), start.toString());
    QCOMPARE(m_server.requestCount("/away.html"), 0);
    QVERIFY(m_opener.opened.isEmpty());
}

void tst_BrowserBridge::popupsAndLinksGoOutsideByScheme()
{
    QVERIFY(loadPackagePage());
    // One pop-up for each click. The refused ones go first: once the last allowed one is out, every earlier one
    // has been decided.
    for (const char* refused :
        { "file:///etc/passwd", "ftp://example.invalid/", "steam://run/1", "zkclient://x", "javascript:alert(1)" })
        click(QStringLiteral("armClick('window.open(\"%1\")')").arg(QLatin1String(refused)));
    const QUrl popup = m_server.url("/popup.html");
    click(QStringLiteral("armClick('window.open(\"%1\")')").arg(popup.toString()));
    QTRY_COMPARE_WITH_TIMEOUT(m_opener.opened.size(), 1, engineTimeoutMs);
    QCOMPARE(m_opener.opened, QList<QUrl>({ popup }));
    // Nothing of the pop-up reached the address itself.
    QCOMPARE(m_server.requestCount("/popup.html"), 0);

    // A link with a target that the player clicks.
    m_opener.opened.clear();
    click(QStringLiteral("armLink('https://example.invalid/target')"));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_opener.opened, QList<QUrl>({ QUrl("https://example.invalid/target") }), engineTimeoutMs);

    // Links that leave the package: http goes outside at the player's click, other schemes nowhere.
    m_opener.opened.clear();
    // A navigation that starts while the engine still handles an earlier one of the frame can be dropped, which a
    // busy machine makes likely: the link is followed again, at another click, until it is out.
    const QUrl link("http://example.invalid/link");
    QVERIFY(repeatUntil(
        [this, &link] {
            click(QStringLiteral("armClick(\"follow('file:///etc/passwd'); follow('steam://run/1'); follow('%1')\")")
                      .arg(link.toString()));
        },
        [this, &link] { return m_opener.opened.contains(link); }));
    // The engine keeps addresses of other programs' schemes to itself; none reaches the system.
    for (const QUrl& opened : qAsConst(m_opener.opened))
        QCOMPARE(opened, link);
    // A frame cannot hand a program's scheme to the system either. (A click of the loop above that the engine took
    // late may still send the link outside meanwhile.)
    m_opener.opened.clear();
    run("addFrame('program', 'steam://run/1'); addFrame('marker', 'about:blank')");
    QTRY_VERIFY_WITH_TIMEOUT(m_reports.value("frameLoaded").contains(QJsonValue("marker")), engineTimeoutMs);
    run("report('done', 1)");
    QTRY_VERIFY_WITH_TIMEOUT(hasReport("done"), engineTimeoutMs);
    for (const QUrl& opened : qAsConst(m_opener.opened))
        QCOMPARE(opened, link);
    QVERIFY(page()->url().scheme() == QStringLiteral("lumet"));
}

void tst_BrowserBridge::popupsNeedAClickInThePackagesMainFrame()
{
    QVERIFY(loadPackagePage());
    // Without a click the package's own script opens nothing.
    run(QStringLiteral("for (let i = 0; i < 5; ++i) window.open('%1'); report('tried', 1)")
            .arg(m_server.url("/unasked.html").toString()));
    QTRY_VERIFY_WITH_TIMEOUT(hasReport("tried"), engineTimeoutMs);
    // A frame of another origin over the whole page tries as it loads and when it is clicked.
    run(QStringLiteral("addFrame('popper', '%1'); document.querySelector('iframe:last-of-type').style = "
                       "'position: fixed; left: 0; top: 0; width: 100%; height: 100%; border: 0; z-index: 5'")
            .arg(m_server.url("/popper.html").toString()));
    QTRY_VERIFY_WITH_TIMEOUT(hasReport("popperReady"), engineTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_reports.value("frameLoaded").contains(QJsonValue("popper")), engineTimeoutMs);
    clickUntil(QPoint(60, 60), [this] { return hasReport("popperClicked"); });
    run("document.querySelector('iframe:last-of-type').remove()");
    // The package's main frame, clicked: its pop-up comes last, so every one before it has been decided.
    const QUrl asked = m_server.url("/asked.html");
    click(QStringLiteral("armClick('window.open(\"%1\")')").arg(asked.toString()));
    QTRY_VERIFY_WITH_TIMEOUT(m_opener.opened.contains(asked), engineTimeoutMs);
    QCOMPARE(m_opener.opened, QList<QUrl>({ asked }));
    QVERIFY(warningsContaining("Refused a pop-up of a frame other than the package") >= 1);
    QCOMPARE(m_server.requestCount("/popup-of-frame.html"), 0);
}

void tst_BrowserBridge::aPageOpensOnlyAFewAddressesOutside()
{
    // A page of its own: what it opens counts for it alone.
    QWidget window;
    window.resize(400, 300);
    lumet::BaseHostView hostView(lumet::BrowserManager::Instance().profile(),
        lumet::DevelopmentSettings(),
        QUrl(packageUrl(QStringLiteral("index.html"))));
    Reports reports;
    collectReports(hostView, reports);
    hostView.CreateBrowser(&window, window.rect(), QColor());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(reports.contains("objects"), engineTimeoutMs);
    // One click of the player's, and the page makes the most of it.
    hostView.GetBrowser()->runJavaScript(
        "armClick(\"for (let i = 0; i < 25; ++i) follow('https://example.invalid/flood/' + i)\")");
    QTRY_VERIFY_WITH_TIMEOUT(reports.contains("armed"), engineTimeoutMs);
    clickUntil(hostView.GetBrowserWindowHandle()->focusProxy(), QPoint(40, 40), [&reports] {
        return reports.contains("clicked");
    });
    QTRY_COMPARE_WITH_TIMEOUT(warningsContaining("too many in a short time"), 20, engineTimeoutMs);
    QCOMPARE(m_opener.opened.size(), 5);
    hostView.TryCloseBrowser(true);
}

void tst_BrowserBridge::loggedAddressesLoseTheirQueries()
{
    load(packageUrl(QStringLiteral("index.html?session=s3cret#token=s3cret")));
    QTRY_VERIFY_WITH_TIMEOUT(hasReport(QStringLiteral("echo")), engineTimeoutMs);
    run("console.warn('Fetching ' + location.href + ' and \"https://example.invalid/a?key=s3cret\", done')");
    load(packageUrl(QStringLiteral("missing.html?session=s3cret")));
    QTRY_COMPARE_WITH_TIMEOUT(page()->title(), QStringLiteral("An error occurred"), engineTimeoutMs);
    bool addressInTextSeen = false;
    for (const auto& [message, level, line, source] : qAsConst(m_console)) {
        const QString text = QString::fromStdString(message);
        const QString from = QString::fromStdString(source);
        QVERIFY2(!text.contains("s3cret") && !from.contains("s3cret"), qPrintable(text + " @ " + from));
        addressInTextSeen = addressInTextSeen
            || text
                == QStringLiteral("Fetching %1 and \"https://example.invalid/a\", done")
                       .arg(packageUrl(QStringLiteral("index.html")));
    }
    QVERIFY(addressInTextSeen);
}

void tst_BrowserBridge::failedSubFrameKeepsThePage()
{
    QVERIFY(loadPackagePage());
    TestHttpServer::Response cut = TestHttpServer::Response::file(framePage);
    cut.stopAfter = 0;
    cut.stop = TestHttpServer::Stop::Close;
    m_server.setResponse("/cut.html", cut);
    // A frame that loads goes last: by the time it reports, the failures before it have been dealt with.
    run(QStringLiteral("addFrame('missing', '%1'); addFrame('cut', '%2'); addFrame('other', '%3')")
            .arg(packageUrl(QStringLiteral("missing.html")),
                m_server.url("/cut.html").toString(),
                m_server.url("/frame.html").toString()));
    QTRY_VERIFY_WITH_TIMEOUT(hasReport("frame"), engineTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount("/cut.html"), 1, engineTimeoutMs);
    run("report('still', document.title)");
    QTRY_VERIFY_WITH_TIMEOUT(hasReport("still"), engineTimeoutMs);
    QCOMPARE(takeReport("still").toString(), QStringLiteral("Zerkan front end"));
    QCOMPARE(page()->url(), QUrl(packageUrl(QStringLiteral("index.html"))));
}

void tst_BrowserBridge::failedMainFrameShowsTheErrorPage_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("missing entry of the package") << packageUrl(QStringLiteral("missing.html"));
    // The server's answer shows, and the engine reports the load as failed.
    m_server.setResponse("/missing.html", TestHttpServer::Response::withStatus(404, plainPage));
    QTest::newRow("server's not-found answer") << m_server.url("/missing.html").toString();
    QTest::newRow("refused connection")
        << QStringLiteral("http://127.0.0.1:%1/plain.html").arg(TestHttpServer::unusedPort());
}

void tst_BrowserBridge::failedMainFrameShowsTheErrorPage()
{
    QFETCH(QString, address);
    QVERIFY(loadPackagePage());
    load(address);
    QTRY_COMPARE_WITH_TIMEOUT(page()->url().scheme(), QStringLiteral("data"), engineTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(page()->title(), QStringLiteral("An error occurred"), engineTimeoutMs);
    // The view heard of it as an error on the console, with the failed address and a text.
    bool reported = false;
    for (const auto& [message, level, line, source] : qAsConst(m_console)) {
        if (QString::fromStdString(message).startsWith(lumet::BaseHandler::loadErrorPrefix)) {
            reported = true;
            QCOMPARE(level, int(lumet::BaseHandler::ConsoleError));
            QCOMPARE(QString::fromStdString(source), address);
            QVERIFY(QString::fromStdString(message).size() > lumet::BaseHandler::loadErrorPrefix.size());
            QVERIFY(line != 0);
        }
    }
    QVERIFY(reported);
    // The error page has no way to the client, and its link loads the front end again.
    m_reports.clear();
    page()->runJavaScript(QStringLiteral("document.querySelector('a').click()"));
    QTRY_VERIFY_WITH_TIMEOUT(hasReport(QStringLiteral("echo")), engineTimeoutMs);
    QCOMPARE(page()->url(), QUrl(packageUrl(QStringLiteral("index.html"))));
}

void tst_BrowserBridge::killedRendererShowsTheErrorPage()
{
    QVERIFY(loadPackagePage());
    const qint64 renderer = page()->renderProcessPid();
    QVERIFY(renderer > 0);
    QCOMPARE(::kill(pid_t(renderer), SIGKILL), 0);
    QTRY_COMPARE_WITH_TIMEOUT(page()->title(), QStringLiteral("An error occurred"), engineTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(page()->renderProcessPid() > 0, engineTimeoutMs);
    QVERIFY(page()->renderProcessPid() != renderer);
    // And the front end comes back.
    QVERIFY(loadPackagePage());
    QCOMPARE(takeReport("echo").toObject().value("value").toString(), QStringLiteral("hello"));
}

void tst_BrowserBridge::certificateErrorsAreRefused()
{
    TestTls tls(m_folder.filePath(QStringLiteral("tls")));
    QVERIFY(tls.make());
    TestHttpServer rogue;
    QVERIFY(rogue.listenTls(tls.certificate("rogueServer"), tls.key("rogueServer")));
    rogue.setResponse("/plain.html", TestHttpServer::Response::file(plainPage));
    load(rogue.url("/plain.html").toString());
    QTRY_COMPARE_WITH_TIMEOUT(page()->title(), QStringLiteral("An error occurred"), engineTimeoutMs);
    QVERIFY(warningsContaining("Refused a certificate") >= 1);
    QCOMPARE(rogue.requestCount("/plain.html"), 0);
}

void tst_BrowserBridge::authenticationIsRefused()
{
    TestHttpServer::Response challenge = TestHttpServer::Response::withStatus(401, plainPage);
    challenge.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"zerkan\"")));
    m_server.setResponse("/private.html", challenge);
    load(m_server.url("/private.html").toString());
    QTRY_VERIFY_WITH_TIMEOUT(warningsContaining("Refused an authentication request") >= 1, engineTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(hasReport("objects"), engineTimeoutMs);
    for (const TestHttpServer::Request& request : m_server.requests("/private.html"))
        QVERIFY(!request.hasHeader("Authorization"));
}

void tst_BrowserBridge::folderDialogQueries()
{
    QVERIFY(loadPackagePage());
    const QString first = m_folder.filePath(QStringLiteral("games one"));
    QVERIFY(QDir().mkpath(first));

    run("ask('Dialog.pickFolder')");
    QTRY_VERIFY_WITH_TIMEOUT(openFolderDialog(), engineTimeoutMs);
    QFileDialog* dialog = openFolderDialog();
    QCOMPARE(dialog->windowTitle(), QStringLiteral(" "));
    QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
    dialog->setDirectory(first);
    static_cast<QDialog*>(dialog)->accept();
    QTRY_VERIFY_WITH_TIMEOUT(hasReport("answer"), engineTimeoutMs);
    const QJsonObject answer = takeReport("answer").toObject();
    QVERIFY2(answer == QJsonObject({ { "request", "Dialog.pickFolder" }, { "success", true }, { "response", first } }),
        QJsonDocument(answer).toJson().constData());

    // The next dialog starts where the last choice was; a cancel answers the empty text and keeps that folder.
    for (int round = 0; round < 2; ++round) {
        run("ask('Dialog.')");
        QTRY_VERIFY_WITH_TIMEOUT(openFolderDialog(), engineTimeoutMs);
        dialog = openFolderDialog();
        QCOMPARE(QDir(dialog->directory()).absolutePath(), QDir(first).absolutePath());
        dialog->reject();
        QTRY_VERIFY_WITH_TIMEOUT(hasReport("answer"), engineTimeoutMs);
        const QJsonObject cancelled = takeReport("answer").toObject();
        QVERIFY2(cancelled == QJsonObject({ { "request", "Dialog." }, { "success", true }, { "response", "" } }),
            QJsonDocument(cancelled).toJson().constData());
    }
}

void tst_BrowserBridge::unhandledQueriesFail()
{
    QVERIFY(loadPackagePage());
    run("ask('dialog.pickFolder'); ask('Dialog'); ask('Game.start')");
    QTRY_COMPARE_WITH_TIMEOUT(m_reports.value("answer").size(), 3, engineTimeoutMs);
    for (const QJsonValue& answer : m_reports.value("answer")) {
        QCOMPARE(answer.toObject().value("success").toBool(), false);
        QCOMPARE(answer.toObject().value("code").toInt(), lumet::MessageRouter::unhandledErrorCode);
        QCOMPARE(answer.toObject().value("message").toString(), lumet::MessageRouter::unhandledErrorMessage);
    }
    QVERIFY(!openFolderDialog());
}

void tst_BrowserBridge::framedPagesActInNobodysName_data()
{
    QTest::addColumn<QString>("inFrame");
    QTest::addColumn<bool>("click");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("inPackage");
    // What the case ends with once the host has decided: "warning:<text>", "report:<name>", "opened", "dialog"
    // or "closed".
    QTest::addColumn<QString>("until");
    QTest::addColumn<QList<QUrl>>("opened");
    QTest::addColumn<QStringList>("dialogs");
    QTest::addColumn<int>("closes");
    QTest::addColumn<QJsonObject>("reports");
    // The server holds the frame's page back: the package's page is still loading when it acts.
    QTest::addColumn<bool>("frameHangs");

    const QString entry = packageUrl(QStringLiteral("qwebchannel.js"));
    const QString startPage = packageUrl(QStringLiteral("index.html?from=frame#frame"));
    const QString away = m_server.url("/away.html").toString();
    const QString refusedEntry = QStringLiteral("warning:Refused a package entry to");
    const QString refusedToLeave = QStringLiteral("warning:Refused to leave the package");
    const QList<QUrl> none;
    const QJsonObject noReports;

    // A page of another origin in a frame of the package.
    QTest::newRow("frame moves the window to an entry")
        << QStringLiteral("top.location = '%1'").arg(entry) << false << QString() << QString() << refusedEntry << none
        << QStringList() << 0 << noReports << false;
    QTest::newRow("frame restarts the front end with its query")
        << QStringLiteral("top.location = '%1'").arg(startPage) << false << QString() << QString() << refusedEntry
        << none << QStringList() << 0 << noReports << false;
    QTest::newRow("frame moves the window to an entry after a click")
        << QStringLiteral("top.location = '%1'").arg(entry) << true << QString() << QString() << refusedEntry << none
        << QStringList() << 0 << noReports << false;
    QTest::newRow("frame's link to the top window after a click")
        << QString() << true << away << QString() << refusedToLeave << none << QStringList() << 0 << noReports << false;
    QTest::newRow("frame's link to mail with attachments after a click")
        << QString() << true << mailtoWithAttachments << QString() << refusedToLeave << none << QStringList() << 0
        << noReports << false;
    QTest::newRow("frame moves the window outside after a click")
        << QStringLiteral("top.location = '%1'").arg(away) << true << QString() << QString() << refusedToLeave << none
        << QStringList() << 0 << noReports << false;
    QTest::newRow("frame moves the window to mail with attachments after a click")
        << QStringLiteral("top.location = '%1'").arg(mailtoWithAttachments) << true << QString() << QString()
        << refusedToLeave << none << QStringList() << 0 << noReports << false;
    QTest::newRow("frame's dialogs") << QStringLiteral(
        "alert('alert'); report('confirm', confirm('confirm')); report('prompt', prompt('prompt', "
        "'typed'))") << false << QString()
                                     << QString() << QStringLiteral("report:prompt") << none << QStringList() << 0
                                     << QJsonObject({ { "confirm", false }, { "prompt", QJsonValue::Null } }) << false;
    QTest::newRow("frame closes the window after a click")
        << QStringLiteral("top.close()") << true << QString() << QString() << QStringLiteral("warning:Ignored a close")
        << none << QStringList() << 0 << noReports << false;
    QTest::newRow("frame frames an entry")
        << QStringLiteral("const frame = document.createElement('iframe'); frame.src = '%1'; "
                          "document.body.appendChild(frame)")
               .arg(packageUrl(QStringLiteral("probe.html?framedBy=ad")))
        << false << QString() << QString() << refusedEntry << none << QStringList() << 0 << noReports << false;
    QTest::newRow("frame loads a script of the package")
        << QStringLiteral("const script = document.createElement('script'); "
                          "script.onload = () => report('script', typeof packageSecret); "
                          "script.onerror = () => report('script', 'refused'); "
                          "script.src = '%1'; document.head.appendChild(script)")
               .arg(packageUrl(QStringLiteral("secret.js")))
        << false << QString() << QString() << QStringLiteral("report:script") << none << QStringList() << 0
        << QJsonObject({ { "script", "refused" } }) << false;

    // The package's own main frame, beside a frame that does nothing.
    QTest::newRow("package's mail after a click goes without attachments")
        << QString() << true << QString() << QStringLiteral("follow('%1')").arg(mailtoWithAttachments)
        << QStringLiteral("opened")
        << QList<QUrl>({ QUrl(QStringLiteral("mailto:someone@example.invalid?subject=hi&body=see")) }) << QStringList()
        << 0 << noReports << false;
    QTest::newRow("package's window.open into itself without a click")
        << QString() << false << QString() << QStringLiteral("window.open('https://example.invalid/self', '_self')")
        << refusedToLeave << none << QStringList() << 0 << noReports << false;
    QTest::newRow("package's mail without a click keeps the page")
        << QString() << false << QString()
        << QStringLiteral("location.href = 'mailto:someone@example.invalid'; report('sent', 1)")
        << QStringLiteral("report:sent") << none << QStringList() << 0 << noReports << false;
    // The engine takes the navigation without asking the host; the page's load ends (its frame goes) before the
    // engine drops it, and the engine reports that load as failed.
    QTest::newRow("package's mail as its load ends keeps the page")
        << QString() << false << QString()
        << QStringLiteral("location.href = 'mailto:someone@example.invalid'; "
                          "document.getElementById('framed').remove(); report('sent', 1)")
        << QStringLiteral("report:sent") << none << QStringList() << 0 << noReports << true;
    QTest::newRow("package's own dialog, titled without the query")
        << QString() << false << QString() << QStringLiteral("alert('hello')") << QStringLiteral("dialog") << none
        << QStringList({ QStringLiteral("Javascript Alert - %1").arg(packageUrl(QStringLiteral("framing.html"))) }) << 0
        << noReports << false;
    QTest::newRow("package's own close") << QString() << false << QString() << QStringLiteral("window.close()")
                                         << QStringLiteral("closed") << none << QStringList() << 1 << noReports
                                         << false;
}

void tst_BrowserBridge::framedPagesActInNobodysName()
{
    QFETCH(QString, inFrame);
    QFETCH(bool, click);
    QFETCH(QString, link);
    QFETCH(QString, inPackage);
    QFETCH(QString, until);
    QFETCH(QList<QUrl>, opened);
    QFETCH(QStringList, dialogs);
    QFETCH(int, closes);
    QFETCH(QJsonObject, reports);
    QFETCH(bool, frameHangs);

    const bool clickInFrame = click && inPackage.isEmpty();
    TestHttpServer::Response acting = TestHttpServer::Response::file(
        QString::fromLatin1(actingPage)
            .arg(inFrame, clickInFrame ? QStringLiteral("true") : QStringLiteral("false"), link)
            .toUtf8());
    // A frame held back gets its page once the case ends; the server waits for that on its own thread.
    const auto frameRelease = std::make_shared<QSemaphore>();
    const auto releaseFrame = qScopeGuard([frameRelease] { frameRelease->release(); });
    if (frameHangs) {
        m_server.clearRequests();
        m_server.setHandler("/acting.html", [frameRelease, acting](const TestHttpServer::Request&) {
            frameRelease->tryAcquire(1, engineTimeoutMs);
            return acting;
        });
    } else {
        m_server.setResponse("/acting.html", acting);
    }
    // Each case in a window of its own: one the page has not moved in yet may be closed by its scripts.
    QWidget window;
    window.resize(600, 400);
    const QUrl start(
        packageUrl(QStringLiteral("framing.html?session=s3cret&frame=%1")
                       .arg(QString::fromLatin1(QUrl::toPercentEncoding(m_server.url("/acting.html").toString())))));
    lumet::BaseHostView hostView(lumet::BrowserManager::Instance().profile(), lumet::DevelopmentSettings(), start);
    QSignalSpy loadEnds(&hostView, &lumet::BaseHostView::loadEnded);
    Reports seen;
    collectReports(hostView, seen);
    QSignalSpy closeRequests(&hostView, &lumet::BaseHostView::pageCloseRequested);
    // Every dialog of the client is seen and dismissed as it shows.
    QStringList shownDialogs;
    DialogWatcher watcher(&shownDialogs);
    qApp->installEventFilter(&watcher);
    const auto removeWatcher = qScopeGuard([&watcher] { qApp->removeEventFilter(&watcher); });

    hostView.CreateBrowser(&window, window.rect(), QColor());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWebEnginePage* browser = hostView.GetBrowser();
    QVERIFY(browser);
    // Until the package's page has committed the engine tells no address at all.
    const auto moved = [&hostView, &start] {
        return !hostView.GetBrowser()
            || (!hostView.GetBrowser()->url().isEmpty() && hostView.GetBrowser()->url() != start);
    };
    QTRY_VERIFY_WITH_TIMEOUT(
        (seen.contains("objects") && (!clickInFrame || seen.contains("armed"))) || moved(), engineTimeoutMs);

    if (!inPackage.isEmpty()) {
        if (click) {
            seen.remove("armed");
            const QByteArray quoted = QJsonDocument(QJsonArray({ inPackage })).toJson(QJsonDocument::Compact);
            browser->runJavaScript(QStringLiteral("armClick(%1)").arg(QString::fromUtf8(quoted.mid(1).chopped(1))));
            QTRY_VERIFY_WITH_TIMEOUT(seen.contains("armed"), engineTimeoutMs);
        } else {
            // The frame's load has begun: the package's page is still loading when it acts.
            if (frameHangs)
                QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount("/acting.html") > 0, engineTimeoutMs);
            browser->runJavaScript(inPackage);
        }
    }
    if (click) {
        clickUntil(hostView.GetBrowserWindowHandle()->focusProxy(), QPoint(60, 60), [&seen] {
            return seen.contains("clicked");
        });
    }

    // What the page must not get, whatever it asked.
    const auto harm = [&] {
        return moved() || seen.contains("probe") || m_opener.opened.size() > opened.size()
            || shownDialogs.size() > dialogs.size() || closeRequests.size() > closes;
    };
    const auto decided = [&] {
        if (until.startsWith(QLatin1String("warning:")))
            return warningsContaining(until.mid(8)) > 0;
        if (until.startsWith(QLatin1String("report:")))
            return seen.contains(until.mid(7));
        if (until == QLatin1String("opened"))
            return !m_opener.opened.isEmpty();
        if (until == QLatin1String("dialog"))
            return !shownDialogs.isEmpty();
        return closeRequests.size() > 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(decided() || harm(), engineTimeoutMs);
    // The page's load has ended and the host has decided what to show: a page that it loads instead is asked for
    // at once.
    if (frameHangs) {
        QTRY_VERIFY_WITH_TIMEOUT(!loadEnds.isEmpty() || harm(), engineTimeoutMs);
        QVERIFY(hostView.GetBrowser());
        QCOMPARE(hostView.GetBrowser()->requestedUrl(), start);
    }
    // A round trip through the page's main frame: what the engine did before it has reached the host.
    QVERIFY(hostView.GetBrowser());
    hostView.GetBrowser()->runJavaScript("report('alive', location.href)");
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("alive") || harm(), engineTimeoutMs);
    // Beside the program; the player's run has no say there and leaves them in its home, whence they are fetched.
    const QString shots = ::geteuid() == 0 ? QCoreApplication::applicationDirPath() : QDir::homePath();
    QVERIFY(window.grab().save(shots
        + QStringLiteral("/framed-%1.png")
              .arg(QString::fromLatin1(QTest::currentDataTag())
                       .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), "-"))));

    QCOMPARE(m_opener.opened, opened);
    QCOMPARE(shownDialogs, dialogs);
    QCOMPARE(closeRequests.size(), closes);
    QVERIFY(!seen.contains("probe"));
    for (auto each = reports.begin(); each != reports.end(); ++each)
        QCOMPARE(seen.value(each.key()).value(0), each.value());
    // The window still shows the page it had, which still runs.
    QVERIFY(hostView.GetBrowser());
    QCOMPARE(hostView.GetBrowser()->url(), start);
    // The host hands on what the page says without the queries of addresses.
    QCOMPARE(seen.value("alive").value(0).toString(), start.adjusted(QUrl::RemoveQuery).toString());
    hostView.TryCloseBrowser(true);
}

void tst_BrowserBridge::contextMenuOnlyForDevelopment_data()
{
    QTest::addColumn<bool>("devTools");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("release") << false << QStringList();
    QTest::newRow("developer tools enabled")
        << true << QStringList { lumet::BaseHostView::showDevToolsText, lumet::BaseHostView::closeDevToolsText };
}

void tst_BrowserBridge::contextMenuOnlyForDevelopment()
{
    QFETCH(bool, devTools);
    QFETCH(QStringList, items);
    lumet::DevelopmentSettings development;
    development.enableDevTools = devTools;
    QWidget window;
    window.resize(400, 300);
    lumet::BaseHostView hostView(
        lumet::BrowserManager::Instance().profile(), development, QUrl(packageUrl(QStringLiteral("index.html"))));
    Reports reports;
    collectReports(hostView, reports);
    hostView.CreateBrowser(&window, window.rect(), QColor());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(reports.contains("objects"), engineTimeoutMs);
    hostView.GetBrowser()->runJavaScript(
        "document.addEventListener('contextmenu', () => report('contextmenu', 1)); report('listening', 1)");
    QTRY_VERIFY_WITH_TIMEOUT(reports.contains("listening"), engineTimeoutMs);
    QSignalSpy requested(&hostView, &lumet::BaseHostView::devToolsRequested);

    // A right click as the user makes it: the page hears of it first, then the engine asks the view for a menu.
    QWidget* surface = hostView.GetBrowserWindowHandle()->focusProxy();
    QVERIFY(surface);
    QTest::mouseClick(surface, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    QTRY_VERIFY_WITH_TIMEOUT(reports.contains("contextmenu"), engineTimeoutMs);
    if (devTools)
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu*>(QApplication::activePopupWidget()), engineTimeoutMs);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QStringList shown;
    if (menu) {
        for (QAction* action : menu->actions())
            shown << action->text();
        menu->actions().value(0)->trigger();
        menu->close();
    }
    QCOMPARE(shown, items);
    QCOMPARE(requested.count(), devTools ? 1 : 0);
    hostView.TryCloseBrowser(true);
}

void tst_BrowserBridge::runsSandboxedAsThePlayer()
{
    if (::geteuid() != 0) {
        // As the player: the renderer of the package's page is in the engine's sandbox (a seccomp filter)...
        QVERIFY(loadPackagePage());
        const qint64 renderer = page()->renderProcessPid();
        QVERIFY(renderer > 0);
        QFile status(QStringLiteral("/proc/%1/status").arg(renderer));
        QVERIFY(status.open(QIODevice::ReadOnly));
        const QByteArray fields = status.readAll();
        QVERIFY2(fields.contains("\nSeccomp:\t2\n"), fields.constData());
        // ...and still tells local times as the player's machine does: the script engine's own, the document's and
        // the database's, which go through the C library. The database's call reads the zone file again; the
        // document's, after it, keeps what that read left.
        const QDateTime now = QDateTime::currentDateTime();
        run(QStringLiteral("openDatabase('player', '1', 'player', 4096).readTransaction(transaction =>"
                           "  transaction.executeSql(\"SELECT datetime(?, 'unixepoch', 'localtime') AS local\", [%1],"
                           "    (transaction, result) => report('time', { database: result.rows.item(0).local,"
                           "      modified: document.lastModified, offset: new Date().getTimezoneOffset() }),"
                           "    (transaction, error) => report('time', { error: error.message })))")
                .arg(knownInstant));
        QTRY_VERIFY_WITH_TIMEOUT(hasReport("time"), engineTimeoutMs);
        const QJsonObject time = takeReport("time").toObject();
        QCOMPARE(time.value("error").toString(), QString());
        QCOMPARE(time.value("database").toString(),
            QDateTime::fromSecsSinceEpoch(knownInstant).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        QCOMPARE(time.value("offset").toInt(), -now.offsetFromUtc() / 60);
        const QDateTime modified
            = QDateTime::fromString(time.value("modified").toString(), QStringLiteral("MM/dd/yyyy HH:mm:ss"));
        QVERIFY2(modified.isValid(), qPrintable(time.value("modified").toString()));
        QVERIFY2(qAbs(modified.secsTo(now)) < 600, qPrintable(time.value("modified").toString()));
        // The page's default style sheet is among the engine's resources, which the player's run finds only beside
        // the programs: the sandboxed renderer cannot see its program in /proc and goes by its own arguments.
        run("report('style', getComputedStyle(document.head).display)");
        QTRY_VERIFY_WITH_TIMEOUT(hasReport("style"), engineTimeoutMs);
        QCOMPARE(takeReport("style").toString(), QStringLiteral("none"));
        auto* window = dynamic_cast<lumet::BaseHostWindow*>(m_view->BrowserWindow());
        QVERIFY(window->GetWindowHandle()->grab().save(QDir::homePath() + QStringLiteral("/sandboxed-player.png")));
        return;
    }
    // Root, as CI is: the engine runs without its sandbox here, so these cases run again as the player would.
    const QString root = qEnvironmentVariable("ZK_TEST_ROOT", QDir::tempPath()) + QStringLiteral("/player");
    QDir(root).removeRecursively();
    const QString program = UnprivilegedUser::placeForOthers(QCoreApplication::applicationFilePath(), root);
    const QString helper = UnprivilegedUser::placeForOthers(QStringLiteral(ZK_BROWSER_HELPER), root);
    QVERIFY(!program.isEmpty() && !helper.isEmpty());
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(program);
    const QString missing = ChildProcess::whyNoMountNamespace();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    if (!QFileInfo::exists(playerZoneFile))
        QSKIP("This machine has no zone files");
    // The engine's resources go beside the programs, as a packaged client ships them; Qt's own folder of them is
    // hidden from the player's run.
    const QString resources = QLibraryInfo::location(QLibraryInfo::DataPath) + QStringLiteral("/resources");
    const QFileInfoList packs
        = QDir(resources).entryInfoList({ QStringLiteral("qtwebengine_resources*.pak") }, QDir::Files);
    QVERIFY2(!packs.isEmpty(), qPrintable(resources));
    for (const QFileInfo& pack : packs)
        QVERIFY(!UnprivilegedUser::placeForOthers(pack.filePath(), root).isEmpty());
    const QString home = root + QStringLiteral("/home");
    ChildProcess::Options options;
    QVERIFY(UnprivilegedUser::makeHome(home, &options.environment));
    if (!UnprivilegedUser::canMakeSandboxNamespaces())
        QSKIP("This machine lets no ordinary user make the namespaces the engine's sandbox needs");

    options.wrapper = ChildProcess::inOwnMountNamespace();
    options.timeoutMs = playerRunTimeoutMs;
    options.workingDirectory = home;
    options.channels = QProcess::MergedChannels;
    for (const char* variable : { "QTWEBENGINE_RESOURCES_PATH", "TZ" })
        options.environment.remove(QLatin1String(variable));
    options.environment.insert(QLatin1String(helperVariable), helper);
    const ChildProcess::Result player = ChildProcess::run(QLatin1String(playersMachineChild),
        QStringList { root + QStringLiteral("/machine"), resources } + UnprivilegedUser::wrapper()
            + QStringList { program } + playerCases,
        options);
    const int notPrepared = player.standardOutput.indexOf(cannotPrepareMachine);
    if (player.finished && player.exitCode == ChildProcess::cannotSetUp && notPrepared >= 0)
        QSKIP(player.standardOutput.mid(notPrepared).trimmed().constData());
    qInfo().noquote() << "As the player:\n" << player.standardOutput.right(4000);
    // Its screenshots go beside this program's, as every browser test's do.
    for (const QFileInfo& screenshot : QDir(home).entryInfoList({ QStringLiteral("*.png") }, QDir::Files)) {
        const QString target = QCoreApplication::applicationDirPath() + QLatin1Char('/') + screenshot.fileName();
        QFile::remove(target);
        QFile::copy(screenshot.filePath(), target);
    }
    QVERIFY2(player.succeeded(), player.report().right(6000).constData());
    for (const QString& name : playerCases)
        // A case of a table passes once for each row.
        QVERIFY2(
            player.standardOutput.contains(("PASS   : tst_BrowserBridge::" + name + "(").toLatin1()), qPrintable(name));
}

namespace {

// In a mount namespace of its own, as root: the player's machine names its time zone only by /etc/localtime, and
// Qt's folder of the engine's resources is empty. Then the child becomes the command that follows the scratch
// folder and the resources folder in its arguments.
int onThePlayersMachine(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QStringList command = ChildProcess::ownArguments();
    const QString scratch = command.takeFirst();
    const QString resources = command.takeFirst();
    const QString etc = scratch + QStringLiteral("/etc");
    const QString work = scratch + QStringLiteral("/work");
    const QString empty = scratch + QStringLiteral("/empty");
    const auto mount
        = [](const QStringList& arguments) { return QProcess::execute(QStringLiteral("mount"), arguments) == 0; };
    QString why;
    if (!ChildProcess::mountVolume(scratch, 1) || !QDir().mkpath(etc) || !QDir().mkpath(work) || !QDir().mkpath(empty))
        why = QStringLiteral("no volume of its own");
    // /etc/localtime is often a link into the zone files, whose name the script engine reads: a new link, not a
    // file mounted over the old one's target.
    else if (!QFile::link(playerZoneFile, etc + QStringLiteral("/localtime"))
        || !mount({ QStringLiteral("-t"),
            QStringLiteral("overlay"),
            QStringLiteral("-o"),
            QStringLiteral("lowerdir=/etc,upperdir=%1,workdir=%2").arg(etc, work),
            QStringLiteral("overlay"),
            QStringLiteral("/etc") }))
        why = QStringLiteral("no overlay over /etc");
    else if (!mount({ QStringLiteral("--bind"), empty, resources }))
        why = QStringLiteral("no empty folder over ") + resources;
    if (why.isEmpty()) {
        std::vector<QByteArray> words;
        for (const QString& word : qAsConst(command))
            words.push_back(QFile::encodeName(word));
        std::vector<char*> arguments;
        for (QByteArray& word : words)
            arguments.push_back(word.data());
        arguments.push_back(nullptr);
        ::execvp(arguments.front(), arguments.data());
        why = QStringLiteral("%1 did not start").arg(command.value(0));
    }
    std::printf("%s%s\n", cannotPrepareMachine.constData(), qPrintable(why));
    return ChildProcess::cannotSetUp;
}

}

int main(int argc, char** argv)
{
    if (const auto exitCode = ChildProcess::dispatch(argc, argv, { { playersMachineChild, onThePlayersMachine } }))
        return *exitCode;
    // The engine refuses to run its sandbox as root; only this test process (and the engine's children) go without.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The engine gets the arguments the client would give it; the test's own go to the test runner.
    int engineArgc = argc;
    std::vector<char*> engineArgv(argv, argv + argc + 1);
    lumet::BrowserApplication::prepareProcess(engineArgc, engineArgv.data());
    QApplication application(engineArgc, engineArgv.data());
    tst_BrowserBridge test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_BrowserBridge.moc"
