#include "tests/common/TestGameInstallationModule.h"

#include "shared/exceptions/InternalError.h"

QtPromise::Promise::Ptr TestGameInstallationModule::readInstalledGames()
{
    ++installedGamesRead;
    return reading(installedGames);
}

QtPromise::Promise::Ptr TestGameInstallationModule::readGamesWithPendingInstallation()
{
    ++pendingGamesRead;
    return reading(pendingGames);
}

bool TestGameInstallationModule::continueInstallation(const IGame* game)
{
    continued << game;
    return continues;
}

QtPromise::Promise::Ptr TestGameInstallationModule::reading(const QVariant& games) const
{
    if (readingsRejected)
        return QtPromise::Promise::createRejected(
            Exceptions::InternalError(QStringLiteral("unreadable"), this, ZK_SITE));
    return QtPromise::Promise::createResolved(games);
}
