// The web channel's round trip, page -> client -> page, through the browser host (a QBrowserView, its host
// window, the page's bridge on the console and the script that answers in the page) against QtWebEngine's
// built-in transport driven directly (QWebEnginePage::setWebChannel), in the same process and run. Both pages are
// the same page of the same UI package and call the same object: a method that returns its argument, awaited
// before the next call (or a burst of calls made at once, each burst awaited before the next). Rounds alternate so
// that a busy machine slows both alike. Prints figures per call; exits 1 when it cannot measure (a page that never
// gets ready, a round that does not finish).
//
//   bench_WebChannelRoundTrip [--calls 2000] [--rounds 5] [--payload-bytes 200] [--burst 1]

#include "bench/common/BenchProgram.h"
#include "lumet/browser/BaseHostView.h"
#include "lumet/browser/BrowserApplication.h"
#include "lumet/browser/ICefBrowserWindow.h"
#include "lumet/browser/ILumetBrowserSettings.h"
#include "lumet/browser/LumetSchemeHandler.h"
#include "lumet/browser/QBrowserManager.h"
#include "lumet/browser/QBrowserView.h"
#include "lumet/browser/window/base/BaseHostWindow.h"
#include "lumet/common/LumetScheme.h"
#include "tests/common/TestUiPackage.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <unistd.h>

namespace {

constexpr int timeoutMs = 120000;
const QString resultPrefix = QStringLiteral("bench:");
const QString readyMessage = QStringLiteral("bench-ready");

const QByteArray indexPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="qwebchannel.js"></script></head><body><script>
new QWebChannel(qt.webChannelTransport, channel => {
  const echo = channel.objects.echo;
  window.runBench = (calls, payloadBytes, burst) => {
    const payload = 'x'.repeat(payloadBytes);
    let done = 0;
    const start = performance.now();
    const next = () => {
      let answered = 0;
      for (let i = 0; i < burst; ++i)
        echo.echo(payload, () => {
          ++done;
          if (++answered < burst)
            return;
          if (done < calls)
            next();
          else
            console.log('bench:' + ((performance.now() - start) * 1000 / calls));
        });
    };
    next();
  };
  console.log('bench-ready');
});
</script></body></html>
)";

class Echo : public QObject
{
    Q_OBJECT
public slots:
    QString echo(const QString& text) { return text; }
};

// The reference: a bare page with the engine's own transport.
class ReferencePage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;
    std::function<void(const QString&)> onConsole;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override
    {
        onConsole(message);
    }
};

// Waits for the page's next message; empty when none came in time.
QString waitFor(QString& slot)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (slot.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return std::exchange(slot, QString());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}

int main(int argc, char** argv)
{
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The browser's preparation drops every option it does not know as one of the engine's.
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    BenchProgram::needDisplay(argc, argv);
    lumet::BrowserApplication::prepareProcess(argc, argv);
    QApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption callsOption(
        QStringLiteral("calls"), QStringLiteral("Calls per round."), QStringLiteral("n"), QStringLiteral("2000"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"),
        QStringLiteral("Rounds of each side; the median counts."),
        QStringLiteral("n"),
        QStringLiteral("5"));
    const QCommandLineOption payloadOption(QStringLiteral("payload-bytes"),
        QStringLiteral("Size of the text each call sends and gets back."),
        QStringLiteral("n"),
        QStringLiteral("200"));
    const QCommandLineOption burstOption(QStringLiteral("burst"),
        QStringLiteral("Calls made at once, each burst awaited before the next."),
        QStringLiteral("n"),
        QStringLiteral("1"));
    BenchProgram::parse(parser,
        QStringLiteral("The web channel's round trip through the browser host beside QtWebEngine's own transport."),
        { callsOption, roundsOption, payloadOption, burstOption },
        arguments);
    const int calls = BenchProgram::number(parser, callsOption);
    const int rounds = BenchProgram::number(parser, roundsOption);
    const int payloadBytes = BenchProgram::number(parser, payloadOption, 0);
    const int burst = BenchProgram::number(parser, burstOption);

    QTemporaryDir folder;
    BenchProgram::removeOnSignal(folder.path());
    QFile webChannelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    const QString package = folder.filePath(QStringLiteral("frontend.pak"));
    if (!folder.isValid() || !webChannelScript.open(QIODevice::ReadOnly)
        || !TestUiPackage::write(
            package, { { "index.html", indexPage }, { "qwebchannel.js", webChannelScript.readAll() } }))
        return BenchProgram::cannotMeasure(QStringLiteral("could not write the UI package"));
    const QUrl pageUrl(lumet::LumetScheme::urlPrefix() + QStringLiteral("index.html"));

    lumet::QBrowserManager* manager = lumet::QBrowserManager::Instance();
    lumet::ILumetBrowserSettings* settings = manager->GetSettings();
    settings->SetUiPackagePath(package.toStdString());
    settings->SetBrowserSubprocessPath(ZK_BROWSER_HELPER);
    settings->SetCachePath(folder.filePath(QStringLiteral("webcache")).toStdString());
    settings->SetUserDataPath(folder.filePath(QStringLiteral("usercache")).toStdString());
    manager->Initialize();

    // The project: the client's view with its channel, through the host.
    Echo echo;
    QString hostMessage;
    QWebChannel hostChannel;
    hostChannel.registerObject(QStringLiteral("echo"), &echo);
    auto* view = new lumet::QBrowserView;
    view->SetWebChannel(&hostChannel);
    QObject::connect(view, &lumet::QBrowserView::OnConsoleMessage, [&hostMessage](std::string message) {
        hostMessage = QString::fromStdString(message);
    });
    view->SetVisibleOnCreate(false);
    view->CreateBrowser(pageUrl.toString().toStdString());

    // The reference: a page of its own profile serving the same package, with the engine's transport.
    QString referenceMessage;
    QWebChannel referenceChannel;
    referenceChannel.registerObject(QStringLiteral("echo"), &echo);
    auto* profile = new QWebEngineProfile;
    profile->installUrlSchemeHandler(
        lumet::LumetScheme::name, new lumet::LumetSchemeHandler(package, QByteArray(), profile));
    auto* reference = new ReferencePage(profile);
    reference->onConsole = [&referenceMessage](const QString& message) { referenceMessage = message; };
    reference->setWebChannel(&referenceChannel);
    reference->load(pageUrl);

    auto* window = dynamic_cast<lumet::BaseHostWindow*>(view->BrowserWindow());
    const bool ready = waitFor(hostMessage) == readyMessage && waitFor(referenceMessage) == readyMessage;
    if (!ready || !window || !window->hostView() || !window->hostView()->GetBrowser())
        return BenchProgram::cannotMeasure(
            QStringLiteral("a page did not get ready within %1 s").arg(timeoutMs / 1000));
    QWebEnginePage* hostPage = window->hostView()->GetBrowser();
    const QString start = QStringLiteral("runBench(%1, %2, %3)").arg(calls).arg(payloadBytes).arg(burst);
    std::vector<double> project;
    std::vector<double> bare;
    for (int round = 0; round < rounds; ++round) {
        hostPage->runJavaScript(start);
        const QString hostResult = waitFor(hostMessage);
        reference->runJavaScript(start);
        const QString referenceResult = waitFor(referenceMessage);
        if (!hostResult.startsWith(resultPrefix) || !referenceResult.startsWith(resultPrefix))
            return BenchProgram::cannotMeasure(QStringLiteral("round %1 did not finish").arg(round + 1));
        project.push_back(hostResult.mid(resultPrefix.size()).toDouble());
        bare.push_back(referenceResult.mid(resultPrefix.size()).toDouble());
    }

    const double projectMedian = median(project);
    const double bareMedian = median(bare);
    std::printf("web-channel round trip page -> C++ -> page, %d calls of %d bytes per round in bursts of %d, median "
                "of %d rounds\n",
        calls,
        payloadBytes,
        burst,
        rounds);
    std::printf("  browser host %8.1f us   QtWebEngine built-in transport %8.1f us   ratio %.2f (goal 1.50 or less)\n",
        projectMedian,
        bareMedian,
        bareMedian > 0 ? projectMedian / bareMedian : 0.0);

    delete reference;
    delete profile;
    manager->Shutdown();
    delete view;
    return 0;
}

#include "bench_WebChannelRoundTrip.moc"
