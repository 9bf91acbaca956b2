#pragma once

#include "client/modules/games/gameManager/GameStart.h"
#include "client/modules/games/gameManager/GameStartParameters.h"
#include "client/modules/online/platform/GameAccount.h"
#include "client/modules/shell/gui/BaseApi.h"

#include <QVariantMap>

class IGame;

namespace Gui::GameLaunch {

// The page object "gameLaunchService": the page's requests to start a game, and the starts, ends and failed
// starts of every game instance, however it was started. Each request that gets as far as a lookup of the game
// is answered: by a start, by the game manager's own refusal, or by exactly one failure from here.
class GameLaunchApi : public BaseApi
{
    Q_OBJECT
public:
    explicit GameLaunchApi(QObject* parent = nullptr);

    // The page's map of a running instance: the game's id string and the account's id.
    static QVariantMap buildGameDto(const IGame* game, const GameAccount& account);

public slots:
    void startGame(const QVariantMap& gameDto);

signals:
    void gameStarted(const QVariantMap& gameDto);
    void gameStopped(const QVariantMap& gameDto);
    void gameStartFailed(const QVariantMap& gameDto, GameStart::RequestResult reason);

private slots:
    void emitGameStartedSignal(const GameStartParameters& startParameters);
    void emitGameStoppedSignal(const IGame* game, const GameAccount& account);
    void emitGameStartFailedSignal(const GameStartParameters& startParameters, GameStart::RequestResult reason);

private:
    void connectRunningGameModule();
};

}
