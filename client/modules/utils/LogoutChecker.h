#pragma once

#include <QMetaType>
#include <QObject>

namespace Modules::Utils {

// Whether the player may log out (or the client quit) now: not while a game runs that does not allow it, nor
// while games are installed or uninstalled.
class LogoutChecker
{
    Q_GADGET
public:
    enum LogoutResult : int {
        Success = 0,
        Installing = 1,
        Uninstalling = 2,
        GameRunning = 3,
        // Only for quit requests.
        Ignoring = 4,
    };
    Q_ENUM(LogoutResult)

    static LogoutResult canLogout();
};

}

Q_DECLARE_METATYPE(Modules::Utils::LogoutChecker::LogoutResult)
