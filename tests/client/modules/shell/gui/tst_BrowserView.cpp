/*
 * Drives a BrowserView through the calls that the page and the application make, and reads the
 * outcome from signal spies on its game and navigation objects. init() builds the fixture first,
 * then the command line, the view and the spies, as each step uses what the one before it made;
 * cleanup() goes back in reverse. A list or page request may arrive only after the event loop has
 * run, so the tests wait before they count. The last test looks at the web channel's meta-objects
 * to bound what a page can call or set.
 */
#include "client/modules/shell/gui/BrowserView.h"

#include "GuiFixture.h"
#include "client/modules/shell/gui/game/GameApi.h"
#include "client/modules/shell/gui/navigation/Api.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebChannel>

#include <memory>

// A command line that holds "hidden-start" when the test says so.
class HiddenStartCommandLine : public CommandLineModule
{
    Q_OBJECT
public:
    using CommandLineModule::CommandLineModule;
    using CommandLineModule::hasParameter;
    // The flag can only add the parameter: while it is false, the base class still answers for
    // HiddenStart, as it does for the other parameters.
    bool hasParameter(CommandLineParameter::Parameter parameter) override
    {
        return (parameter == CommandLineParameter::HiddenStart && hiddenStart)
            || CommandLineModule::hasParameter(parameter);
    }
    // Read again at each query, so a test can set it after init() has built the view.
    bool hiddenStart = false;
};

// The main window's side of the page ("__app") on the real game manager: when the page gets its initial state,
// the game context, the logout check, showing and closing, and what the channel carries.
class tst_BrowserView : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void initialStateOnceReadyAndLoggedIn_data();
    void initialStateOnceReadyAndLoggedIn();
    void readyTwiceSendsTwice();
    void gameContext();
    void frontPageContext_data();
    void frontPageContext();
    void logout_data();
    void logout();
    void show_data();
    void show();
    void closeIsAskedFor();
    void channelCarriesOnlyPageObjects();

private:
    std::unique_ptr<GuiFixture> m_fixture;
    // The same object as the fixture's commandLine, kept under its derived type so that show() can
    // reach hiddenStart. It is not deleted through this pointer.
    HiddenStartCommandLine* m_commandLine = nullptr;
    std::unique_ptr<BrowserView> m_view;
    std::unique_ptr<QSignalSpy> m_games;
    std::unique_ptr<QSignalSpy> m_pages;
};

void tst_BrowserView::init()
{
    m_fixture = std::make_unique<GuiFixture>();
    QVERIFY(m_fixture->ok);
    // The old module goes before its replacement is made, so the two never exist side by side. The
    // fixture's pointer dangles until it is assigned below.
    delete m_fixture->commandLine;
    m_commandLine = new HiddenStartCommandLine(ModuleRegistry::instance().data());
    m_fixture->commandLine = m_commandLine;
    m_view = std::make_unique<BrowserView>();
    m_games = std::make_unique<QSignalSpy>(m_view->gameApi(), &Gui::Game::GameApi::gameInformationChanged);
    m_pages = std::make_unique<QSignalSpy>(m_view->navigationApi(), &Gui::Navigation::Api::showPageRequested);
}

// Spies go before the view they watch, and the view before the fixture, so that the modules still
// exist while the view is destroyed.
void tst_BrowserView::cleanup()
{
    m_pages.reset();
    m_games.reset();
    m_view.reset();
    m_fixture.reset();
}

void tst_BrowserView::initialStateOnceReadyAndLoggedIn_data()
{
    QTest::addColumn<bool>("readyFirst");
    QTest::newRow("ready, then logged in") << true;
    QTest::newRow("logged in, then ready") << false;
}

// Both halves are needed, in either order: the first call alone must send nothing, the second
// releases one game list and one page request.
void tst_BrowserView::initialStateOnceReadyAndLoggedIn()
{
    QFETCH(bool, readyFirst);
    m_view->setGameContext({ nullptr, Navigation::Library, QString() });
    if (readyFirst)
        m_view->uiReady();
    else
        m_view->loggedIn();
    // One pass of the event loop, so that a message sent too early has the chance to arrive.
    // Without it the zero counts would prove little.
    QTest::qWait(0);
    QCOMPARE(m_games->count(), 0);
    QCOMPARE(m_pages->count(), 0);
    if (readyFirst)
        m_view->loggedIn();
    else
        m_view->uiReady();
    // The session was never set directly here: the view's loggedIn() has to do it.
    QVERIFY(m_fixture->userSession->isLoggedIn());
    QTRY_COMPARE(m_games->count(), 1);
    QCOMPARE(m_pages->count(), 1);
    QCOMPARE(m_pages->at(0).at(0).toMap(), QVariantMap({ { "page", "library" }, { "productName", QString() } }));
    // Logging in again while logged in sends nothing.
    m_view->loggedIn();
    QTest::qWait(0);
    QCOMPARE(m_games->count(), 1);
    QCOMPARE(m_pages->count(), 1);
}

void tst_BrowserView::readyTwiceSendsTwice()
{
    m_fixture->userSession->setLoggedIn(true);
    m_view->setGameContext({ nullptr, Navigation::Shop, QStringLiteral("zq") });
    m_view->uiReady();
    m_view->uiReady();
    QTRY_COMPARE(m_games->count(), 2);
    QCOMPARE(m_pages->count(), 2);
}

void tst_BrowserView::gameContext()
{
    Game* game = m_fixture->createGame();
    QVERIFY(game);
    QSignalSpy changed(m_view.get(), &BrowserView::clientContextChanged);
    QSignalSpy updated(m_view.get(), &BrowserView::gameContextUpdated);
    // With a game in the context the product name is dropped: the page request below carries
    // "gameId" and has no "productName" key.
    m_view->setGameContext({ game, Navigation::Library, QStringLiteral("ignored") });
    QCOMPARE(changed.count(), 1);
    QCOMPARE(updated.count(), 1);
    QCOMPARE(m_view->clientContext(), game->toVariantMap());
    QCOMPARE(m_view->property("clientContext").toMap(), game->toVariantMap());
    QCOMPARE(updated.at(0).at(0).toMap(), game->toVariantMap());

    m_fixture->userSession->setLoggedIn(true);
    m_view->uiReady();
    QTRY_COMPARE(m_pages->count(), 1);
    QCOMPARE(m_pages->at(0).at(0).toMap(), QVariantMap({ { "page", "library" }, { "gameId", GuiFixture::gameId } }));

    // A context without game leaves the client context as it was.
    m_view->setGameContext({ nullptr, Navigation::Shop, QString() });
    // Still 1 from the first context, so the page is not told of a change.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_view->clientContext(), game->toVariantMap());
}

void tst_BrowserView::frontPageContext_data()
{
    QTest::addColumn<int>("pageType");
    QTest::addColumn<QString>("productName");
    QTest::addColumn<QVariantList>("requests");
    QTest::newRow("shop for a product") << int(Navigation::Shop) << "zq"
                                        << QVariantList { QVariantMap { { "page", "shop" }, { "productName", "zq" } } };
    QTest::newRow("shop") << int(Navigation::Shop) << ""
                          << QVariantList { QVariantMap { { "page", "shop" }, { "productName", "" } } };
    // Without a page type nothing is requested, even though a product is named.
    QTest::newRow("no page") << int(Navigation::None) << "zq" << QVariantList();
}

void tst_BrowserView::frontPageContext()
{
    QFETCH(int, pageType);
    QFETCH(QString, productName);
    QFETCH(QVariantList, requests);
    m_fixture->userSession->setLoggedIn(true);
    m_view->setGameContext({ nullptr, Navigation::PageType(pageType), productName });
    m_view->uiReady();
    // Waits for the game list because the "no page" row has no page request to wait for; by then a
    // request would have been recorded too.
    QTRY_COMPARE(m_games->count(), 1);
    QVariantList sent;
    for (const QList<QVariant>& arguments : qAsConst(*m_pages))
        sent << arguments.at(0);
    QCOMPARE(sent, requests);
}

void tst_BrowserView::logout_data()
{
    using Modules::Utils::LogoutChecker;
    QTest::addColumn<bool>("gameRuns");
    QTest::addColumn<bool>("installing");
    QTest::addColumn<bool>("uninstalling");
    QTest::addColumn<int>("result");
    QTest::newRow("nothing going on") << false << false << false << int(LogoutChecker::Success);
    QTest::newRow("installing") << false << true << false << int(LogoutChecker::Installing);
    QTest::newRow("uninstalling") << false << false << true << int(LogoutChecker::Uninstalling);
    // A running game and an installation at once: the running game decides the answer.
    QTest::newRow("a game runs") << true << true << false << int(LogoutChecker::GameRunning);
}

void tst_BrowserView::logout()
{
    QFETCH(bool, gameRuns);
    QFETCH(bool, installing);
    QFETCH(bool, uninstalling);
    QFETCH(int, result);
    m_fixture->userSession->setLoggedIn(true);
    if (gameRuns)
        m_fixture->runningGames->running.insert(GuiFixture::gameId);
    m_fixture->patching->installing = installing;
    m_fixture->patching->uninstalling = uninstalling;
    // As the page calls it: by name, with the result in a QVariant.
    Modules::Utils::LogoutChecker::LogoutResult answer {};
    // Yields false if the method cannot be found by name or its return type does not match the one
    // named here, so this also checks how the slot is declared.
    QVERIFY(QMetaObject::invokeMethod(
        m_view.get(), "logout", Q_RETURN_ARG(Modules::Utils::LogoutChecker::LogoutResult, answer)));
    QCOMPARE(int(answer), result);
    // Only Success ends the session; a refused logout leaves the user logged in.
    QCOMPARE(m_fixture->userSession->isLoggedIn(), result != Modules::Utils::LogoutChecker::Success);
}

void tst_BrowserView::show_data()
{
    QTest::addColumn<bool>("hiddenStart");
    QTest::addColumn<QList<bool>>("shownAfterEachShow");
    QTest::newRow("plain start") << false << QList<bool> { true, true };
    // One entry for each call of Show. A hidden start swallows just the first, so the signal count
    // runs 0, 1, 2, against 1, 2 for a plain start.
    QTest::newRow("hidden start") << true << QList<bool> { false, true, true };
}

void tst_BrowserView::show()
{
    QFETCH(bool, hiddenStart);
    QFETCH(QList<bool>, shownAfterEachShow);
    // The view already exists, so this works only if it asks for the parameter when shown and not
    // in its constructor.
    m_commandLine->hiddenStart = hiddenStart;
    QSignalSpy shown(m_view.get(), &BrowserView::shown);
    int expected = 0;
    for (bool shows : shownAfterEachShow) {
        QVERIFY(QMetaObject::invokeMethod(m_view.get(), "Show"));
        expected += shows ? 1 : 0;
        QCOMPARE(shown.count(), expected);
    }
}

void tst_BrowserView::closeIsAskedFor()
{
    QSignalSpy close(m_view.get(), &BrowserView::closeRequested);
    QVERIFY(m_view->RequestClose());
    QCOMPARE(close.count(), 1);
}

void tst_BrowserView::channelCarriesOnlyPageObjects()
{
    const QHash<QString, QObject*> objects = m_view->webChannel()->registeredObjects();
    QStringList names = objects.keys();
    // A QHash has no defined order. Sorted, "__app" leads because the underscore comes before the
    // lowercase letters.
    names.sort();
    // The fixture has no launcher service, version, locale or telemetry module: their objects are left out.
    QCOMPARE(names,
        QStringList({ "__app",
            "gameLaunchService",
            "gameService",
            "messageService",
            "navigationService",
            "patchingService",
            "settingsService",
            "switchFileService",
            "userSessionService" }));
    // QWebChannel offers the invokable methods of a registered object to the page, so one of these
    // names in a meta-object would put that call within its reach.
    const QStringList outOfReach { "startProcess",
        "startElevatedProcess",
        "grantFullAccessPermissions",
        "writeRegistryKey",
        "setValue",
        "removeGroup",
        "setLoggedIn",
        "initialize",
        "setupConnections" };
    for (QObject* object : objects) {
        QVERIFY2(!qobject_cast<Module*>(object), object->metaObject()->className());
        const QMetaObject* meta = object->metaObject();
        // Counts from 0 and not from methodOffset(), so methods inherited from base classes are
        // checked as well.
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QString name = QString::fromLatin1(meta->method(i).name());
            QVERIFY2(!outOfReach.contains(name), qPrintable(name));
        }
    }
    // What the page may set: its own options, not the machine's records.
    const QMetaObject* settings = objects.value("settingsService")->metaObject();
    // Fails for a missing property too, since an unknown name gives an invalid property, which is
    // not writable.
    QVERIFY(settings->property(settings->indexOfProperty("favoriteGames")).isWritable());
    QVERIFY(!settings->property(settings->indexOfProperty("migrationHasBeenCompletedAtLeastOnce")).isWritable());
}

QTEST_GUILESS_MAIN(tst_BrowserView)
#include "tst_BrowserView.moc"
