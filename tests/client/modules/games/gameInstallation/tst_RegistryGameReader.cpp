/*
 * Checks which games are found again from GameState values stored in the registry. Each test
 * writes values under gamesKey, calls a reading method of GameInstallationModule and compares the
 * games its promise carries with those TestGameManagerModule made. init() empties the key and
 * registers new modules, and cleanup() deletes them, so a test starts with no stored game and no
 * game object. The test manager answers from a zero timer, so a reading that gets a game from it
 * stays pending until the event loop runs.
 */
#include "client/modules/games/gameInstallation/RegistryGameReader.h"

#include "client/modules/games/gameInstallation/GameInstallationModule.h"
#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameManager/IGameManagerModule.h"
#include "client/modules/games/gameSetting/GameSettingModule.h"
#include "client/modules/online/settings/SettingModule.h"
#include "shared/constants/Constants.h"
#include "shared/exceptions/InternalError.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/RegistryStore.h"
#include "shared/promise/Deferred.h"
#include "tests/common/LogCapture.h"

#include <QPointer>
#include <QTest>
#include <QTimer>
#include <optional>

#include <log4cxx/logger.h>
#include <memory>

using Modules::GameInstallation::GameInstallationModule;
using Modules::GameInstallation::RegistryGameReader;

namespace {

// The three ids differ in their last digit alone, so sorted by text they come as A, B, C.
const QString idA = QStringLiteral("1a2b3c4d-0000-4000-8000-00000000000a");
const QString idB = QStringLiteral("1a2b3c4d-0000-4000-8000-00000000000b");
const QString idC = QStringLiteral("1a2b3c4d-0000-4000-8000-00000000000c");
// Parent of the per-game keys: a game without region has its values in gamesKey\id, one with a
// region in gamesKey\id\region.
const QString gamesKey = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\") + Constants::applicationName
    + QStringLiteral("\\Metadata\\Production");

// Makes real games, one per platform game id and region, and refuses the ids a test names; the real game
// manager, with its factory and the platform behind it, is game management's own.
class TestGameManagerModule : public IGameManagerModule
{
    Q_OBJECT
public:
    using IGameManagerModule::IGameManagerModule;

    // Holds bare platform ids, so a refused id is refused in every region.
    QStringList refused;
    // Written as "id/region" in the order of the calls, refused ones included; without a region
    // the entry ends in the slash.
    QStringList requests;

    QSharedPointer<QtPromise::Promise> getOrCreateGame(const QString& platformUuid, const QString& region) override
    {
        requests << platformUuid + "/" + region;
        // Refusal comes before m_games is touched, so it leaves no null entry behind, and the same
        // id can be made once it is taken off the list.
        if (refused.contains(platformUuid))
            return QtPromise::Promise::createRejected(
                Exceptions::InternalError(QStringLiteral("Could not find GameConfiguration"), this, ZK_SITE));
        // operator[] inserts a null pointer for a new key, and the reference lets the assignment
        // below store the game in the hash. Asking twice for the same id and region thus gives the
        // same object.
        Game*& game = m_games[platformUuid + "/" + region];
        if (!game) {
            // The module is the parent, so the games go when cleanup() deletes it, and pointers
            // taken from a reading are not valid after that.
            game = new Game(this);
            game->setPlatformGameId(platformUuid);
            game->setProductConfiguration({ { "coupled_client_server_locale", !region.isEmpty() } });
            game->setRegion(region);
        }
        // Answered later, as a game that is made loads its configuration first.
        const QtPromise::Deferred::Ptr deferred = QtPromise::Deferred::create();
        // The lambda copies the pointer, not the reference into the hash, so later insertions
        // cannot disturb it. With the module as context, the timer does nothing once the module is
        // gone.
        QTimer::singleShot(0, this, [deferred, game] { deferred->resolve(QVariant::fromValue<QObject*>(game)); });
        return deferred->promise();
    }
    bool doesGameObjectExist(const QString& platformUuid, const QString& region) override
    {
        return m_games.contains(platformUuid + "/" + region);
    }
    void playGame(const GameStartParameters&) override { }
    void prepareGameForLaunch(IGame*) override { }
    void setUpdatePolicy(const IGame*, GameUpdatePolicy) override { }

    const IGame* game(const QString& id, const QString& region = QString()) const
    {
        // Unlike operator[], value() gives null for a game that was never made and adds no entry.
        return m_games.value(id + "/" + region);
    }

private:
    QHash<QString, Game*> m_games;
};

QSet<const IGame*> gamesOf(const QtPromise::Promise::Ptr& promise)
{
    // A promise without data gives an empty set too, so an empty result alone does not tell that
    // the reading resolved.
    return promise->data().value<QSet<const IGame*>>();
}

}

// The games found again from the per-game settings of earlier runs, in the registry store's real files, with the
// real settings modules reading them.
class tst_RegistryGameReader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void nothingStored();
    void asksForEveryStoredGameInOrder();
    void readingsKeepTheirGamesAndOutliveFailures();
    void aCallerMayKeepOnlyItsContinuation();

private:
    void store(const QString& key, int gameState);

    QList<QPointer<QObject>> m_modules;
    QPointer<TestGameManagerModule> m_manager;
    QPointer<GameInstallationModule> m_installation;
    // Optional so that the capture can start in init() and end in cleanup(), once for each test.
    std::optional<LogCapture::Attachment> m_log;
};

void tst_RegistryGameReader::initTestCase()
{
    Logging::ensureInitialized();
}

void tst_RegistryGameReader::init()
{
    // Cleared before the test and not after it, so values left by an interrupted run cannot leak
    // in.
    RegistryStore().deleteKey(gamesKey);
    QObject* registry = ModuleRegistry::instance().data();
    m_manager = new TestGameManagerModule(registry);
    m_installation = new GameInstallationModule(registry);
    m_modules << new SettingModule(registry) << new GameSettingModule(registry) << m_manager.data()
              << m_installation.data();
    m_log.emplace();
}

void tst_RegistryGameReader::cleanup()
{
    // The capture ends before the modules are deleted, so it takes in nothing they log on their
    // way out.
    m_log.reset();
    for (const QPointer<QObject>& module : qAsConst(m_modules))
        delete module.data();
    m_modules.clear();
}

void tst_RegistryGameReader::store(const QString& key, int gameState)
{
    // A failed QCOMPARE returns from this helper only; the calling test is marked as failed but
    // runs on.
    QCOMPARE(RegistryStore().setValue(gamesKey + "\\" + key, QStringLiteral("GameState"), gameState),
        RegistryStore::Success);
}

void tst_RegistryGameReader::nothingStored()
{
    // With no stored game the promise is already resolved when it is returned, without a turn of
    // the event loop, and carries an invalid value instead of an empty set.
    const QtPromise::Promise::Ptr promise = m_installation->readInstalledGames();
    QVERIFY(promise->isResolved());
    QVERIFY(!promise->data().isValid());
    QVERIFY(gamesOf(promise).isEmpty());
    QCOMPARE(m_manager->requests, QStringList());
}

void tst_RegistryGameReader::asksForEveryStoredGameInOrder()
{
    // The order of storing differs from the order expected below: idA is stored last but asked for
    // first, idB without region comes before its regions, and fr comes before de.
    store(idB + "\\de", 1);
    store(idB + "\\fr", 1);
    store(idB, 1);
    store(idA + "\\eu", 1);
    // Left behind by something else: not a platform game id.
    store(QStringLiteral("Leftover Folder"), 1);
    store(QStringLiteral("leftover\\de"), 1);

    const QtPromise::Promise::Ptr promise = m_installation->readInstalledGames();
    // Every request goes out before any answer came.
    QCOMPARE(m_manager->requests, QStringList({ idA + "/eu", idB + "/", idB + "/fr", idB + "/de" }));
    QVERIFY(promise->isPending());
    QTRY_VERIFY(promise->isResolved());
    QCOMPARE(gamesOf(promise).size(), 4);
}

void tst_RegistryGameReader::readingsKeepTheirGamesAndOutliveFailures()
{
    // The states 1 and 2 count as installed and 4 as pending, so the first reading should give
    // idA, idC and idC with de, and the second idB alone.
    store(idA, 1);
    store(idB, 4);
    store(idC, 2);
    store(idC + "\\de", 1);
    m_manager->refused << idB;

    const QtPromise::Promise::Ptr installed = m_installation->readInstalledGames();
    QTRY_VERIFY(installed->isResolved());
    QCOMPARE(gamesOf(installed),
        (QSet<const IGame*> { m_manager->game(idA), m_manager->game(idC), m_manager->game(idC, "de") }));
    // The warning shows that idB is asked for in this reading although its state is not an
    // installed one. Its rejection costs one log line and does not reject the whole reading.
    QCOMPARE(m_log->linesWithLevel().filter("Failed to get/create game"),
        QStringList { "WARN Failed to get/create game " + idB });

    // The same stored values are read again with nothing refused, so idB, which failed before, can
    // now be made and returned.
    m_manager->refused.clear();
    const QtPromise::Promise::Ptr pending = m_installation->readGamesWithPendingInstallation();
    QTRY_VERIFY(pending->isResolved());
    QCOMPARE(gamesOf(pending), QSet<const IGame*> { m_manager->game(idB) });
}

// As the first login's work does: the promise of the reading itself goes at once (and the reader with it), and
// the games still arrive, answered later by the game manager.
void tst_RegistryGameReader::aCallerMayKeepOnlyItsContinuation()
{
    store(idA, 4);
    store(idB, 1);
    QSet<const IGame*> received;
    // The promise returned by the reading is a temporary that is released at the end of this
    // statement; only the one from then() is kept.
    const QtPromise::Promise::Ptr continuation = m_installation->readGamesWithPendingInstallation()->then(
        [&received](const QVariant& games) { received = games.value<QSet<const IGame*>>(); });
    // Carries out pending deleteLater() calls now, before the zero timers have answered, so the
    // answers arrive after those objects are gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(continuation->isResolved());
    QCOMPARE(received, QSet<const IGame*> { m_manager->game(idA) });
}

// The main function made here sets up an application object without a display, which the timers
// and the waiting checks need.
QTEST_GUILESS_MAIN(tst_RegistryGameReader)
#include "tst_RegistryGameReader.moc"
