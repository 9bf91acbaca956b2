// The web channel's round trip, page -> client -> page, through the browser host (a QBrowserView, its host
// window, the page's bridge on the console and the script that answers in the page) against QtWebEngine's
// built-in transport driven directly (QWebEnginePage::setWebChannel), in the same process and run. Both pages are
// the same page of the same UI package and call the same object: a method that returns its argument, awaited
// before the next call. Rounds alternate so that a busy machine slows both alike. Prints figures; always exits 0.
//
//   bench_WebChannelRoundTrip [calls per round] [rounds] [payload bytes]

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
  window.runBench = (calls, payloadBytes) => {
    const payload = 'x'.repeat(payloadBytes);
    let done = 0;
    const start = performance.now();
    const next = () => echo.echo(payload, () => {
      if (++done < calls)
        next();
      else
        console.log('bench:' + ((performance.now() - start) * 1000 / calls));
    });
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
    lumet::BrowserApplication::prepareProcess(argc, argv);
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int calls = arguments.value(1, QStringLiteral("2000")).toInt();
    const int rounds = arguments.value(2, QStringLiteral("5")).toInt();
    const int payloadBytes = arguments.value(3, QStringLiteral("200")).toInt();

    QTemporaryDir folder;
    QFile webChannelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    const QString package = folder.filePath(QStringLiteral("frontend.pak"));
    if (!folder.isValid() || !webChannelScript.open(QIODevice::ReadOnly)
        || !TestUiPackage::write(
            package, { { "index.html", indexPage }, { "qwebchannel.js", webChannelScript.readAll() } })) {
        std::printf("could not write the UI package\n");
        return 0;
    }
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
    if (!ready || !window || !window->hostView() || !window->hostView()->GetBrowser()) {
        std::printf("a page did not get ready\n");
        return 0;
    }
    QWebEnginePage* hostPage = window->hostView()->GetBrowser();
    const QString start = QStringLiteral("runBench(%1, %2)").arg(calls).arg(payloadBytes);
    std::vector<double> project;
    std::vector<double> bare;
    for (int round = 0; round < rounds; ++round) {
        hostPage->runJavaScript(start);
        const QString hostResult = waitFor(hostMessage);
        reference->runJavaScript(start);
        const QString referenceResult = waitFor(referenceMessage);
        if (!hostResult.startsWith(resultPrefix) || !referenceResult.startsWith(resultPrefix)) {
            std::printf("round %d did not finish\n", round + 1);
            return 0;
        }
        project.push_back(hostResult.mid(resultPrefix.size()).toDouble());
        bare.push_back(referenceResult.mid(resultPrefix.size()).toDouble());
    }

    const double projectMedian = median(project);
    const double bareMedian = median(bare);
    std::printf("web-channel round trip page -> C++ -> page, %d calls of %d bytes per round, median of %d rounds\n",
        calls,
        payloadBytes,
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
