/*
 * Removes installed games by running one Uninstaller per game, held in m_uninstallers from its
 * setup until it completes, fails or throws on start. A request for a game already in that map
 * resumes its Uninstaller instead of making another. Once the Uninstaller reports completion, the
 * manager clears what is left: first files and empty folders, then the game's records, and last
 * the folders only the launcher service can remove. Exceptions on the way end as
 * uninstallationFailed, so listeners of the signals hear the outcome without catching anything
 * themselves.
 */
#include "client/modules/patching/managers/UninstallationManager.h"

#include "client/modules/foundation/fileSystem/IFileSystemModule.h"
#include "client/modules/games/gameInstallation/IGameInstallationModule.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/runningGame/IRunningGameModule.h"
#include "client/modules/ipc/clientService/IClientServiceModule.h"
#include "client/modules/patching/PatchingEventEmitter.h"
#include "client/modules/patching/PatchingException.h"
#include "client/modules/patching/actions/ClientIconAction.h"
#include "client/modules/patching/workers/Uninstaller.h"
#include "client/modules/patching/workers/Updater.h"
#include "client/modules/patching/workers/WorkerEnvironment.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/StatePaths.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/ForbiddenFolders.h"

#include <QDir>
#include <QFileInfo>

namespace Modules::Patching {

namespace {

FileSystem::IFileSystemModule* fileSystem()
{
    return ModuleRegistry::instance()->getModule<FileSystem::IFileSystemModule>();
}

// The game's folders that the launcher service made in root's game folder (the game's own, and the shared parent
// of a game with per-region folders) are the player's, but their parent may be root's: once empty, only the service
// can remove them.
void askServiceToRemoveEmptyFolders(const QDir& folder, bool coupled)
{
    const QString machine = FileUtils::resolvedPath(StatePaths::machineGameFolder());
    QStringList candidates { folder.absolutePath() };
    // For a coupled game in Title/EU the candidates are Title/EU, then Title. The child has to
    // come first, because a parent that still holds it is not empty and would be skipped.
    if (coupled)
        candidates << QFileInfo(folder.absolutePath()).path();
    for (const QString& candidate : qAsConst(candidates)) {
        const QString path = FileUtils::resolvedPath(candidate);
        // Only an existing, empty folder strictly below the machine game folder qualifies. The
        // comparison with machine itself is needed because isAtOrBelow also accepts that folder: a
        // coupled game's parent may be the shared root, which must stay. A folder that is already
        // gone fails the isDir test.
        if (machine.isEmpty() || path.isEmpty() || path == machine || !ForbiddenFolders::isAtOrBelow(path, machine)
            || !QFileInfo(path).isDir() || !fileSystem()->isDirectoryEmpty(path))
            continue;
        // Caught per candidate, so a refusal by the service leaves an empty folder and a warning
        // but does not turn a finished uninstallation into a failed one.
        try {
            ModuleRegistry::instance()->getModule<IClientServiceModule>()->removeEmptyDirectory(QDir(path));
        } catch (const Exception& error) {
            LOG_USE_LOGGER("UninstallationManager");
            LOG_WARN("The empty folder %1 stays: %2", path, error.message());
        }
    }
}
}

UninstallationManager::UninstallationManager(QObject* parent)
    : QObject(parent)
{
}

void UninstallationManager::uninstall(IGame* game)
{
    try {
        if (Uninstaller* uninstaller = m_uninstallers.value(game)) {
            LOG_INFO("Resuming uninstallation for game %1", game->logIdentifier());
            uninstaller->resume();
        } else {
            startUninstaller(game);
        }
    } catch (const Exception& error) {
        LOG_ERROR("Could not uninstall game %1: %2", game->logIdentifier(), error.message());
        emit uninstallationFailed(game, FailureReason::Unknown, QVariantMap());
        dropUninstaller(game);
    }
}

bool UninstallationManager::isUninstalling() const
{
    // An Uninstaller waiting to be resumed still counts, as it stays in the map until it is
    // dropped.
    return !m_uninstallers.isEmpty();
}

void UninstallationManager::verifyGameIsNotRunning(const IGame* game) const
{
    if (ModuleRegistry::instance()->getModule<IRunningGameModule>()->isGameRunning(game)) {
        // The reason carried here does not reach listeners: startUninstaller catches this
        // exception and reports GameIsRunning in its place.
        throw Exceptions::Patching(
            QStringLiteral("Cannot uninstall game <%1>, it is running.").arg(game->logIdentifier()),
            this,
            ZK_SITE,
            FailureReason::Unknown);
    }
}

void UninstallationManager::setEventEmitter(PatchingEventEmitter* eventEmitter)
{
    // Each use checks for null, so without an emitter the manager reports through its signals
    // alone.
    m_eventEmitter = eventEmitter;
}

Uninstaller* UninstallationManager::createUninstaller()
{
    return new Uninstaller(this);
}

void UninstallationManager::startUninstaller(IGame* game)
{
    LOG_INFO("Starting uninstallation for <%1>", game->logIdentifier());
    try {
        verifyGameIsNotRunning(game);
    } catch (const Exceptions::Patching&) {
        // Listeners get the started signal before the failure, as they would for an uninstallation
        // that fails later. No Uninstaller exists yet, so the map is untouched and a later request
        // begins afresh.
        emit uninstallationStarted(game);
        emit uninstallationFailed(game, FailureReason::GameIsRunning, QVariantMap());
        return;
    }
    Uninstaller* uninstaller = setupUninstaller(game);
    emit uninstallationStarted(game);
    if (m_eventEmitter)
        m_eventEmitter->uninstallationStarted(uninstaller);
    // Started last, when the game is in the map and the reports are connected, so that even an
    // outcome reported from within start() is handled. An exception goes on to uninstall(), which
    // reports the failure and drops the Uninstaller.
    uninstaller->start();
}

Uninstaller* UninstallationManager::setupUninstaller(IGame* game)
{
    Uninstaller* uninstaller = createUninstaller();
    dropUninstaller(game);
    m_uninstallers.insert(game, uninstaller);
    uninstaller->setGame(game);
    connect(uninstaller, &ActionExecutor::failed, this, [this, game, uninstaller] {
        onUninstallerFailed(game, uninstaller);
    });
    connect(uninstaller, &ActionExecutor::completed, this, [this, game, uninstaller] {
        onUninstallerCompleted(game, uninstaller);
    });
    return uninstaller;
}

void UninstallationManager::onUninstallerFailed(IGame* game, Uninstaller* uninstaller)
{
    const FailureReason::Reason reason = uninstaller->failureReason();
    if (m_eventEmitter)
        m_eventEmitter->uninstallationFailed(uninstaller);
    // Dropped before the signal goes out: a listener that asks for the uninstallation again then
    // gets a new Uninstaller rather than resuming the failed one.
    dropUninstaller(game);
    emit uninstallationFailed(game, reason, QVariantMap());
}

void UninstallationManager::onUninstallerCompleted(IGame* game, Uninstaller* uninstaller)
{
    const QDir folder = uninstaller->targetDirectory();
    // A folder the client may not touch keeps everything; the records go all the same.
    const bool keepsFiles = uninstaller->keepsFiles();
    try {
        // Dropping only schedules the deletion, so the pointer can still be handed to the event
        // emitter further down. The folder and keepsFiles were copied beforehand and do not depend
        // on it.
        dropUninstaller(game);
        if (!keepsFiles) {
            // The files go before the empty directory tree, since a folder still holding one of
            // them would not be empty. If one of these steps throws, the game's records stay and
            // the uninstallation is reported as failed.
            removeIconFile(game);
            removeClientFiles(folder);
            fileSystem()->removeEmptyDirectoryTree(folder);
        }
        removeGameRegistration(game);
        if (!keepsFiles && game->isClientServerLocaleCoupled()) {
            // The per-region folders of such a game share a parent that goes with the last of them.
            const QString parent = QFileInfo(folder.absolutePath()).absolutePath();
            // With Title/EU just removed, Title stays as long as Title/NA or anything else is in
            // it.
            if (fileSystem()->isDirectoryEmpty(parent))
                fileSystem()->removeDirectory(parent);
        }
        // Comes after the client's own attempts, so the service is asked only about folders that
        // are still there.
        if (!keepsFiles)
            askServiceToRemoveEmptyFolders(folder, game->isClientServerLocaleCoupled());
        if (m_eventEmitter)
            m_eventEmitter->uninstallationCompleted(uninstaller);
        emit uninstallationCompleted(game);
    } catch (const Exception& error) {
        LOG_ERROR("Error in removing installation folder %1: %2", folder.absolutePath(), error.message());
        if (m_eventEmitter)
            m_eventEmitter->uninstallationFailed(uninstaller);
        m_uninstallers.remove(game);
        emit uninstallationFailed(game, FailureReason::Unknown, QVariantMap());
    }
}

void UninstallationManager::removeIconFile(const IGame* game)
{
    const QString iconPath
        = ModuleRegistry::instance()->getModule<GameInstallation::IGameInstallationModule>()->iconPath(game, false);
    if (!fileSystem()->remove(iconPath))
        LOG_WARN("Could not remove the icon file of %1", game->logIdentifier());
    const QString source = iconPath + ClientIconAction::sourceSuffix;
    // The source file may never have been there, so its absence is no cause for a warning. A
    // failed removal of either file is logged and does not stop the uninstallation.
    if (QFileInfo(source).isFile() && !fileSystem()->remove(source))
        LOG_WARN("Could not remove the icon's source file of %1", game->logIdentifier());
}

void UninstallationManager::removeClientFiles(const QDir& folder)
{
    // What the client itself left in the game folder besides the build's files and their partial downloads (which
    // the Uninstaller removed): the work files of an update that did not end. Links are neither followed nor
    // removed.
    if (!folder.exists())
        return;
    Updater::removePatchFiles(folder);
}

void UninstallationManager::removeGameRegistration(IGame* game)
{
    ModuleRegistry::instance()->getModule<GameInstallation::IGameInstallationModule>()->removeUninstallEntry(game);
    // The build in memory goes with the stored one: an installation later in this session must not find it
    // recorded already.
    game->setInstalledBuildId(0);
    ModuleRegistry::instance()->getModule<GameInstallation::IGameInstallationModule>()->removeGameSettings(game);
}

void UninstallationManager::dropUninstaller(IGame* game)
{
    // Does nothing for a game without an Uninstaller. Disconnecting keeps a dropped one from
    // reporting any further, and the deletion is deferred because this also runs inside handlers
    // of the Uninstaller's own signals, where deleting the sender at once would pull it from under
    // its caller.
    if (Uninstaller* uninstaller = m_uninstallers.take(game)) {
        disconnect(uninstaller, nullptr, this, nullptr);
        uninstaller->deleteLater();
    }
}

}

#include "moc_UninstallationManager.cpp"
