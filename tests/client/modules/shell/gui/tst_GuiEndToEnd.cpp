#include "client/modules/shell/gui/BrowserView.h"
#include "client/modules/shell/gui/GuiModule.h"

#include "GuiFixture.h"
#include "client/modules/foundation/localization/LocaleModule.h"
#include "lumet/browser/BrowserApplication.h"
#include "lumet/browser/QBrowserManager.h"
#include "tests/common/TestUiPackage.h"
#include "tools/devplatform/SampleGame.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

#include <unistd.h>

namespace {

constexpr int engineTimeoutMs = 60000;
const QString reportPrefix = QStringLiteral("report:");

// The page reports what it receives on its console, one "report:<name>:<JSON>" line each.
const QByteArray indexPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="qwebchannel.js"></script></head><body><script>
const report = (name, value) => console.log('report:' + name + ':' + JSON.stringify(value));
new QWebChannel(qt.webChannelTransport, channel => {
  const objects = channel.objects;
  report('objects', Object.keys(objects).sort());
  objects.gameService.gameInformationChanged.connect(update => report('games', update));
  objects.navigationService.showPageRequested.connect(request => report('page', request));
  objects.__app.loggedIn();
  objects.__app.uiReady();
  objects.__app.Show();
});
</script></body></html>
)";

}

// The client's GUI module with the real browser engine, page objects and game manager: a UI package that says it
// is ready gets the development platform's sample game and the page the command line asked for.
class tst_GuiEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void pageGetsGamesAndItsPage();

private:
    std::unique_ptr<GuiFixture> m_fixture;
    Modules::Locale::LocaleModule* m_locale = nullptr;
    std::unique_ptr<GuiModule> m_gui;
    QMap<QString, QList<QJsonValue>> m_reports;
    QString m_package;
    QString m_helper;
};

void tst_GuiEndToEnd::initTestCase()
{
    // The module serves the package beside the program and starts the engine's helper from there, as the client.
    const QDir application(QCoreApplication::applicationDirPath());
    m_package = application.filePath(QStringLiteral("resources/frontend.pak"));
    QVERIFY(QDir().mkpath(QFileInfo(m_package).absolutePath()));
    QFile webChannelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QVERIFY(webChannelScript.open(QIODevice::ReadOnly));
    QVERIFY(TestUiPackage::write(
        m_package, { { "index.html", indexPage }, { "qwebchannel.js", webChannelScript.readAll() } }));
    m_helper = application.filePath(QStringLiteral("LumetWebHelper"));
    QFile::remove(m_helper);
    QVERIFY(QFile::copy(QStringLiteral(ZK_BROWSER_HELPER), m_helper));

    m_fixture = std::make_unique<GuiFixture>();
    QVERIFY(m_fixture->ok);
    m_locale = new Modules::Locale::LocaleModule(ModuleRegistry::instance().data());
    const SampleGame sample;
    m_fixture->server.setContent(
        TestPlatformServer::Resource::ProductData, { SampleGame::platformGameId }, sample.productData());
    m_fixture->server.setContent(TestPlatformServer::Resource::GameConfig,
        { SampleGame::internalName, SampleGame::branch },
        sample.configuration());
    Game* game = m_fixture->createGame(SampleGame::platformGameId);
    QVERIFY(game);
    m_fixture->setInstalledGames({ game });
}

void tst_GuiEndToEnd::cleanupTestCase()
{
    // The host's windows report to their views until they are gone: the windows go first, as in the client.
    lumet::QBrowserManager::Instance()->CloseAllWindows(true);
    lumet::QBrowserManager::Instance()->Shutdown();
    m_gui.reset();
    delete m_locale;
    m_fixture.reset();
    QFile::remove(m_package);
    QFile::remove(m_helper);
}

void tst_GuiEndToEnd::pageGetsGamesAndItsPage()
{
    m_gui = std::make_unique<GuiModule>();
    m_gui->initialize();
    BrowserView* view = m_gui->browserView();
    QVERIFY(view);
    QVERIFY(view->BrowserWindow());
    connect(view, &lumet::QBrowserView::OnConsoleMessage, this, [this](std::string message, int, int, std::string) {
        const QString text = QString::fromStdString(message);
        if (!text.startsWith(reportPrefix))
            return;
        const int nameEnd = text.indexOf(QLatin1Char(':'), reportPrefix.size());
        const QJsonDocument value = QJsonDocument::fromJson("[" + text.mid(nameEnd + 1).toUtf8() + "]");
        m_reports[text.mid(reportPrefix.size(), nameEnd - reportPrefix.size())] << value.array().at(0);
    });
    QSignalSpy loaded(m_gui.get(), &IGuiModule::gameLoginDialogShown);

    m_gui->setGameContext({ nullptr, Navigation::Library, QString() });
    m_gui->showFrontend();
    QVERIFY(m_gui->isFrontendAvailable());

    QTRY_VERIFY_WITH_TIMEOUT(m_reports.contains("games") && m_reports.contains("page"), engineTimeoutMs);
    const QJsonArray update = m_reports.value("games").first().toArray();
    QCOMPARE(update.size(), 1);
    const QJsonObject sampleGame = update.first().toObject();
    QCOMPARE(sampleGame.value("gameId").toString(), SampleGame::platformGameId);
    QVERIFY(sampleGame.contains("actions"));
    const QJsonObject libraryPage { { "page", "library" }, { "productName", "" } };
    QCOMPARE(m_reports.value("page"), QList<QJsonValue> { libraryPage });
    const QStringList objects = m_reports.value("objects").first().toVariant().toStringList();
    for (const char* name : { "__app",
             "gameService",
             "gameLaunchService",
             "messageService",
             "navigationService",
             "patchingService",
             "settingsService",
             "userSessionService" })
        QVERIFY2(objects.contains(QLatin1String(name)), name);
    QVERIFY(view->isShown());
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1, engineTimeoutMs);
}

int main(int argc, char** argv)
{
    // The engine refuses to run its sandbox as root; only this test process (and the engine's children) go without.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The engine gets the arguments the client would give it; the test's own go to the test runner.
    int engineArgc = argc;
    std::vector<char*> engineArgv(argv, argv + argc + 1);
    lumet::BrowserApplication::prepareProcess(engineArgc, engineArgv.data());
    QApplication application(engineArgc, engineArgv.data());
    tst_GuiEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_GuiEndToEnd.moc"
