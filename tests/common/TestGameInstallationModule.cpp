/*
 * Notes what callers ask for and answers at once with what the test has set. The two readings
 * count themselves and share reading(), while the install, add and uninstall calls write a line to
 * one list and then throw or return false. Only the uninstall entry methods do real work, through
 * UninstallRegistry.
 */
#include "tests/common/TestGameInstallationModule.h"

#include "client/modules/games/gameInstallation/UninstallRegistry.h"
#include "shared/exceptions/InternalError.h"

namespace {
QString installation(
    const char* call, const IGame* game, const QString& directory, const Locale& locale, bool shortcutWanted)
{
    // One arg() call fills all the places in a single pass, so a "%1" in a folder's name is left
    // as it is.
    return QStringLiteral("%1(%2, %3, %4, %5)")
        .arg(QLatin1String(call),
            game->idString(),
            directory,
            locale.format(QStringLiteral("ll-CC")),
            shortcutWanted ? QStringLiteral("shortcut") : QStringLiteral("no shortcut"));
}
}

bool TestGameInstallationModule::installGame(
    IGame* game, const QString& directory, const Locale& locale, bool shortcutWanted)
{
    calls << installation("installGame", game, directory, locale, shortcutWanted);
    throwIfAsked();
    return false;
}

bool TestGameInstallationModule::addInstalledGame(
    IGame* game, const QString& directory, const Locale& locale, bool shortcutWanted)
{
    calls << installation("addInstalledGame", game, directory, locale, shortcutWanted);
    throwIfAsked();
    return false;
}

bool TestGameInstallationModule::uninstallGame(const IGame* game)
{
    calls << QStringLiteral("uninstallGame(%1)").arg(game->idString());
    throwIfAsked();
    return false;
}

QtPromise::Promise::Ptr TestGameInstallationModule::readInstalledGames()
{
    // Counted before the outcome is chosen, so rejected readings count as well.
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
    // Only the pointer is kept: the game must live as long as the test looks at it.
    continued << game;
    return continues;
}

QtPromise::Promise::Ptr TestGameInstallationModule::reading(const QVariant& games) const
{
    // One switch for both readings. The promise is already settled when the caller gets it.
    if (readingsRejected)
        return QtPromise::Promise::createRejected(
            Exceptions::InternalError(QStringLiteral("unreadable"), this, ZK_SITE));
    return QtPromise::Promise::createResolved(games);
}

void TestGameInstallationModule::throwIfAsked() const
{
    if (callsThrow)
        throw Exceptions::InternalError(QStringLiteral("refused"), this, ZK_SITE);
}

void TestGameInstallationModule::writeUninstallEntry(const IGame* game)
{
    // The qualified name matters: without it the method would call itself without end.
    UninstallRegistry::writeUninstallEntry(game);
}

void TestGameInstallationModule::removeUninstallEntry(const IGame* game)
{
    UninstallRegistry::removeUninstallEntry(game);
}
