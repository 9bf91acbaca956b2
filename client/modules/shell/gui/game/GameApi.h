#pragma once

#include "client/modules/games/gameManager/GameStart.h"
#include "client/modules/games/gameManager/GameStartParameters.h"
#include "client/modules/patching/FailureReason.h"
#include "client/modules/shell/gui/BaseApi.h"
#include "client/modules/shell/gui/game/GameInformationCache.h"
#include "client/modules/shell/gui/game/GameInformationMessage.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class IGame;
class IProcessable;

namespace Gui::Game {

// The page object "gameService": keeps the page's picture of every game current. Whatever the game's state
// machine, the patching engine, the installation module, the processing queue or the running games report
// about a game becomes one game information message; after the first full list of games each message is
// reduced to what the page does not hold yet. Nothing is sent while nobody is logged in: a logout forgets what
// the page held, and the next login starts again with the full list.
class GameApi : public BaseApi
{
    Q_OBJECT
public:
    using Operation = GameInformationMessage::Operation;
    using Status = GameInformationMessage::Status;

    explicit GameApi(QObject* parent = nullptr);

    // The reason a failed start shows on the page.
    static FailureReason::Reason failureReason(GameStart::RequestResult result);

public slots:
    // Full messages of every installed game and every game with a pending installation, in one list.
    void sendInitialGameInformation();
    void setGameAsFavourite(const QString& gameId, bool isFavourite);
    void setDisplayLocale(const QVariantMap& gameDto, const QString& displayLocale);
    void setKnownBranches(const QVariantMap& gameDto, const QVariantList& knownBranches);

signals:
    void gameInformationChanged(const QVariantList& update);

private slots:
    void connectGameSignals(const IGame* game);
    void triggerGameUpdateWithRunningGameAccounts(const GameStartParameters& startParameters);
    void triggerGameUpdateWithRunningGameAccounts(const IGame* game);
    void triggerGameUpdateWithActionsOnGameStateChange(IGame* game);
    void triggerBranchChangedGameInformationMessage(const IGame* game, const QString& branch);
    void triggerKnownBranchesChangedInformationMessage(const IGame* game);
    void onGameStartFailed(const GameStartParameters& startParameters, GameStart::RequestResult result);
    void onLoginStatusChanged(bool loggedIn);

private:
    void connectPatchingModule();
    void connectInstallationModule();
    void connectProcessingModule();
    void connectRunningGameModule();

    void sendOperationStatus(const IGame* game, Operation operation, Status status);
    void sendProgress(const IGame* game, qint64 current, qint64 total, qint64 speed);
    void sendFailure(const IGame* game, FailureReason::Reason reason, const QVariantMap& messageValues);
    void sendAborted(const IGame* game);
    QVariantMap buildFullGameInformation(const IGame* game);
    void sendGameInformation(const QVariantMap& message);
    QStringList runningGameAccountIds(const IGame* game) const;

    GameInformationCache m_cache;
    bool m_initialInformationSent = false;
};

}
