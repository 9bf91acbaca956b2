/*
 * Checks how requests made on the navigation module leave the Api as maps on showPageRequested,
 * and which requests produce only a log message. Each test gets a fresh fixture and then builds
 * its own Api, which connects to the module during construction. A sent map holds the page name
 * and either a product name or a game id.
 */
#include "client/modules/shell/gui/navigation/Api.h"

#include "GuiFixture.h"
#include "tests/common/LogCapture.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using Gui::Navigation::Api;

// "navigationService": the navigation module's requests as the page receives them.
class tst_NavigationApi : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void frontPage_data();
    void frontPage();
    void gamePage();
    void withoutNavigationModule();

private:
    std::unique_ptr<GuiFixture> m_fixture;
};

void tst_NavigationApi::init()
{
    m_fixture = std::make_unique<GuiFixture>();
    // A failed check here keeps the test function from running, so the tests can use the fixture's
    // modules without testing for them.
    QVERIFY(m_fixture->ok);
}

void tst_NavigationApi::cleanup()
{
    m_fixture.reset();
}

void tst_NavigationApi::frontPage_data()
{
    QTest::addColumn<int>("pageType");
    QTest::addColumn<QString>("productName");
    QTest::addColumn<QVariantList>("requests");
    QTest::addColumn<QStringList>("log");
    // The page numbers are cast to PageType in the test. 1 comes out as "library" and 2 as "shop";
    // 0 and 3 have no page name, so they send nothing and log one line.
    QTest::newRow("shop") << 2 << "" << QVariantList { QVariantMap { { "page", "shop" }, { "productName", "" } } }
                          << QStringList();
    QTest::newRow("library for a product")
        << 1 << "zq" << QVariantList { QVariantMap { { "page", "library" }, { "productName", "zq" } } }
        << QStringList();
    QTest::newRow("no page") << 0 << "zq" << QVariantList()
                             << QStringList { "Could not emit front page change request: Unknown page type." };
    QTest::newRow("unknown page") << 3 << "zq" << QVariantList()
                                  << QStringList { "Could not emit front page change request: Unknown page type." };
}

void tst_NavigationApi::frontPage()
{
    QFETCH(int, pageType);
    QFETCH(QString, productName);
    QFETCH(QVariantList, requests);
    QFETCH(QStringList, log);
    Api api;
    QSignalSpy spy(&api, &Api::showPageRequested);
    // Attached after the Api is built, so the comparison below sees only what the request itself
    // logs.
    capture::LogCapture::Attachment capture;
    m_fixture->navigation->showFrontPage(Navigation::PageType(pageType), productName);
    QVariantList sent;
    // Collecting the first argument of each emission lets one comparison cover both number and
    // content; for the rows without a page it expects an empty list.
    for (const QList<QVariant>& arguments : qAsConst(spy))
        sent << arguments.at(0);
    QCOMPARE(sent, requests);
    QCOMPARE(capture.messages(), log);
}

void tst_NavigationApi::gamePage()
{
    Game* game = m_fixture->createGame();
    QVERIFY(game);
    Api api;
    QSignalSpy spy(&api, &Api::showPageRequested);
    m_fixture->navigation->showGamePage(game, Navigation::Library);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toMap(), QVariantMap({ { "page", "library" }, { "gameId", GuiFixture::gameId } }));
    // A context with a game ignores its product name; one without page sends nothing.
    api.emitPageRequest({ game, Navigation::Shop, QStringLiteral("zq") });
    // The spy still holds the module's request from above, so this one is at index 1, and the
    // request without a page must leave the count at 2.
    QCOMPARE(spy.at(1).at(0).toMap(), QVariantMap({ { "page", "shop" }, { "gameId", GuiFixture::gameId } }));
    api.emitPageRequest({ game, Navigation::None, QString() });
    QCOMPARE(spy.count(), 2);
}

void tst_NavigationApi::withoutNavigationModule()
{
    // The module has to be gone before the Api is built, because the constructor makes the
    // connection. Clearing the pointer keeps the fixture from holding a dangling address.
    delete m_fixture->navigation;
    m_fixture->navigation = nullptr;
    capture::LogCapture::Attachment capture;
    Api api;
    QCOMPARE(capture.messages().size(), 1);
    QVERIFY(capture.messages().first().startsWith("NavigationApi could not connect to NavigationModule: "));
}

QTEST_GUILESS_MAIN(tst_NavigationApi)
#include "tst_NavigationApi.moc"
