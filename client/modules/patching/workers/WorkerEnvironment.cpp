/*
 * Free functions that keep no state of their own: they answer where a game is installed, change
 * its build record, clear leftover downloads and equip an executor before it runs. The build
 * functions rest on each other, with the build an update started from serving as memory for a
 * recorded build that was lost. Paths are checked where they are used: the grant works on the
 * resolved folder, and the removal works relative to an open folder descriptor.
 */
#include "client/modules/patching/workers/WorkerEnvironment.h"

#include "client/modules/foundation/fileSystem/IFileSystemModule.h"
#include "client/modules/games/gameInstallation/IGameInstallationModule.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/games/gameSetting/IGameSettingModule.h"
#include "client/modules/ipc/clientService/IClientServiceModule.h"
#include "client/modules/online/network/INetworkModule.h"
#include "client/modules/online/settings/ISettingModule.h"
#include "client/modules/online/switchFile/ISwitchFileModule.h"
#include "client/modules/patching/PatchingException.h"
#include "client/modules/patching/actions/ConfinedPath.h"
#include "client/modules/patching/workers/UpdateEntryExecutor.h"
#include "shared/exceptions/InternalError.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/AtomicFile.h"
#include "shared/utils/IOExceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Modules::Patching::WorkerEnvironment {

namespace {

// What the game setting module answers when the uninstall entry records no folder.
const QString noLocation = QStringLiteral("Games");

template <typename T> T* module()
{
    return ModuleRegistry::instance()->getModule<T>();
}

}

// Two answers mean that nothing is recorded, the module's placeholder text and the missing file,
// and both become an empty string. Other exceptions pass through to the caller.
QString installationLocation(const IGame* game)
{
    try {
        const QString location = module<IGameSettingModule>()->loadInstallationLocation(game);
        return location == noLocation ? QString() : location;
    } catch (const Exceptions::IO::File::Missing&) {
        return QString();
    }
}

// The installed flag is tested first, so a folder record that remains without it is not taken for
// an installation.
QString installedGameLocation(const IGame* game)
{
    if (!GameStateSetting::hasFlag(game, GameStateSetting::InstalledMask))
        return QString();
    return installationLocation(game);
}

void grantAccess(const QString& folder)
{
    const QFileInfo info(folder);
    // Resolves links, and is empty when the path does not exist. The forbidden test and the grant
    // both use this path, so a link to a forbidden folder is judged by its target and not by its
    // own name.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !info.isDir()) {
        throw Exceptions::Patching(QStringLiteral("No folder at %1 to grant access to.").arg(folder),
            nullptr,
            ZK_SITE,
            FailureReason::FolderDoesNotExist);
    }
    if (module<Modules::FileSystem::IFileSystemModule>()->isDirectoryForbidden(QDir(canonical))
        != Modules::FileSystem::IFileSystemModule::NotForbidden) {
        throw Exceptions::Patching(QStringLiteral("Not granting access to the forbidden folder %1.").arg(canonical),
            nullptr,
            ZK_SITE,
            FailureReason::FolderTreeIsForbidden);
    }
    module<IClientServiceModule>()->grantFullAccessPermissions(canonical);
}

// Also called with 0 by forgetInstalledBuild(); the branch is saved in that case too.
void recordInstalledBuild(IGame* game, int buildId)
{
    game->setInstalledBuildId(buildId);
    auto* settings = module<IGameSettingModule>();
    settings->saveBuildId(game, buildId);
    settings->saveBranch(game, game->branch());
}

int lastKnownBuild(const IGame* game)
{
    return game->buildId() != 0 ? game->buildId() : game->updatingFromBuildId();
}

void forgetInstalledBuild(IGame* game)
{
    // Must be read before the build is set to 0 below. With build 41 recorded, 41 is kept as the
    // starting build; a second call then finds build 0, falls back to 41 and keeps it again.
    const int known = lastKnownBuild(game);
    game->setUpdatingFromBuildId(known);
    recordInstalledBuild(game, 0);
}

// Works in two passes: the entries are first grouped by parent folder, then each folder is opened
// once and its files are looked up by name. Files without a partial download are passed over
// silently.
void removePartialDownloads(const QDir& gameFolder, const QList<PatchEntry>& entries)
{
    LOG_USE_LOGGER("WorkerEnvironment");
    const QString root = gameFolder.absolutePath();
    // The files of one folder share its descriptor, reached once.
    QHash<QString, QList<QString>> filesByFolder;
    // Keeps the folders in the order they were first met, which the hash does not.
    QStringList folders;
    for (const PatchEntry& entry : entries) {
        if (entry.isDirectory || entry.operation == PatchEntry::CreateDirectory)
            continue;
        QStringList components = ConfinedPath::components(entry.filename);
        if (components.isEmpty())
            continue;
        // Dropping the file name leaves the group's key: data/maps/a.pak goes under data/maps, and
        // a file directly in the game folder goes under the empty key.
        components.removeLast();
        const QString folder = components.join(QLatin1Char('/'));
        // Has to be asked before the next line, which creates the key and would make every folder
        // look known.
        if (!filesByFolder.contains(folder))
            folders << folder;
        filesByFolder[folder] << entry.filename;
    }
    for (const QString& folderKey : qAsConst(folders)) {
        const QList<QString> files = filesByFolder.value(folderKey);
        // Without a way there (the folder is gone, or a link stands on it) nothing of the game's can be there.
        const ConfinedPath::Folder folder = ConfinedPath::openParentFolder(root, files.constFirst(), false);
        if (folder.descriptor() < 0)
            continue;
        for (const QString& file : files) {
            const QStringList components = ConfinedPath::components(file);
            const QByteArray partial = AtomicFile::partialName(QFile::encodeName(components.constLast()));
            struct stat status = {};
            // Looks at the directory entry itself, so a link is seen as a link, fails the regular
            // file test and stays.
            if (::fstatat(folder.descriptor(), partial.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0
                || !S_ISREG(status.st_mode))
                continue;
            // Deleting by name relative to the descriptor keeps to the folder that was opened,
            // even if its path is renamed or replaced by a link in the meantime. A failure is only
            // logged, and the remaining files are still handled.
            if (::unlinkat(folder.descriptor(), partial.constData(), 0) != 0) {
                LOG_WARN("Could not remove the partial download %1: %2",
                    QFileInfo(folder.path).path() + QLatin1Char('/') + QFile::decodeName(partial),
                    QString::fromLocal8Bit(strerror(errno)));
            }
        }
    }
}

NetworkAction::Context networkContext()
{
    NetworkAction::Context context;
    context.manager = module<INetworkModule>()->getNetworkAccessManager(true);
    context.patchBaseUrl = module<ISwitchFileModule>()->getEnvironmentSwitchFile()->getPatchBaseUrl();
    context.settings = module<ISettingModule>();
    context.parallelTransfers = NetworkAction::defaultParallelTransfers;
    return context;
}

// Expects the game and the icon URL to be set already, since without either no icon path is looked
// up. An empty patch base URL is the sign of an unset network context: a creator that set one
// keeps its whole context, while one that set only other fields has them replaced.
void completeExecutor(UpdateEntryExecutor* executor)
{
    if (executor->networkContext().patchBaseUrl.isEmpty())
        executor->setNetworkContext(networkContext());
    if (!executor->clientIconUrl().isEmpty() && executor->clientIconPath().isEmpty() && executor->game()) {
        const QString icon
            = module<Modules::GameInstallation::IGameInstallationModule>()->iconPath(executor->game(), false);
        executor->setClientIcon(executor->clientIconUrl(), icon);
    }
}

}
