/*
 * Decides whether a game may start and then starts it, brings it to the front or reports the
 * refusal. playGame and prepareGameForLaunch both go through checkGameCanBeStarted, which answers
 * with a promise because the update status is fetched asynchronously. A refusal is an ordinary
 * resolved value, and only an exception becomes a rejection. Since games and this object may be
 * gone when the answer arrives, the continuations hold them through QPointer.
 */
#include "client/modules/games/gameManager/GameStartChecks.h"

#include "client/modules/games/gameConfiguration/GameConfigurationException.h"
#include "client/modules/games/gameInstallation/IGameInstallationModule.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/games/runningGame/IRunningGameModule.h"
#include "client/modules/patching/IPatchingModule.h"
#include "shared/logging/Logging.h"
#include "shared/logging/NDC.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/SignatureCheck.h"
#include "shared/promise/PromiseSitter.h"
#include "shared/utils/FileUtils.h"

#include <QPointer>

#include <memory>

using Modules::GameInstallation::IGameInstallationModule;
using Modules::Patching::IPatchingModule;
using QtPromise::Promise;

namespace {

IRunningGameModule* runningGameModule()
{
    return ModuleRegistry::instance()->getModule<IRunningGameModule>();
}

// All three ids are needed; a single empty one makes the account invalid.
bool hasValidGameAccount(const GameStartParameters& startParameters)
{
    const GameAccount& account = startParameters.gameAccount;
    return !account.id.isEmpty() && !account.clientId.isEmpty() && !account.gameId.isEmpty();
}

// The error line of prepareGameForLaunch for a refused check.
QString refusalText(GameStart::RequestResult result)
{
    switch (result) {
    case GameStart::GameAlreadyRunning:
        return QStringLiteral("Cannot start game, already running");
    case GameStart::GameCannotBeStarted:
        return QStringLiteral("Cannot start game.");
    case GameStart::GameNotUpToDate:
        return QStringLiteral("Cannot start game, not up to date.");
    case GameStart::GameNotSigned:
        return QStringLiteral("Cannot start game, not signed");
    case GameStart::GameNotFound:
        return QStringLiteral("Cannot start game, its start program was not found.");
    case GameStart::GameCanBeStarted:
        break;
    }
    // Reached for GameCanBeStarted, which is no refusal and has no text. The switch has no
    // default, so a compiler can warn when a new result is left out.
    return QString();
}

}

GameStartChecks::GameStartChecks(QObject* parent)
    : QObject(parent)
{
}

// Checks the request itself first, then the game. Each refusal made here ends in gameStartFailed
// with its reason, so listeners learn of it in the same way whether it came at once or after the
// asynchronous checks.
void GameStartChecks::playGame(const GameStartParameters& startParameters)
{
    // Held by pointer because the logging context exists only for a game with an identifier. It
    // ends with this method, so it does not cover a continuation that runs later.
    std::unique_ptr<Logging::NDC> ndc;
    if (startParameters.game && !startParameters.game->logIdentifier().isEmpty())
        ndc = std::make_unique<Logging::NDC>(startParameters.game->logIdentifier());

    IRunningGameModule* runningGames = runningGameModule();
    if (!startParameters.game) {
        LOG_ERROR("Cannot start game without a game.");
        emit runningGames->gameStartFailed(startParameters, GameStart::GameCannotBeStarted);
        return;
    }
    // Only games handled by the platform need an account; for others an empty one passes, and the
    // session check below still applies.
    if (startParameters.game->isHandledByPlatform() && !hasValidGameAccount(startParameters)) {
        LOG_ERROR("Cannot start game with invalid game account.");
        emit runningGames->gameStartFailed(startParameters, GameStart::GameCannotBeStarted);
        return;
    }
    if (!startParameters.userSession.isValid()) {
        LOG_ERROR("Cannot start game with invalid user session.");
        emit runningGames->gameStartFailed(startParameters, GameStart::GameCannotBeStarted);
        return;
    }

    const Promise::Ptr checked = checkGameCanBeStarted(startParameters.game, startParameters.startOption);
    // The update status may arrive after this object was destroyed, so the continuation tests self
    // before using it. The start parameters are captured by value, as the caller's reference may
    // no longer be valid by then.
    const QPointer<GameStartChecks> self(this);
    const Promise::Ptr continued = checked->then([self, startParameters](const QVariant& value) {
        if (!self)
            return;
        const auto result = value.value<GameStart::RequestResult>();
        if (result == GameStart::GameCanBeStarted) {
            self->startOrBringToFront(startParameters);
            return;
        }
        LOG_USE_LOGGER("GameStartChecks");
        LOG_ERROR("Cannot start game: %1", GameStart::keyText(result));
        emit runningGameModule()->gameStartFailed(startParameters, result);
    });
    // The shared sitter takes the chain, not this object, so the chain can outlive it; that is why
    // self is guarded.
    QtPromise::PromiseSitter::instance()->add(continued);
}

// Runs the same checks as playGame but with the default start option and without account or
// session. Success tells the game that its session is prepared; a refusal is only logged, and no
// gameStartFailed is emitted.
void GameStartChecks::prepareGameForLaunch(IGame* game)
{
    StartOption startOption;
    // Only a missing default option is handled here; any other exception goes on to the caller.
    try {
        startOption = game->resolvedGameConfiguration().getDefaultStartOption();
    } catch (const Exceptions::GameConfiguration::StartOptionDoesNotExist&) {
        LOG_ERROR("Default start option is missing");
        return;
    }
    const QPointer<IGame> target(game);
    const Promise::Ptr continued = checkGameCanBeStarted(game, startOption)->then([target](const QVariant& value) {
        const auto result = value.value<GameStart::RequestResult>();
        if (result == GameStart::GameCanBeStarted) {
            if (target)
                target->gameSessionPrepared();
            return;
        }
        LOG_USE_LOGGER("GameStartChecks");
        LOG_ERROR(refusalText(result));
    });
    QtPromise::PromiseSitter::instance()->add(continued);
}

// Resolves with a RequestResult inside a QVariant. The local checks run at once and can settle the
// promise before the method returns; only a game that passes them and can be started costs a
// request for its update status.
Promise::Ptr GameStartChecks::checkGameCanBeStarted(IGame* game, const StartOption& startOption)
{
    const auto resolved
        = [](GameStart::RequestResult result) { return Promise::createResolved(QVariant::fromValue(result)); };
    try {
        const QString path
            = ModuleRegistry::instance()->getModule<IGameInstallationModule>()->startExePath(game, startOption);
        // The order is fixed: the program's existence, its signature, the game's state, then what runs.
        if (!FileUtils::fileExists(path))
            return resolved(GameStart::GameNotFound);
        const QString issuer = game->resolvedGameConfiguration().authenticodeIssuerName;
        // A configuration that names no issuer asks for no signature, so the file is then not
        // verified.
        if (!issuer.isEmpty() && !AuthenticodeVerifier::verifyFile(path, issuer))
            return resolved(GameStart::GameNotSigned);

        if (game->canBeStarted()) {
            const QPointer<IGame> target(game);
            // The state may allow a start while the update status does not: only UpToDate passes,
            // and any other value gives GameNotUpToDate and moves the state machine on, provided
            // the game still exists.
            return ModuleRegistry::instance()->getModule<IPatchingModule>()->fetchUpdateStatus(game)->then(
                [target](const QVariant& value) {
                    const int status = value.toInt();
                    if (status == IPatchingModule::UpToDate)
                        return Promise::createResolved(QVariant::fromValue(GameStart::GameCanBeStarted));
                    LOG_USE_LOGGER("GameStartChecks");
                    LOG_ERROR("Cannot start game because it's not up-to-date.");
                    // A repair that did not complete goes on from the game's check, before any update.
                    if (target && status == IPatchingModule::RepairPending)
                        emit target->gameStateMachine()->checkingForUpdate();
                    else if (target)
                        emit target->gameStateMachine()->detectedAsOutOfDate();
                    return Promise::createResolved(QVariant::fromValue(GameStart::GameNotUpToDate));
                });
        }
        // The state has already ruled out a start; this only finds the reason. With a running
        // instance the result is GameAlreadyRunning, without one GameCannotBeStarted.
        if (runningGameModule()->isGameRunning(game)) {
            LOG_WARN("Cannot start instance because another instance is running.");
            return resolved(GameStart::GameAlreadyRunning);
        }
        LOG_ERROR("Cannot start instance although no instance is running.");
        return resolved(GameStart::GameCannotBeStarted);
    } catch (const Exception& error) {
        // Turns an exception from the synchronous checks into a rejection, so callers receive it
        // through the promise like a failure of the status request.
        return Promise::createRejected(error);
    }
}

void GameStartChecks::startOrBringToFront(const GameStartParameters& startParameters)
{
    IRunningGameModule* runningGames = runningGameModule();
    // Games with this setting may run several instances, so a running one is no reason to hold
    // back another start.
    const bool neverBlocks = startParameters.game
        && startParameters.game->resolvedGameConfiguration().doNotBlockPlayButtonOnRunningGameInstance;
    // With an instance running and the setting off, its window comes to the front and no start is
    // requested; with the setting on, the start goes ahead.
    if (runningGames->hasRunningInstance(startParameters) && !neverBlocks) {
        runningGames->bringToFront(startParameters);
        return;
    }
    // This only asks the game; once its state machine accepts, the start reaches
    // GameManagerModule::startGameSession, which launches it.
    startParameters.game->requestGameStart(startParameters);
}

#include "moc_GameStartChecks.cpp"
