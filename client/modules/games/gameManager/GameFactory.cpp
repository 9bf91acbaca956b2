/*
 * Creates games and keeps the promise of each creation under platform game id and region, so that
 * requests for the same pair share one game. A request passes from getOrCreateGame to createGame,
 * and setUpGame then loads product data, stored settings and configuration, starts the state
 * machine, waits for the detected state and hands the game to the manager. That order matters, as
 * each step uses what the earlier ones put into the game. A failed creation is removed from the
 * table and its game deleted, so that a later request starts afresh. The manager must be set
 * before the first creation.
 */
#include "client/modules/games/gameManager/GameFactory.h"

#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameManager/GameIdentifiers.h"
#include "client/modules/games/gameManager/GameManagerModule.h"
#include "client/modules/games/gameManager/GameRegionValidator.h"
#include "client/modules/games/gameSetting/IGameSettingModule.h"
#include "client/modules/online/platform/IPlatformModule.h"
#include "shared/exceptions/Dependency.h"
#include "shared/exceptions/Parameter.h"
#include "shared/localization/Locale.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"

#include <QDir>
#include <QTimer>

#include <memory>

using QtPromise::Deferred;
using QtPromise::Promise;

namespace {

const QString shownInLibraryKey = QStringLiteral("shown_in_library");

// Gives null if the value holds no game; the callers test for that.
Game* gameOf(const QVariant& value)
{
    return value.value<Game*>();
}

// The place is passed in through ZK_SITE, so the error names the step that found the object gone
// and not this helper.
Exceptions::Dependency::Destroyed gameDestroyed(const char* function, const char* file, int line)
{
    return Exceptions::Dependency::Destroyed(QStringLiteral("Game object destroyed"), nullptr, function, file, line);
}

}

GameFactory::GameFactory(QObject* parent)
    : QObject(parent)
{
    // These types travel in QVariants and signal arguments. Qt looks up the types of a queued
    // signal by name, hence the names given for two of them.
    qRegisterMetaType<Game*>();
    qRegisterMetaType<GameConfiguration>();
    qRegisterMetaType<GameUpdatePolicy>("GameUpdatePolicy");
    qRegisterMetaType<Exceptions::Dependency::Destroyed>("Exceptions::Dependency::Destroyed");
}

// Needed before a game is set up: connecting its signals, waiting for its state and registering it
// all use m_manager.
void GameFactory::setGameManager(GameManagerModule* manager)
{
    m_manager = manager;
}

// Reads with value() at both levels, so a query for an unknown game adds no empty entry; it gives
// a null promise.
Promise::Ptr GameFactory::entry(const QString& platformUuid, const QString& region) const
{
    return m_games.value(platformUuid).value(region);
}

// True only for a finished game that is uncoupled. A pending or failed creation gives false,
// because whether the game is coupled is known from its product data.
bool GameFactory::servesEveryRegion(const Promise::Ptr& regionless)
{
    if (!regionless || !regionless->isResolved())
        return false;
    const Game* game = gameOf(regionless->data());
    return game && !game->isClientServerLocaleCoupled();
}

// A creation still under way counts as existing, since its promise is in the table. If the
// uncoupled game "p1" was made without a region, the query for "p1" and "de-DE" is true as well.
bool GameFactory::doesGameObjectExist(const QString& platformUuid, const QString& region) const
{
    if (!region.isEmpty() && servesEveryRegion(entry(platformUuid, QString()))) {
        LOG_DEBUG(
            "Received query for platformUuid %1 and region %2, found the game without a region", platformUuid, region);
        return true;
    }
    return entry(platformUuid, region) != nullptr;
}

// A request without a region, or with no regionless entry beside it, goes by its exact pair.
// Otherwise the regionless game decides: uncoupled, it is the answer for "de-DE" and "en-US"
// alike; coupled or failed, it leaves each region to a game of its own; pending, it is waited for.
Promise::Ptr GameFactory::getOrCreateGame(const QString& platformUuid, const QString& region)
{
    const Promise::Ptr regionless = region.isEmpty() ? Promise::Ptr() : entry(platformUuid, QString());
    if (!regionless)
        return getOrCreateExactGame(platformUuid, region);
    if (servesEveryRegion(regionless)) {
        LOG_DEBUG("Received query for platformUuid %1 and region %2, returning the game without a region",
            platformUuid,
            region);
        return regionless;
    }
    // Whatever is settled at this point is either coupled or failed, so it cannot stand for the
    // region.
    if (!regionless->isPending())
        return getOrCreateExactGame(platformUuid, region);

    // Whether the game without region stands for this region too is known only once it exists: an uncoupled
    // game does, a coupled one (or none at all) leaves the region to a game of its own.
    const QPointer<GameFactory> self(this);
    // This waiting promise is not put in the table. Several callers may wait for the same region;
    // they meet again in getOrCreateExactGame, where the first starts the creation and the others
    // find its entry.
    const Promise::Ptr promise = regionless->then(
        [self, platformUuid, region](const QVariant& value) -> Promise::Ptr {
            const Game* game = gameOf(value);
            if (game && !game->isClientServerLocaleCoupled())
                return Promise::createResolved(value);
            if (!self)
                return Promise::createRejected(gameDestroyed(ZK_SITE));
            return self->getOrCreateExactGame(platformUuid, region);
        },
        [self, platformUuid, region]() -> Promise::Ptr {
            // The failure of the regionless game is not passed on: the region still gets its own
            // attempt.
            if (!self)
                return Promise::createRejected(gameDestroyed(ZK_SITE));
            return self->getOrCreateExactGame(platformUuid, region);
        });
    return promise;
}

// An invalid id is rejected before createGame, so it leaves no entry in the table.
Promise::Ptr GameFactory::getOrCreateExactGame(const QString& platformUuid, const QString& region)
{
    if (const Promise::Ptr existing = entry(platformUuid, region))
        return existing;
    if (isValidPlatformGameId(platformUuid))
        return createGame(platformUuid, region);
    return Promise::createRejected(
        Exceptions::Parameter::Invalid(QStringLiteral("Received invalid platformUuid to create game."),
            this,
            ZK_SITE,
            QStringLiteral("platformUuid"),
            platformUuid));
}

Promise::Ptr GameFactory::createGame(const QString& platformUuid, const QString& region)
{
    LOG_DEBUG("Creating game with: platformUuid %1 - region %2", platformUuid, region);
    auto* platform = ModuleRegistry::instance()->getModule<IPlatformModule>();
    const QPointer<GameFactory> self(this);
    const Promise::Ptr promise
        = platform->isGameProductDataUrlAccessible(platformUuid)
              ->then(
                  [self, platformUuid, region]() -> Promise::Ptr {
                      if (!self)
                          return Promise::createRejected(gameDestroyed(ZK_SITE));
                      // The factory is the game's parent and deletes it at the latest with itself.
                      // Id and region are set before the set-up, since the platform module is
                      // given the game itself to fetch its data.
                      auto* game = new Game(self);
                      game->setPlatformGameId(platformUuid);
                      game->setRegion(region);
                      return self->dropOnFailure(game, self->setUpGame(game));
                  },
                  [this, self, platformUuid, region]() -> Promise::Ptr {
                      if (self) {
                          LOG_ERROR("Failed creating game with: platformUuid %1 - locale %2", platformUuid, region);
                      }
                      return Promise::createRejected();
                  });
    // Stored before the failure handler is attached, so that the handler finds the entry even if
    // the promise has already failed. A failed promise would otherwise stay in the table and
    // answer later requests.
    m_games[platformUuid][region] = promise;
    // The handler belongs to the promise, so a strong pointer to the promise inside it would keep
    // both alive for good. The weak one is enough to recognise the entry.
    m_sitter.add(promise->fail([self, platformUuid, region, weak = promise.toWeakRef()]() {
        if (self)
            self->forgetFailedCreation(platformUuid, region, weak.toStrongRef());
    }),
        this);
    return promise;
}

void GameFactory::forgetFailedCreation(const QString& platformUuid, const QString& region, const Promise::Ptr& promise)
{
    // A newer creation may have taken the place meanwhile; only the failed one goes.
    auto games = m_games.find(platformUuid);
    if (games == m_games.end() || !promise || games->value(region) != promise)
        return;
    // Other regions of the same game keep their entries; the outer entry goes once its last region
    // is gone.
    games->remove(region);
    if (games->isEmpty())
        m_games.erase(games);
}

Promise::Ptr GameFactory::dropOnFailure(const QPointer<Game>& game, const Promise::Ptr& setUp)
{
    // A game that failed to come up must not live on with its state machine running and its signals reaching the
    // manager and the settings; a retry makes a new one. It goes later, since the failure may be reported from
    // inside one of its own signals.
    m_sitter.add(setUp->fail([game]() {
        if (game)
            game->deleteLater();
    }),
        this);
    // Returns the promise it was given, so the failure still reaches the caller after the
    // clean-up. The steps that call deleteLater themselves do no harm here, as Qt allows it more
    // than once.
    return setUp;
}

Promise::Ptr GameFactory::setUpGame(Game* game)
{
    const QPointer<Game> guarded(game);
    const QPointer<GameFactory> self(this);
    // Factory and game can both go while a step waits for its answer, so each step checks before
    // it touches them. Throwing ends the chain.
    auto alive = [self]() {
        if (!self)
            throw gameDestroyed(ZK_SITE);
    };
    return loadProductData(guarded)
        ->then([self, guarded, alive]() {
            alive();
            if (!guarded)
                throw gameDestroyed(ZK_SITE);
            // The settings come before the configuration because the configuration depends on the
            // branch, which is restored from them.
            self->loadGameSettings(guarded);
            return self->loadGameConfig(guarded);
        })
        ->then([self, guarded, alive]() {
            alive();
            return self->startGame(guarded);
        })
        ->then([self, guarded, alive]() {
            alive();
            if (!guarded)
                throw gameDestroyed(ZK_SITE);
            self->registerGame(guarded);
            // The game itself is the value of the creation's promise; gameOf reads it from there.
            return Promise::createResolved(QVariant::fromValue<Game*>(guarded));
        });
}

Promise::Ptr GameFactory::loadProductData(const QPointer<Game>& game)
{
    if (!game)
        return Promise::createRejected(gameDestroyed(ZK_SITE));
    auto* platform = ModuleRegistry::instance()->getModule<IPlatformModule>();
    const QPointer<GameFactory> self(this);
    return platform->fetchProductData(game)->then([this, self, game](const QVariant& value) -> Promise::Ptr {
        if (!game || !self)
            return Promise::createRejected(gameDestroyed(ZK_SITE));
        const QVariantMap productData = value.toMap();
        // A product that lacks the key is treated as not shown, and no game is made for it.
        if (!productData.value(shownInLibraryKey, false).toBool()) {
            LOG_INFO(
                "Cannot create Game (%1 %2) as it is not shown in the library", game->platformGameId(), game->region());
            game->deleteLater();
            return Promise::createRejected();
        }
        // From here on the game knows whether it is coupled, and a coupled one has taken its
        // display locale from the region. The settings and the check of the region build on this.
        game->setProductConfiguration(productData);
        return Promise::createResolved();
    });
}

// Serves the set-up and each later change of branch. If the fetch fails, the game keeps the
// configuration it has.
Promise::Ptr GameFactory::loadGameConfig(const QPointer<Game>& game)
{
    if (!game)
        return Promise::createRejected(gameDestroyed(ZK_SITE));
    auto* platform = ModuleRegistry::instance()->getModule<IPlatformModule>();
    return platform->fetchGameConfig(game)->then([game](const QVariant& value) -> Promise::Ptr {
        if (!game)
            return Promise::createRejected(gameDestroyed(ZK_SITE));
        game->setGameConfiguration(value.value<GameConfiguration>());
        return Promise::createResolved();
    });
}

void GameFactory::loadGameSettings(Game* game)
{
    // The product data is in, so the game knows whether its locale is coupled, which decides where its settings
    // live. Its change signals are not connected yet: nothing read here is written back.
    auto* settings = ModuleRegistry::instance()->getModule<IGameSettingModule>();
    game->setPersistedData(settings->loadPersistedData(game));
    game->setBranch(settings->loadBranch(game));
    game->setKnownBranches(settings->loadKnownBranches(game));
    game->setInstalledBuildId(settings->loadBuildId(game));
    // Has no effect on a coupled game, whose region has already set the locale, nor for a stored
    // text that is no valid locale.
    game->setDisplayLocale(Locale::parse(settings->loadDisplayLocale(game), QString()));
    // A game that was never installed has no uninstall entry, and one whose recorded folder cannot be trusted
    // has none worth reading: either is still a game of the library, whose installation may begin.
    try {
        game->setInstallationDirectory(QDir(settings->loadInstallationLocation(game)));
    } catch (const Exception& error) {
        LOG_DEBUG("No installation folder for game %1: %2", game->logIdentifier(), error.message());
    }
    game->setLaunchOptions(settings->loadLaunchOptions(game));
    const GameUpdatePolicy policy = settings->loadUpdatePolicy(game);
    // A stored UpdateOnRequest records an automatic update aborted in an earlier run; a new run updates
    // automatically again.
    game->setUpdatePolicy(policy == UpdateOnRequest ? UpdateAutomatically : policy);
}

Promise::Ptr GameFactory::startGame(const QPointer<Game>& game)
{
    if (!game)
        return Promise::createRejected(gameDestroyed(ZK_SITE));
    if (!GameRegionValidator::validate(game)) {
        // Only schedules the deletion, so the log line below can still read the game.
        game->deleteLater();
        LOG_ERROR("Failed creating game %1 - invalid region %2", game->logIdentifier(), game->region());
        return Promise::createRejected();
    }
    // Connected after the settings were read and before the machine starts, so that its request to
    // detect the state reaches the manager.
    connectGameSignals(game);
    // Listen before the machine starts: nothing may slip between its start and the wait.
    const Promise::Ptr detected = awaitStateDetection(game);
    game->startStateMachine();
    return detected;
}

// The promise settles in one of three ways: the manager announces the game with gameCreating, it
// reports that detection failed, or the game is destroyed. There is no time limit, so without one
// of these the creation stays pending.
Promise::Ptr GameFactory::awaitStateDetection(const QPointer<Game>& game)
{
    const Deferred::Ptr deferred = Deferred::create();
    auto connections = std::make_shared<QList<QMetaObject::Connection>>();
    // A plain pointer used for comparison only. The manager's signals concern all games, and the
    // handlers must pick out this one.
    const IGame* target = game;
    const QPointer<GameFactory> self(this);

    *connections << connect(
        m_manager, &GameManagerModule::gameCreating, this, [deferred, target, self](const IGame* created) {
            if (created != target)
                return;
            // One more turn of the event loop, so that the manager's other listeners of gameCreating have run.
            QTimer::singleShot(0, self, [deferred]() { deferred->resolve(); });
        });
    *connections << connect(m_manager,
        &GameManagerModule::stateDetectionFailed,
        this,
        [deferred, target](const IGame* failed, const QVariant& reason) {
            if (failed == target)
                deferred->reject(reason);
        });
    *connections << connect(
        game, &QObject::destroyed, this, [deferred]() { deferred->reject(gameDestroyed(ZK_SITE)); });

    // All three connections go as soon as one outcome is in, so they do not pile up on the manager
    // with each game made.
    return deferred->promise()->always([connections]() {
        for (const QMetaObject::Connection& connection : qAsConst(*connections))
            QObject::disconnect(connection);
    });
}

void GameFactory::registerGame(Game* game)
{
    // An invalid configuration is logged but does not stop the creation; the game is registered
    // all the same. The check looks at the resolved configuration, with the placeholders filled
    // in.
    if (!game->resolvedGameConfiguration().isValid())
        LOG_ERROR("Configuration error for game %1", game->platformGameId());
    // The manager learns of the game before the creation's promise is resolved, thus before those
    // who asked for it.
    m_manager->onGameCreated(game);
    LOG_INFO("Set up game %1 (platformUuid %2)", game->logIdentifier(), game->platformGameId());
}

// Meant to run once per game: a second call would connect everything again and save each change
// twice.
void GameFactory::connectGameSignals(Game* game)
{
    connect(game, &IGame::detectStateRequested, m_manager, &GameManagerModule::updateState);
    connect(game, &IGame::updateAvailableDetected, m_manager, &GameManagerModule::onUpdateAvailable);
    connect(game, &IGame::gameStartRequested, m_manager, &GameManagerModule::startGameSession);

    auto* settings = ModuleRegistry::instance()->getModule<IGameSettingModule>();
    connect(game, &IGame::persistedDataChanged, settings, &IGameSettingModule::savePersistedData);
    const QPointer<Game> guarded(game);
    const QPointer<IGameSettingModule> settingsModule(settings);
    // The receiver here is the factory, so this connection outlives the settings module, hence the
    // guarded pointer to it. The other connections name the module as receiver and end with it.
    // The branch is saved first, then the configuration is loaded for it.
    connect(game,
        &IGame::selectedBranchChanged,
        this,
        [this, settingsModule, guarded](const IGame* changed, const QString& branch) {
            if (settingsModule)
                settingsModule->saveBranch(changed, branch);
            // The configuration depends on the branch.
            m_sitter.add(loadGameConfig(guarded), this);
        });
    connect(game, &IGame::knownBranchesChanged, settings, &IGameSettingModule::saveKnownBranches);
    connect(game, &IGame::installedBuildIdChanged, settings, &IGameSettingModule::saveBuildId);
    connect(game, &IGame::updatingFromBuildIdChanged, settings, &IGameSettingModule::saveUpdatingFromBuildId);
    connect(game, &IGame::launchOptionsChanged, settings, &IGameSettingModule::saveLaunchOptions);
    // Through this an automatic update that was aborted leaves UpdateOnRequest in the settings.
    connect(game, &IGame::updatePolicyChanged, settings, &IGameSettingModule::saveUpdatePolicy);
    connect(game, &IGame::displayLocaleChanged, settings, &IGameSettingModule::saveDisplayLocale);
}

#include "moc_GameFactory.cpp"
