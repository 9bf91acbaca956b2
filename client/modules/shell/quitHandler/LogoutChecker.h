#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QObject>

namespace Modules::Utils {

// Whether the player may quit the client or log out now: not while a game runs (for a log-out, one whose
// configuration forbids it), is being installed or is being uninstalled; a log-out also not while a game's
// download, update or repair runs (Installing, as the player sees it). A check that fails is logged and allows:
// a broken module must never keep the player from quitting or logging out.
class LogoutChecker : public QObject
{
    Q_OBJECT
public:
    enum LogoutResult {
        Success = 0,
        Installing = 1,
        Uninstalling = 2,
        GameRunning = 3,
        Ignoring = 4,
    };
    Q_ENUM(LogoutResult)

    static LogoutResult canLogout();
    static LogoutResult canQuit();

private:
    static LogoutResult check(int runningGameMode, bool patchingBlocks);
};

}

Q_DECLARE_METATYPE(Modules::Utils::LogoutChecker::LogoutResult)
