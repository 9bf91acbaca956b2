/*
 * Starts games as program instances and follows each one until it ends. startGame checks the
 * account and the user session, creates a game session, then has createInstance build the command
 * line and register the instance before start() launches it. The queries read that register,
 * m_runningInstances, which maps a game's id string to its instances and keeps no empty set, so a
 * key's presence means the game counts as running. A failed start and gameTerminated both undo the
 * registration and the folder's whitelisting.
 */
#include "client/modules/games/runningGame/RunningGameModule.h"

#include "client/modules/games/gameInstallation/IGameInstallationModule.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameSession/GameSession.h"
#include "client/modules/games/gameSession/IGameSessionModule.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/games/gameSetting/IGameSettingModule.h"
#include "client/modules/games/runningGame/EventEmitter.h"
#include "client/modules/games/runningGame/RunningGameEventEmitter.h"
#include "client/modules/games/runningGame/RunningGameInstance.h"
#include "client/modules/games/runningGame/RunningGameModuleException.h"
#include "client/modules/ipc/clientService/IClientServiceModule.h"
#include "client/modules/ipc/jsonRpc/IJsonRpcModule.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"

#include <QFileInfo>
#include <QProcess>

using Modules::GameInstallation::IGameInstallationModule;

namespace {

template <typename T> T* module()
{
    return ModuleRegistry::instance()->getModule<T>();
}

// One fragment of a command line as the words a program receives, split as a shell would split them but
// without one: quotes group words, nothing is expanded or run.
QStringList words(const QString& fragment)
{
    // For example, -name "Two Words" gives the two entries -name and Two Words, and an empty
    // fragment gives an empty list.
    return QProcess::splitCommand(fragment);
}

}

RunningGameModule::RunningGameModule(QObject* parent)
    : IRunningGameModule(parent)
    , m_eventEmitter(new RunningGame::EventEmitter(this))
    , m_playtimeUpdateInterval(RunningGameEventEmitter::defaultUpdateInterval)
{
    // Direct connections run the receivers inside the emit, in the order they were connected. For
    // gameStartFailed, the launch event therefore goes out before onGameStartFailed sends its own.
    connect(this,
        &IRunningGameModule::gameStarted,
        m_eventEmitter,
        &RunningGame::EventEmitter::sendSuccessfulGameLaunchEvent,
        Qt::DirectConnection);
    connect(this,
        &IRunningGameModule::gameStartFailed,
        m_eventEmitter,
        &RunningGame::EventEmitter::sendFailedGameLaunchEvent,
        Qt::DirectConnection);
    connect(
        this, &IRunningGameModule::gameStartFailed, this, &RunningGameModule::onGameStartFailed, Qt::DirectConnection);
}

RunningGameModule::~RunningGameModule() = default;

void RunningGameModule::onGameStartFailed(const GameStartParameters& startParameters, GameStart::RequestResult reason)
{
    // An outdated game gets no game_failed event; the failed launch event connected in the
    // constructor is sent regardless.
    if (reason == GameStart::GameNotUpToDate)
        return;
    QString path;
    // This runs inside the emit of gameStartFailed, so an exception let out here would pass
    // through the signal to its emitter. The event is dropped and the error logged instead.
    try {
        path = executablePath(startParameters);
    } catch (const Exception& error) {
        LOG_ERROR("Could not send game_failed event: %1", error.message());
        return;
    }
    m_eventEmitter->sendGameFailedEvent(startParameters, reason, path);
}

void RunningGameModule::startGame(const GameStartParameters& startParameters)
{
    // By the time this returns false, the failed instance is out of the register. With two
    // instances running and a third that fails, isGameRunning below still finds two and gameFailed
    // is not called.
    if (startGameInstance(startParameters))
        return;
    // Another instance of the game holds the game's running state; only a game that runs no more has failed.
    if (!isGameRunning(startParameters.game))
        startParameters.game->gameFailed();
    emit gameStartFailed(startParameters, GameStart::GameCannotBeStarted);
}

bool RunningGameModule::startGameInstance(const GameStartParameters& startParameters)
{
    IGame* game = startParameters.game;
    if (game->isHandledByPlatform() && startParameters.gameAccount.id.isEmpty()) {
        LOG_ERROR("Error starting game %1: Starting game requires a valid game account", game->logIdentifier());
        return false;
    }
    if (!startParameters.userSession.isValid()) {
        LOG_ERROR("Error starting game %1: Starting game requires a valid user session", game->logIdentifier());
        return false;
    }
    LOG_INFO("Starting game %1", game->logIdentifier());

    IGameSessionModule* sessions = module<IGameSessionModule>();
    // Created only after the checks above, so their early returns leave no session to kill, and
    // filled before the program starts.
    GameSession* session = sessions->createUnclaimedSession();
    session->setGameAccount(startParameters.gameAccount);
    session->setUserSession(startParameters.userSession);
    session->setGame(game);
    session->setStartRegion(startParameters.startRegion);

    // From here on a start that fails, however it fails, takes its session and instance along and is reported
    // as a failed start.
    RunningGameInstance* instance = nullptr;
    QString failure;
    try {
        instance = createInstance(startParameters);
        if (instance) {
            instance->setGameSession(session);
            if (!instance->start())
                failure = QStringLiteral("The launcher service did not start the program.");
        }
    } catch (const Exception& error) {
        failure = error.toString();
    }
    // Three ways lead here: createInstance returned null, having logged its own reason; start()
    // returned false; or an exception was caught, whose text is then in failure.
    if (!instance || !failure.isEmpty()) {
        if (failure.isEmpty())
            LOG_ERROR("Error starting game: %1", game->logIdentifier());
        else
            LOG_ERROR("Error starting game: %1\n%2", game->logIdentifier(), failure);
        if (instance) {
            // Both calls still use the instance, one for its game's id string and the other as the
            // key of its whitelisted folder, so the delete has to come last.
            removeInstance(instance);
            releaseInstance(instance);
            delete instance;
        }
        sessions->killSession(session);
        return false;
    }
    emit gameStarted(startParameters);
    if (!startParameters.startOption.disableTracking)
        new RunningGameEventEmitter(instance, m_playtimeUpdateInterval);
    return true;
}

// Returns null when the game is not installed or its program is missing, before anything is
// whitelisted or registered, so the caller then has only the session to clean up. On success the
// instance is registered but not yet started.
RunningGameInstance* RunningGameModule::createInstance(const GameStartParameters& startParameters)
{
    IGame* game = startParameters.game;
    if (!GameStateSetting::hasFlag(game, GameStateSetting::InstalledMask)) {
        LOG_ERROR("game %1 is not installed", game->logIdentifier());
        return nullptr;
    }
    const QDir installation(module<IGameSettingModule>()->loadInstallationLocation(game));
    const QString program = executablePath(startParameters);
    // The trailing slash is tested separately because QFileInfo::exists also accepts a folder: a
    // path made of a folder and an empty file name, such as games/foo/, would otherwise pass.
    if (program.endsWith(QLatin1Char('/')) || !QFileInfo::exists(QFileInfo(program).absoluteFilePath())) {
        LOG_ERROR("Invalid path <%1> for starting game %2", program, game->logIdentifier());
        return nullptr;
    }

    const StartOption& startOption = startParameters.startOption;
    const QString launchOptions = game->launchOptions();
    LOG_TRACE("Got game parms: %1",
        QStringList { startOption.arguments, launchOptions, startParameters.additionalArguments }.join(
            QStringLiteral(" | ")));
    ProcessLaunchInfo launchInfo;
    launchInfo.executablePath = program;
    // The order is start option, launch options, additional arguments. With -windowed, -fps 60 and
    // -lang en the program receives five words; with requiresAdminPrivileges set it receives
    // three: -windowed, -lang and en.
    launchInfo.arguments = words(startOption.arguments);
    // The user's own options go only to a program that runs with the user's own rights: a program run as
    // administrator takes its arguments from the game's configuration alone.
    if (startOption.requiresAdminPrivileges) {
        if (!words(launchOptions).isEmpty())
            LOG_WARN(
                "Launch options of game %1 are not passed to a start with administrator rights", game->logIdentifier());
    } else {
        launchInfo.arguments += words(launchOptions);
    }
    launchInfo.arguments += words(startParameters.additionalArguments);
    launchInfo.workingDirectory = installation;

    whitelistDirectory(installation);
    auto* instance = new RunningGameInstance(this);
    instance->setGame(game);
    instance->setLaunchInfo(launchInfo);
    instance->setStartOption(startOption);
    // Connected before the caller runs start(), so that even a program that ends at once is taken
    // off the register.
    connect(instance, &RunningGameInstance::terminated, this, &RunningGameModule::gameTerminated, Qt::DirectConnection);

    // Remembered per instance, so that the folder taken off the list later is the one put on it,
    // even if the installation location setting has changed meanwhile.
    m_whitelisted.insert(instance, installation);
    m_runningInstances[game->idString()].insert(instance);
    m_wasGameStarted = true;
    return instance;
}

// A match needs the same game id string, the same account id and an equal start option. If a game
// runs under accounts 1 and 2, a request for account 2 does not find the instance of account 1. An
// instance without a session counts as having an empty account id.
RunningGameInstance* RunningGameModule::findInstance(const GameStartParameters& startParameters) const
{
    if (!startParameters.game)
        return nullptr;
    const QSet<RunningGameInstance*> instances = m_runningInstances.value(startParameters.game->idString());
    for (RunningGameInstance* instance : instances) {
        const GameSession* session = instance->gameSession();
        const QString accountId = session ? session->gameAccount().id : QString();
        if (accountId == startParameters.gameAccount.id && instance->startOption() == startParameters.startOption)
            return instance;
    }
    return nullptr;
}

void RunningGameModule::removeInstance(RunningGameInstance* instance)
{
    const QString key = instance->game()->idString();
    auto found = m_runningInstances.find(key);
    if (found == m_runningInstances.end())
        return;
    found->remove(instance);
    // The last instance takes the key along, because isGameRunning and hasBlockingRunningGames
    // test for entries, not for the size of the sets.
    if (found->isEmpty())
        m_runningInstances.erase(found);
}

void RunningGameModule::releaseInstance(RunningGameInstance* instance)
{
    // The entry is erased before the server is told, so a second call for the same instance finds
    // nothing: one removal for one addition.
    const auto found = m_whitelisted.find(instance);
    if (found == m_whitelisted.end())
        return;
    const QDir directory = found.value();
    m_whitelisted.erase(found);
    module<IJsonRpcModule>()->removeDirectoryFromWhitelist(directory);
}

QString RunningGameModule::executablePath(const GameStartParameters& startParameters) const
{
    return module<IGameInstallationModule>()->startExePath(startParameters.game, startParameters.startOption);
}

void RunningGameModule::whitelistDirectory(const QDir& directory)
{
    module<IJsonRpcModule>()->addDirectoryToWhitelist(directory);
}

bool RunningGameModule::hasRunningInstance(const GameStartParameters& startParameters)
{
    return findInstance(startParameters) != nullptr;
}

bool RunningGameModule::isGameRunning(const IGame* game)
{
    return game && m_runningInstances.contains(game->idString());
}

int RunningGameModule::runningInstanceCount(const IGame* game)
{
    return game ? m_runningInstances.value(game->idString()).size() : 0;
}

QList<GameAccount> RunningGameModule::runningGameAccounts(const IGame* game)
{
    QList<GameAccount> accounts;
    if (!game)
        return accounts;
    // Gives one account per instance, so two instances under the same account list it twice; an
    // instance without a session adds nothing.
    for (RunningGameInstance* instance : m_runningInstances.value(game->idString())) {
        if (const GameSession* session = instance->gameSession())
            accounts.append(session->gameAccount());
    }
    return accounts;
}

bool RunningGameModule::hasBlockingRunningGames(int mode)
{
    // Before quitting, any registered instance blocks. In other modes one blocks only if its
    // game's configuration does not allow logging out while it runs.
    if (mode == BeforeQuit)
        return !m_runningInstances.isEmpty();
    for (const QSet<RunningGameInstance*>& instances : qAsConst(m_runningInstances)) {
        for (RunningGameInstance* instance : instances) {
            if (!instance->game()->resolvedGameConfiguration().allowLogoutWhileGameRunning)
                return true;
        }
    }
    return false;
}

bool RunningGameModule::wasGameStarted()
{
    return m_wasGameStarted;
}

void RunningGameModule::bringToFront(const GameStartParameters& startParameters)
{
    RunningGameInstance* instance = findInstance(startParameters);
    if (!instance) {
        LOG_ERROR("Cannot bring instance of game %1 to front.",
            startParameters.game ? startParameters.game->idStringWithBranch() : QString());
        return;
    }
    instance->bringToFront();
}

bool RunningGameModule::isGameProcess(const GameSession& session, qint64 processId)
{
    for (const QSet<RunningGameInstance*>& instances : qAsConst(m_runningInstances)) {
        for (RunningGameInstance* instance : instances) {
            // Sessions are compared by address, so the caller must pass the very object the
            // instance holds, not a copy. With a root id of 0 there is no process tree to search.
            if (instance->gameSession() != &session || instance->rootProcessId() == 0)
                continue;
            if (instance->processes().contains(processId))
                return instance->isRunningMember(processId);
            // A process that started a moment ago may ask before its start notice has come; the service knows
            // the tree as it is now.
            const QStringList chain = module<IClientServiceModule>()->getCurrentProcessChain(instance->rootProcessId());
            // The chain holds the ids as text, so process 4312 is looked up as "4312".
            return chain.contains(QString::number(processId));
        }
    }
    return false;
}

void RunningGameModule::gameTerminated(
    RunningGameInstance* runningGame, const IGame* game, const QString& sessionId, QProcess::ExitStatus)
{
    clearLastException();
    try {
        LOG_INFO("Game terminated: %1:%2", game->logIdentifier(), GameSession::logId(sessionId));
        // The session was for this start alone, so the game's library can no longer use it. It goes once the
        // other receivers of terminated (the instance's telemetry) have read it.
        QMetaObject::invokeMethod(
            this,
            [this, sessionId] {
                // This runs later from the event loop, outside the surrounding try block, so it
                // needs its own handler. It is queued before the register is searched, so the
                // session ends even if the instance is not found there.
                try {
                    module<IGameSessionModule>()->endSession(sessionId);
                } catch (const Exception& error) {
                    LOG_ERROR("Could not end the game session: %1", error.message());
                }
            },
            Qt::QueuedConnection);
        const auto found = m_runningInstances.find(game->idString());
        if (found == m_runningInstances.end())
            return;
        if (!found->contains(runningGame)) {
            LOG_WARN("terminated instance of game %1 not found in running instances", game->logIdentifier());
            return;
        }
        found->remove(runningGame);
        if (found->isEmpty())
            m_runningInstances.erase(found);
        releaseInstance(runningGame);

        const GameSession* session = runningGame->gameSession();
        // Emitted after the register is updated, so a receiver that asks for the running instances
        // no longer counts this one. The session can still be read because its end was only queued
        // above.
        emit gameStopped(game, session ? session->gameAccount() : GameAccount());
        if (!isGameRunning(game))
            emit allGameSessionsFinished(game);
        // The other receivers of terminated (the instance's telemetry) still need it.
        runningGame->deleteLater();
    } catch (const Exception& error) {
        Exceptions::RunningGameModule wrapped(error.message(), this, ZK_SITE);
        wrapped.setNestedException(error);
        keepException(wrapped);
    } catch (const std::exception& error) {
        keepStdException(error);
    } catch (...) {
        keepUnknownException();
    }
}

#include "moc_RunningGameModule.cpp"
