/*
 * Answers with the first obstacle found, asking about running games, then installs, then
 * uninstalls, so a caller learns of just one when several apply.
 */
#include "client/modules/utils/LogoutChecker.h"

#include "client/modules/patching/IPatchingModule.h"
#include "client/modules/runningGame/IRunningGameModule.h"
#include "shared/module/ModuleRegistry.h"

namespace Modules::Utils {

LogoutChecker::LogoutResult LogoutChecker::canLogout()
{
    const QSharedPointer<ModuleRegistry> registry = ModuleRegistry::instance();
    // The running-game module is required here, unlike the patching module below, which is looked
    // up with findChild and may be null.
    if (registry->getModule<IRunningGameModule>()->hasBlockingRunningGames(IRunningGameModule::BeforeLogout))
        return GameRunning;
    // A client without its patching engine installs and uninstalls nothing.
    const auto patching
        = registry->findChild<Modules::Patching::IPatchingModule*>(QString(), Qt::FindDirectChildrenOnly);
    // Both ask about all games together.
    if (patching && patching->isInstalling(nullptr))
        return Installing;
    if (patching && patching->isUninstalling(nullptr))
        return Uninstalling;
    return Success;
}

}
