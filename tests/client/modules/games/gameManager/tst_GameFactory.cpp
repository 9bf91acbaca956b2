/*
 * Drives the creation of games through the game manager and checks what the returned promises
 * settle with, which Game objects exist afterwards and how many requests reached the loopback
 * server. A test publishes a game on the fixture's server, asks for it by platform game id and
 * region, and lets the event loop run until the watched promise has settled. The fixture is built
 * anew for each test row, and the uninstall entries in the registry are removed before it. What a
 * game is to find, such as a registry entry or a failing answer, has to be in place before it is
 * asked for.
 */
#include "client/modules/games/gameManager/GameFactory.h"

#include "GameManagerFixture.h"
#include "shared/constants/Constants.h"
#include "shared/exceptions/Dependency.h"
#include "shared/exceptions/Parameter.h"
#include "shared/logging/Logging.h"
#include "shared/platform/RegistryStore.h"
#include "shared/platform/StatePaths.h"
#include "shared/utils/FileUtils.h"
#include "tests/common/LogCapture.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <log4cxx/logger.h>

#include <memory>

using QtPromise::Promise;
using Resource = TestPlatformServer::Resource;

using Break = std::function<void(GameManagerFixture&)>;
// Lets a Break travel through a QTest data column: addColumn and QFETCH work on registered
// metatypes, and std::function is not one by itself.
Q_DECLARE_METATYPE(Break)

namespace {

const QString firstGameId = QStringLiteral("7d3e1f2a-9b8c-4d5e-8f6a-1b2c3d4e5f60");

// The games' uninstall entries, where an installation records its folder.
QString uninstallEntries()
{
    // The last character of the constant is dropped to name the parent key itself. Code that wants
    // the entry of one game adds the backslash again, followed by the id in braces.
    QString key = Constants::uninstallRegistryPathLocalMachine;
    key.chop(1);
    return key;
}

// "Type: message" of an exception that travelled as a rejection; empty for a rejection without one.
QString describe(const QVariant& reason)
{
    // The unique_ptr owns the exception made from the variant. A null result means that the
    // rejection carried no exception, and it gives an empty text instead of a dereferenced null
    // pointer.
    const std::unique_ptr<Exception> error(Exception::fromVariant(reason));
    return error ? error->typeName() + QStringLiteral(": ") + error->message() : QString();
}

}

// The factory behind the game manager against a loopback platform server, through the real platform module: one
// creation per game id and region, the region-less game that serves the regions of an uncoupled game, and the
// ways a creation fails and is tried again.
class tst_GameFactory : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void sharesOneCreationPerPair();
    void installationFolderFromTheUninstallEntry_data();
    void installationFolderFromTheUninstallEntry();
    void regions_data();
    void regions();
    void coupledGameWithoutRegionServesNoRegion();
    void invalidPlatformGameId_data();
    void invalidPlatformGameId();
    void refusedRegion_data();
    void refusedRegion();
    void gameDestroyedWhileLoading_data();
    void gameDestroyedWhileLoading();
    void failedStateDetectionRejects();
    void failedCreationIsTriedAgain_data();
    void failedCreationIsTriedAgain();
    void branchChangeStoresAndReloadsConfiguration();

private:
    std::unique_ptr<GameManagerFixture> m_fixture;
};

void tst_GameFactory::init()
{
    // An entry left by an earlier row would give the next game an installation folder, so the key
    // goes before the fixture is built.
    RegistryStore().deleteKey(uninstallEntries());
    m_fixture = std::make_unique<GameManagerFixture>();
    // A failed check in init() makes QTest skip the test function, so the tests need not look at
    // the fixture's state themselves.
    QVERIFY(m_fixture->ok);
}

void tst_GameFactory::cleanup()
{
    // Runs after each data row too, so neither games nor request counts carry over to the next
    // one.
    m_fixture.reset();
}

void tst_GameFactory::sharesOneCreationPerPair()
{
    GameManagerFixture& f = *m_fixture;
    f.publishGame(firstGameId);
    QList<const IGame*> created;
    // Connected before the first request, so that no announcement is missed. The list also shows a
    // game that is announced twice.
    connect(f.manager, &IGameManagerModule::gameCreated, this, [&created](const IGame* game) { created << game; });

    const Promise::Ptr first = f.manager->getOrCreateGame(firstGameId, QString());
    const Promise::Ptr second = f.manager->getOrCreateGame(firstGameId, QString());
    // Compares the addresses: the second call has to return the very same promise, not one that
    // merely resolves to the same game.
    QCOMPARE(second.data(), first.data());
    // The pair already counts as existing here, before the test has let the event loop run to
    // finish the creation.
    QVERIFY(f.manager->doesGameObjectExist(firstGameId, QString()));

    const auto outcome = watch(first);
    QTRY_VERIFY(outcome->settled);
    QVERIFY2(outcome->resolved, qPrintable(describe(outcome->value)));
    Game* game = outcome->resolvedAs<Game*>();
    QVERIFY(game);
    QCOMPARE(game->platformGameId(), firstGameId);
    QCOMPARE(game->stateIdString(), QStringLiteral("ENABLED"));
    QCOMPARE(f.manager->games(), QSet<const IGame*>({ game }));
    QCOMPARE(created, QList<const IGame*>({ game }));

    // A finished creation keeps its promise, so a later request gets the same one and the request
    // counts below stay as they were.
    QCOMPARE(f.manager->getOrCreateGame(firstGameId, QString()).data(), first.data());
    // The check that the product exists, its data and its configuration: once each.
    QCOMPARE(f.productRequests(firstGameId), 2);
    QCOMPARE(f.configRequests(firstGameId), 1);
}

void tst_GameFactory::installationFolderFromTheUninstallEntry_data()
{
    // The stored "InstallLocation" (no uninstall entry when null), and the folder the game gets; "%games" stands
    // for the machine's game folder.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("folder");
    // The null text means that no entry is written at all. The empty literal two rows on is not
    // null, so there an entry with an empty folder is written.
    QTest::newRow("never installed") << QString() << QString();
    QTest::newRow("installed") << "%games/Zq"
                               << "%games/Zq";
    QTest::newRow("an entry without a folder") << "" << QString();
    // A relative path is not taken over: the game ends up with no folder, just as if it had never
    // been installed.
    QTest::newRow("a relative folder") << "Games/Zq" << QString();
}

void tst_GameFactory::installationFolderFromTheUninstallEntry()
{
    QFETCH(QString, stored);
    QFETCH(QString, folder);
    // The launcher service makes the machine's game folder; here nobody else does.
    QVERIFY(QDir().mkpath(StatePaths::machineGameFolder()));
    // Both the stored and the expected path are built from the resolved form, so that the
    // comparison does not depend on how the game folder is spelled.
    const QString games = FileUtils::resolvedPath(StatePaths::machineGameFolder());
    stored.replace(QStringLiteral("%games"), games);
    folder.replace(QStringLiteral("%games"), games);
    GameManagerFixture& f = *m_fixture;
    f.publishGame(firstGameId);
    if (!stored.isNull()) {
        // The entry of a game is its platform game id in braces below the uninstall key, here
        // without a region because the game is uncoupled.
        const QString entry = uninstallEntries() + QStringLiteral("\\{%1}").arg(firstGameId);
        QCOMPARE(RegistryStore().setValue(entry, QStringLiteral("InstallLocation"), stored), RegistryStore::Success);
    }

    const auto outcome = watch(f.manager->getOrCreateGame(firstGameId, QString()));
    QTRY_VERIFY(outcome->settled);
    QVERIFY2(outcome->resolved, qPrintable(describe(outcome->value)));
    // A QDir made from an empty text has the path ".", so "no folder" must be compared with that
    // and not with an empty text.
    QCOMPARE(outcome->resolvedAs<Game*>()->installationDirectory().path(),
        folder.isEmpty() ? QDir(QString()).path() : folder);
    QCOMPARE(f.manager->games(), QSet<const IGame*>({ outcome->resolvedAs<Game*>() }));
}

void tst_GameFactory::regions_data()
{
    QTest::addColumn<bool>("coupled");
    QTest::addColumn<QString>("firstRegion");
    QTest::addColumn<QString>("secondRegion");
    // Whether the second request comes while the first creation is still under way.
    QTest::addColumn<bool>("together");
    // Whether both requests have to end at one Game object.
    QTest::addColumn<bool>("sameGame");

    // The game without region comes first and also answers for "eu", whether "eu" is asked for
    // later or, as in the next row, during the creation.
    QTest::newRow("uncoupled, without region, then a region") << false << QString() << "eu" << false << true;
    QTest::newRow("uncoupled, without region and a region together") << false << QString() << "eu" << true << true;
    // The order matters: a game made for "eu" does not answer for a request without region, so
    // this ends with two games.
    QTest::newRow("uncoupled, a region, then without region") << false << "eu" << QString() << false << false;
    QTest::newRow("uncoupled, two regions") << false << "eu"
                                            << "us" << false << false;
    QTest::newRow("coupled, two regions") << true << "en-gb"
                                          << "de-de" << false << false;
    QTest::newRow("coupled, two regions together") << true << "en-gb"
                                                   << "de-de" << true << false;
}

void tst_GameFactory::regions()
{
    QFETCH(bool, coupled);
    QFETCH(QString, firstRegion);
    QFETCH(QString, secondRegion);
    QFETCH(bool, together);
    QFETCH(bool, sameGame);
    GameManagerFixture& f = *m_fixture;
    f.publishGame(firstGameId, coupled);

    const auto first = watch(f.manager->getOrCreateGame(firstGameId, firstRegion));
    if (!together)
        QTRY_VERIFY(first->settled);
    // In the "together" rows nothing has let the event loop run since the first call, so this
    // request meets a creation that is still under way.
    const auto second = watch(f.manager->getOrCreateGame(firstGameId, secondRegion));
    QTRY_VERIFY(first->settled && second->settled);
    QVERIFY2(first->resolved, qPrintable(describe(first->value)));
    QVERIFY2(second->resolved, qPrintable(describe(second->value)));

    QCOMPARE(first->resolvedAs<Game*>() == second->resolvedAs<Game*>(), sameGame);
    // The fixture's list also holds games that are still loading, as gameDestroyedWhileLoading()
    // uses it, so a superfluous object would show here even if the manager did not list it.
    QCOMPARE(f.games().size(), sameGame ? 1 : 2);
    QCOMPARE(f.manager->games().size(), sameGame ? 1 : 2);
    // A creation asks for the product twice, once to see that it exists and once for its data. Two
    // games therefore make 4 requests and a shared game 2.
    QCOMPARE(f.productRequests(firstGameId), sameGame ? 2 : 4);
}

void tst_GameFactory::coupledGameWithoutRegionServesNoRegion()
{
    // A coupled game is a game of one region; without one its creation fails, and a region asked for meanwhile
    // gets a game of its own instead of that failure.
    GameManagerFixture& f = *m_fixture;
    f.publishGame(firstGameId, true);

    const auto regionless = watch(f.manager->getOrCreateGame(firstGameId, QString()));
    // Asked for while the request without region is still open, which is the moment at which it
    // could be tied to the failure of that one.
    const auto regional = watch(f.manager->getOrCreateGame(firstGameId, QStringLiteral("en_gb")));
    QTRY_VERIFY(regionless->settled && regional->settled);
    QVERIFY(!regionless->resolved);
    QVERIFY2(regional->resolved, qPrintable(describe(regional->value)));
    // The region asked for as "en_gb" comes out as "en-GB", both alone and as the part after the
    // point in the id string.
    QCOMPARE(regional->resolvedAs<Game*>()->region(), QStringLiteral("en-GB"));
    QCOMPARE(regional->resolvedAs<Game*>()->idString(), firstGameId + QStringLiteral(".en-GB"));
    // The failed creation is forgotten, while the regional game is found under the spelling in
    // which it was asked for.
    QVERIFY(!f.manager->doesGameObjectExist(firstGameId, QString()));
    QVERIFY(f.manager->doesGameObjectExist(firstGameId, QStringLiteral("en_gb")));
}

void tst_GameFactory::invalidPlatformGameId_data()
{
    QTest::addColumn<QString>("platformUuid");
    QTest::newRow("no UUID") << "not-a-uuid";
    // Braces and surrounding blanks are refused and not stripped, although the id inside is well
    // formed.
    QTest::newRow("in braces") << "{" + firstGameId + "}";
    QTest::newRow("with blanks") << " " + firstGameId + " ";
    QTest::newRow("empty") << QString();
}

void tst_GameFactory::invalidPlatformGameId()
{
    QFETCH(QString, platformUuid);
    GameManagerFixture& f = *m_fixture;

    // The second round shows that the rejected promise leaves nothing behind: the same id is
    // refused again with the same details.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Promise::Ptr promise = f.manager->getOrCreateGame(platformUuid, QStringLiteral("eu"));
        // Checked without waiting, because the id is judged before any asynchronous work starts
        // and the promise comes back already rejected.
        QVERIFY(promise->isRejected());
        const std::unique_ptr<Exception> error(Exception::fromVariant(promise->data()));
        // The cast gives null both for another exception type and for a missing exception, so the
        // next check covers both.
        const auto* invalid = dynamic_cast<const Exceptions::Parameter::Invalid*>(error.get());
        QVERIFY(invalid);
        QCOMPARE(invalid->message(), QStringLiteral("Received invalid platformUuid to create game."));
        QCOMPARE(invalid->parameter(), QStringLiteral("platformUuid"));
        QCOMPARE(invalid->value(), platformUuid);
        QVERIFY(!f.manager->doesGameObjectExist(platformUuid, QStringLiteral("eu")));
    }
    QVERIFY(f.server.http().requests().isEmpty());
}

void tst_GameFactory::refusedRegion_data()
{
    QTest::addColumn<bool>("coupled");
    QTest::addColumn<QString>("region");
    QTest::newRow("uncoupled, region not in the product") << false << "asia";
    // The same text is accepted for a coupled game in coupledGameWithoutRegionServesNoRegion().
    // Whether a region fits depends on the product, not on its form alone.
    QTest::newRow("uncoupled, a locale") << false << "en_gb";
    QTest::newRow("coupled, locale not supported") << true << "fr-fr";
}

void tst_GameFactory::refusedRegion()
{
    QFETCH(bool, coupled);
    QFETCH(QString, region);
    GameManagerFixture& f = *m_fixture;
    f.publishGame(firstGameId, coupled);
    // Attached before the creation starts and kept to the end of the function, so the refusal
    // cannot slip by unrecorded.
    const LogCapture::Attachment capture(log4cxx::Level::getTrace());

    const auto outcome = watch(f.manager->getOrCreateGame(firstGameId, region));
    QTRY_VERIFY(outcome->settled);
    QVERIFY(!outcome->resolved);
    // This rejection carries no exception. The cause is found in the log alone, which is why the
    // log line is checked below.
    QVERIFY(!outcome->value.isValid());
    // Waits, because the refused Game object may go later than the promise settles.
    QTRY_VERIFY(f.games().isEmpty());
    QVERIFY(f.manager->games().isEmpty());
    const QStringList refusals = capture.linesWithLevel().filter(QStringLiteral("ERROR Failed creating game "));
    QCOMPARE(refusals.size(), 1);
    QVERIFY2(refusals.first().endsWith(QStringLiteral(" - invalid region ") + region, Qt::CaseInsensitive),
        qPrintable(refusals.first()));
}

void tst_GameFactory::gameDestroyedWhileLoading_data()
{
    QTest::addColumn<Resource>("resource");
    QTest::newRow("product data") << Resource::ProductData;
    QTest::newRow("configuration") << Resource::GameConfig;
}

void tst_GameFactory::gameDestroyedWhileLoading()
{
    QFETCH(Resource, resource);
    GameManagerFixture& f = *m_fixture;
    f.publishGame(firstGameId);

    // The answer is held back until the game is gone; the check that the product exists passes at once.
    const QStringList values = resource == Resource::ProductData
        ? QStringList { firstGameId }
        : QStringList { GameManagerFixture::internalName(firstGameId), QStringLiteral("default") };
    // The same content that the server would give for a healthy game, so that the destroyed object
    // is the one reason for the failure.
    const QJsonObject content = resource == Resource::ProductData
        ? QJsonObject { { QStringLiteral("shown_in_library"), true },
              { QStringLiteral("game_internal_name"), GameManagerFixture::internalName(firstGameId) } }
        : GameManagerFixture::configuration();
    // Starts without permits, so acquire() blocks until the test releases it. The handler has to
    // run outside the test's thread, or the test could never reach the release. Shared ownership
    // keeps the semaphore alive for the handler's copy.
    auto gate = std::make_shared<QSemaphore>();
    f.server.setHandler(resource, values, [gate, content](const TestHttpServer::Request& request) {
        if (request.method != "HEAD")
            gate->acquire();
        return TestPlatformServer::json(content);
    });

    const auto outcome = watch(f.manager->getOrCreateGame(firstGameId, QString()));
    // Waits for a request that is not the HEAD check, since that is the one held at the gate.
    // Deleting the game earlier would test another stage of the loading.
    QTRY_VERIFY(
        !f.server.requests(resource, values).isEmpty() && f.server.requests(resource, values).last().method != "HEAD");
    QCOMPARE(f.games().size(), 1);
    // The game goes while its answer is outstanding, and the gate opens after that, so the answer
    // finds no object any more.
    delete f.games().first();
    gate->release();

    QTRY_VERIFY(outcome->settled);
    QVERIFY(!outcome->resolved);
    // The promise must still settle, and with an exception that names the cause, or a caller would
    // wait for good.
    QCOMPARE(describe(outcome->value), QStringLiteral("Exceptions::Dependency::Destroyed: Game object destroyed"));
    QVERIFY(f.manager->games().isEmpty());
}

void tst_GameFactory::failedStateDetectionRejects()
{
    GameManagerFixture& f = *m_fixture;
    f.publishGame(firstGameId);
    f.runningGames->stateQueryFails = true;
    // The failure has to arrive in two ways: as the rejection of the promise and once as the
    // manager's exception signal.
    QSignalSpy reported(f.manager, &ThrowingObject::exception);

    const auto outcome = watch(f.manager->getOrCreateGame(firstGameId, QString()));
    QTRY_VERIFY(outcome->settled);
    QVERIFY(!outcome->resolved);
    QCOMPARE(describe(outcome->value), QStringLiteral("Exceptions::InternalError: The running games cannot be told"));
    QCOMPARE(reported.count(), 1);
    QVERIFY(f.manager->games().isEmpty());
    QTRY_VERIFY(f.games().isEmpty());

    // Forgotten like every failed creation: once the state can be told, the game comes.
    f.runningGames->stateQueryFails = false;
    const auto retry = watch(f.manager->getOrCreateGame(firstGameId, QString()));
    QTRY_VERIFY(retry->settled);
    QVERIFY2(retry->resolved, qPrintable(describe(retry->value)));
}

void tst_GameFactory::failedCreationIsTriedAgain_data()
{
    QTest::addColumn<Break>("breakGame");

    QTest::newRow("product unreachable") << Break([](GameManagerFixture& f) {
        f.server.setFailure(Resource::ProductData, { firstGameId }, TestPlatformServer::Failure::NotFound);
    });
    // The two answers are used in turn: the first satisfies the check that the product exists, the
    // second fails the request for its data.
    QTest::newRow("product data failing") << Break([](GameManagerFixture& f) {
        f.server.setResponses(Resource::ProductData,
            { firstGameId },
            { TestPlatformServer::json(QJsonObject()),
                TestPlatformServer::failure(TestPlatformServer::Failure::ServerError) });
    });
    // The product loads, but "shown_in_library" is missing from its data, and a missing flag
    // counts as not shown.
    QTest::newRow("not shown in the library") << Break([](GameManagerFixture& f) {
        f.server.setContent(Resource::ProductData,
            { firstGameId },
            QJsonObject { { QStringLiteral("game_internal_name"), GameManagerFixture::internalName(firstGameId) } });
    });
    // Here the product itself is fine; the creation fails one stage later, at the configuration of
    // the "default" branch.
    QTest::newRow("configuration missing") << Break([](GameManagerFixture& f) {
        f.server.setFailure(Resource::GameConfig,
            { GameManagerFixture::internalName(firstGameId), QStringLiteral("default") },
            TestPlatformServer::Failure::NotFound);
    });
}

void tst_GameFactory::failedCreationIsTriedAgain()
{
    QFETCH(Break, breakGame);
    GameManagerFixture& f = *m_fixture;
    f.publishGame(firstGameId);
    // Comes after publishGame(), because it replaces one of the healthy answers set there.
    breakGame(f);

    const auto failed = watch(f.manager->getOrCreateGame(firstGameId, QString()));
    QTRY_VERIFY(failed->settled);
    QVERIFY(!failed->resolved);
    QVERIFY(!f.manager->doesGameObjectExist(firstGameId, QString()));
    // Nothing of the failed game is left to answer its signals.
    QTRY_VERIFY(f.games().isEmpty());
    const int requestsBefore = f.productRequests(firstGameId);

    // Publishing again puts the healthy answers back in place of the broken one.
    f.publishGame(firstGameId);
    const auto retry = watch(f.manager->getOrCreateGame(firstGameId, QString()));
    QTRY_VERIFY(retry->settled);
    QVERIFY2(retry->resolved, qPrintable(describe(retry->value)));
    // More requests prove that the product is asked for again and that nothing is answered from
    // the failed attempt. The exact number is left open.
    QVERIFY(f.productRequests(firstGameId) > requestsBefore);
    QCOMPARE(f.manager->games(), QSet<const IGame*>({ retry->resolvedAs<Game*>() }));
    QCOMPARE(f.games(), QList<Game*>({ retry->resolvedAs<Game*>() }));
}

void tst_GameFactory::branchChangeStoresAndReloadsConfiguration()
{
    GameManagerFixture& f = *m_fixture;
    f.publishGame(firstGameId);
    // Differs from the default configuration in "installDir", which makes it visible which of the
    // two the game has loaded.
    const QJsonObject betaConfiguration = [] {
        QJsonObject config = GameManagerFixture::configuration();
        config.insert(QStringLiteral("installDir"), QStringLiteral("ZqBeta"));
        return config;
    }();
    f.server.setContent(Resource::GameConfig,
        { GameManagerFixture::internalName(firstGameId), QStringLiteral("beta") },
        betaConfiguration);

    const auto outcome = watch(f.manager->getOrCreateGame(firstGameId, QString()));
    QTRY_VERIFY(outcome->settled);
    QVERIFY2(outcome->resolved, qPrintable(describe(outcome->value)));
    Game* game = outcome->resolvedAs<Game*>();
    QCOMPARE(game->branch(), QStringLiteral("default"));

    game->setBranch(QStringLiteral("beta"));
    // The setting is stored by the time setBranch() returns, while the new configuration has to
    // come from the server and is therefore waited for.
    QCOMPARE(f.settings->values.value({ firstGameId, QStringLiteral("Branch") }).toString(), QStringLiteral("beta"));
    QTRY_COMPARE(game->resolvedGameConfiguration().installDir, QStringLiteral("ZqBeta"));
}

QTEST_MAIN(tst_GameFactory)
#include "tst_GameFactory.moc"
