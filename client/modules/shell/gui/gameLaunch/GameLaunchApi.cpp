/*
 * Takes the page's start requests to the game manager and turns the running game module's signals
 * into signals for the page. A request is read from the page's map, the game is looked up through
 * a promise, and the start itself happens in the promise's callback. Failures found during a
 * request echo the request map, while forwarded events carry a fresh map with the two keys of
 * buildGameDto().
 */
#include "client/modules/shell/gui/gameLaunch/GameLaunchApi.h"

#include "client/modules/games/gameManager/GameDto.h"
#include "client/modules/games/gameManager/GameIdentifiers.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameManager/IGameManagerModule.h"
#include "client/modules/games/runningGame/IRunningGameModule.h"
#include "shared/exceptions/InternalError.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"

namespace Gui::GameLaunch {

using QtPromise::Promise;

GameLaunchApi::GameLaunchApi(QObject* parent)
    : BaseApi(parent)
{
    connectRunningGameModule();
}

void GameLaunchApi::connectRunningGameModule()
{
    try {
        // The module is fetched before the connections, so when that throws none of the three is
        // made; the object still exists, and only the log tells that events will not arrive.
        auto* runningGames = ModuleRegistry::instance()->getModule<IRunningGameModule>();
        connect(runningGames, &IRunningGameModule::gameStarted, this, &GameLaunchApi::emitGameStartedSignal);
        connect(runningGames, &IRunningGameModule::gameStopped, this, &GameLaunchApi::emitGameStoppedSignal);
        connect(runningGames, &IRunningGameModule::gameStartFailed, this, &GameLaunchApi::emitGameStartFailedSignal);
    } catch (const Exception& error) {
        LOG_ERROR("GameLaunchApi could not connect to RunningGameModule: %1", error.message());
    }
}

QVariantMap GameLaunchApi::buildGameDto(const IGame* game, const GameAccount& account)
{
    // Needs a game that is not null; the three forwarding slots check this before they call.
    return QVariantMap {
        { QStringLiteral("id"), makeGameIdString(game) },
        { QStringLiteral("gameAccount"), account.id },
    };
}

void GameLaunchApi::startGame(const QVariantMap& gameDto)
{
    // Without a login the request ends here with no signal to the page.
    if (!isLoggedIn())
        return;
    try {
        GameStartParameters request;
        // The request is read before the lookup starts, so that an exception while reading lands
        // in the outer catch and is answered there once.
        request.gameAccount = GameDto::gameAccount(gameDto);
        request.userSession = GameDto::userSession(gameDto);
        request.startRegion = GameDto::startRegion(gameDto);
        const QString launchOption = GameDto::launchOption(gameDto);
        auto* gameManager = ModuleRegistry::instance()->getModule<IGameManagerModule>();

        // Each road through the chain answers the page at most once: a lookup that fails says GameNotFound and
        // ends the chain resolved, so that the failure of a start is not reported on top of it.
        const Promise::Ptr chain
            = gameManager->getOrCreateGame(GameDto::platformGameId(gameDto), GameDto::region(gameDto))
                  ->then(
                      [request, launchOption](const QVariant& value) -> Promise::Ptr {
                          // An exception is turned into a rejected promise here, which leads to
                          // fail() below and its GameCannotBeStarted. The outer catch is no help
                          // for a callback that runs after startGame() has returned.
                          try {
                              GameStartParameters parameters = request;
                              // The value is expected to hold a QObject pointer; an empty value or
                              // an object of another kind ends as null.
                              parameters.game = qobject_cast<IGame*>(value.value<QObject*>());
                              if (!parameters.game)
                                  throw Exceptions::InternalError(
                                      QStringLiteral("The game lookup gave no game."), nullptr, ZK_SITE);
                              parameters.startOption
                                  = parameters.game->resolvedGameConfiguration().getStartOption(launchOption);
                              ModuleRegistry::instance()->getModule<IGameManagerModule>()->playGame(parameters);
                              return Promise::createResolved();
                          } catch (const Exception& error) {
                              return Promise::createRejected(error);
                          }
                      },
                      [this, gameDto]() -> Promise::Ptr {
                          emit gameStartFailed(gameDto, GameStart::GameNotFound);
                          return Promise::createResolved();
                      })
                  ->fail([this, gameDto] { emit gameStartFailed(gameDto, GameStart::GameCannotBeStarted); });
        QtPromise::PromiseSitter::instance()->add(chain, this);
    } catch (const Exception& error) {
        LOG_ERROR("Could not start game: %1", error.message());
        emit gameStartFailed(gameDto, GameStart::GameCannotBeStarted);
    }
}

void GameLaunchApi::emitGameStartedSignal(const GameStartParameters& startParameters)
{
    // Without a game there is no id to build the map from, so the event is dropped.
    if (startParameters.game)
        emit gameStarted(buildGameDto(startParameters.game, startParameters.gameAccount));
}

void GameLaunchApi::emitGameStoppedSignal(const IGame* game, const GameAccount& account)
{
    if (game)
        emit gameStopped(buildGameDto(game, account));
}

void GameLaunchApi::emitGameStartFailedSignal(
    const GameStartParameters& startParameters, GameStart::RequestResult reason)
{
    if (startParameters.game)
        emit gameStartFailed(buildGameDto(startParameters.game, startParameters.gameAccount), reason);
}

}

#include "moc_GameLaunchApi.cpp"
