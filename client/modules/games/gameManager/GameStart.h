#pragma once

#include <QMetaType>
#include <QObject>

// The outcomes of the checks before a game start; also the reason of every failed start.
class GameStart
{
    Q_GADGET
public:
    enum RequestResult : int {
        GameCanBeStarted = 0,
        // The game cannot be started now and an instance of it runs.
        GameAlreadyRunning = 1,
        // The request (game account, user session) or the game's state does not allow a start.
        GameCannotBeStarted = 2,
        // The update status is anything but up to date.
        GameNotUpToDate = 3,
        // The start program lacks the signature the game's configuration asks for.
        GameNotSigned = 4,
        // The start program does not exist.
        GameNotFound = 5,
    };
    Q_ENUM(RequestResult)

    // The key text of a result ("GameNotSigned"), as log lines show it.
    static QString keyText(RequestResult result);
};

Q_DECLARE_METATYPE(GameStart::RequestResult)
