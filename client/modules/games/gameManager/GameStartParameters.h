#pragma once

#include "client/modules/games/gameConfiguration/StartOption.h"
#include "client/modules/online/platform/GameAccount.h"
#include "client/modules/online/userSession/UserSessionData.h"

#include <QMetaType>
#include <QString>

class IGame;

// One request to start a game: which game, with which of the player's accounts and whose session, how, and in
// which region.
class GameStartParameters
{
public:
    IGame* game = nullptr;
    GameAccount gameAccount;
    UserSessionData userSession;
    StartOption startOption;
    // Appended to the started program's arguments.
    QString additionalArguments;
    // Copied into the game session.
    QString startRegion;
};

Q_DECLARE_METATYPE(GameStartParameters)
