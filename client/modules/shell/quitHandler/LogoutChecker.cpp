#include "client/modules/shell/quitHandler/LogoutChecker.h"

#include "client/modules/games/runningGame/IRunningGameModule.h"
#include "client/modules/patching/IPatchingModule.h"
#include "shared/exceptions/Exception.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"

namespace Modules::Utils {

LogoutChecker::LogoutResult LogoutChecker::canLogout()
{
    return check(IRunningGameModule::BeforeLogout, true);
}

LogoutChecker::LogoutResult LogoutChecker::canQuit()
{
    return check(IRunningGameModule::BeforeQuit, false);
}

LogoutChecker::LogoutResult LogoutChecker::check(int runningGameMode, bool patchingBlocks)
{
    try {
        // A module that does not exist (yet) runs, installs and uninstalls nothing.
        const QSharedPointer<ModuleRegistry> registry = ModuleRegistry::instance();
        auto* runningGames = registry->findChild<IRunningGameModule*>(QString(), Qt::FindDirectChildrenOnly);
        if (runningGames && runningGames->hasBlockingRunningGames(runningGameMode))
            return GameRunning;
        auto* patching
            = registry->findChild<Modules::Patching::IPatchingModule*>(QString(), Qt::FindDirectChildrenOnly);
        if (patching && patching->isInstalling(nullptr))
            return Installing;
        if (patching && patching->isUninstalling(nullptr))
            return Uninstalling;
        // For the player a download, an update or a repair is the installation: a log-out would pause it without
        // a word. Quitting leaves it to the next start, which goes on with it.
        if (patching && patchingBlocks && patching->isPatching())
            return Installing;
        return Success;
    } catch (const Exception& error) {
        // A running game whose configuration cannot be read would otherwise hold every log-out and quit hostage.
        LOG_USE_LOGGER("LogoutChecker");
        LOG_ERROR("%1", error.toString());
        return Success;
    } catch (const std::exception& error) {
        LOG_USE_LOGGER("LogoutChecker");
        LOG_ERROR("std::exception occurred: %1", QString::fromLocal8Bit(error.what()));
        return Success;
    }
}

}

#include "moc_LogoutChecker.cpp"
