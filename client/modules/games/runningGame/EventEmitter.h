#pragma once

#include "client/modules/games/gameManager/GameStart.h"
#include "client/modules/games/gameManager/GameStartParameters.h"
#include "shared/logging/ObjectLogContext.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace RunningGame {

// Reports every start attempt to the telemetry: "game_launch" for each successful or failed start and
// "game_failed" for a failed one. Owned by the running-game module, which connects its signals here.
class EventEmitter : public QObject
{
    Q_OBJECT
    ZK_NAMED_LOG_CONTEXT("RunningGame::EventEmitter")
public:
    explicit EventEmitter(QObject* parent = nullptr);

    // The telemetry's name of a refusal; "unknown" for anything else.
    static QString reasonText(GameStart::RequestResult result);

public slots:
    void sendSuccessfulGameLaunchEvent(const GameStartParameters& startParameters);
    void sendFailedGameLaunchEvent(const GameStartParameters& startParameters, GameStart::RequestResult result);
    // path: the start program, reported without the user's home folder.
    void sendGameFailedEvent(
        const GameStartParameters& startParameters, GameStart::RequestResult result, const QString& path);

private:
    void sendGameLaunchEvent(const GameStartParameters& startParameters, QVariantMap attributes);
};

}
