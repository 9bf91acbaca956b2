#include "client/modules/games/gameInstallation/GameInstallationDirectoryValidator.h"

#include "client/modules/foundation/fileSystem/IFileSystemModule.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/ipc/clientService/IClientServiceModule.h"
#include "client/modules/patching/PatchingException.h"
#include "shared/exceptions/InternalError.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/StatePaths.h"
#include "shared/platform/UserAccount.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/GameFolders.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace Modules::GameInstallation::GameInstallationDirectoryValidator {

using FileSystem::IFileSystemModule;

namespace {

const QString forbiddenTreeMessage = QStringLiteral("Folder tree %1 is forbidden.");
const QString forbiddenFolderMessage
    = QStringLiteral("Could not install into %1 as we flagged the folder as forbidden.");
const QString createFailedMessage = QStringLiteral("Unable to create folder %1. %2");
const QString protectedMessage = QStringLiteral("Folder %1 is protected. %2");
const QString notEmptyMessage = QStringLiteral("Folder %1 is not empty.");

const QChar separator = QLatin1Char('/');

[[noreturn]] void refuse(const QString& message, const QString& path, FailureReason::Reason reason)
{
    throw Exceptions::Patching(message.arg(path), nullptr, ZK_SITE, reason);
}

IFileSystemModule* fileSystem()
{
    return ModuleRegistry::instance()->getModule<IFileSystemModule>();
}

IClientServiceModule* clientService()
{
    return ModuleRegistry::instance()->getModule<IClientServiceModule>();
}

enum class Entry {
    Missing,
    Link,
    Directory,
    Other,
};

// What is at the path itself, a link not followed.
Entry entryAt(const QString& path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return Entry::Missing;
    if (S_ISLNK(info.st_mode))
        return Entry::Link;
    return S_ISDIR(info.st_mode) ? Entry::Directory : Entry::Other;
}

QString prefixOf(const QStringList& components, int count)
{
    return separator + components.mid(0, count).join(separator);
}

// Why no game may be installed at the folder (an absolute path without "." and ".."); empty when one may. A root
// itself may be chosen (the game's folder goes inside it) but never be a game's folder.
QString whyMisplaced(const QString& path, bool rootMayBeChosen)
{
    const QStringList roots = allowedRoots();
    const QStringList components = path.split(separator, Qt::SkipEmptyParts);
    // The root is the shortest head of the path that leads there: links above it are the machine's business
    // (a home folder on another disk), links below it would take the game somewhere else.
    int rootLength = -1;
    for (int count = 0; count <= components.size() && rootLength < 0; ++count) {
        if (roots.contains(FileUtils::resolvedPath(prefixOf(components, count))))
            rootLength = count;
    }
    if (rootLength < 0)
        return QStringLiteral("it lies below neither the home folder nor the machine's game folder");
    if (rootLength == components.size() && !rootMayBeChosen)
        return QStringLiteral("it is the home folder or the machine's game folder itself");
    for (int count = rootLength + 1; count <= components.size(); ++count) {
        const Entry entry = entryAt(prefixOf(components, count));
        if (entry == Entry::Link)
            return QStringLiteral("%1 is a symbolic link").arg(prefixOf(components, count));
        if (entry == Entry::Missing)
            break;
    }
    return QString();
}

// The chosen folder as an absolute path without "." and "..". Where a ".." would step back from the target of
// a link rather than from the link, the text and the disk disagree about the folder meant: that is refused.
QString cleanChosenPath(const QDir& directory)
{
    const QString given = directory.path();
    const QString absolute = QDir::isAbsolutePath(given) ? given : QDir::currentPath() + separator + given;
    const QString cleaned = QDir::cleanPath(absolute);
    const QString resolved = FileUtils::resolvedPath(absolute);
    if (resolved.isEmpty() || resolved != FileUtils::resolvedPath(cleaned)) {
        LOG_USE_LOGGER("GameInstallationDirectoryValidator");
        LOG_WARN("The chosen folder %1 leads elsewhere on disk than its text says", cleaned);
        refuse(forbiddenTreeMessage, cleaned, FailureReason::FolderTreeIsForbidden);
    }
    return cleaned;
}

// In the machine's game folder a user's games go to the user's own folder (GameFolders::machineUserFolder), which
// no other user can take: a chosen folder there moves into it when it is the game folder itself or lies in a
// folder directly in it that is not the user's (missing, or another user's, whose name the user cannot have). What
// the user already has there (a game folder from before the users had their own) stays the choice.
QString inOwnPlace(const QString& chosen)
{
    const QString machine = FileUtils::resolvedPath(StatePaths::machineGameFolder());
    const QString own = GameFolders::machineUserFolder(UserAccount::fromUserId(uint(::geteuid())).name());
    const QString resolved = FileUtils::resolvedPath(chosen);
    if (machine.isEmpty() || own.isEmpty() || (resolved != machine && !resolved.startsWith(machine + separator)))
        return chosen;
    const QString rest = resolved.mid(machine.size() + 1);
    const QString first = machine + separator + rest.section(separator, 0, 0);
    struct stat info = {};
    if (!rest.isEmpty()
        && (first == own || (::lstat(QFile::encodeName(first).constData(), &info) == 0 && info.st_uid == ::geteuid())))
        return chosen;
    return rest.isEmpty() ? own : own + separator + rest;
}

// A name from outside (the platform's folder name, the region) must name one folder inside the parent.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(separator)
        && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// The game's folder inside the parent, checked as a folder the game itself would live in.
QString gameFolderIn(const QString& parent, const QString& name)
{
    const QString folder = QDir::cleanPath(parent + separator + name);
    if (!isPlainName(name))
        refuse(forbiddenFolderMessage, folder, FailureReason::FolderIsForbidden);
    if (fileSystem()->isDirectoryForbidden(QDir(folder)) != IFileSystemModule::NotForbidden)
        refuse(forbiddenFolderMessage, folder, FailureReason::FolderIsForbidden);
    const QString misplaced = whyMisplaced(folder, false);
    if (!misplaced.isEmpty()) {
        LOG_USE_LOGGER("GameInstallationDirectoryValidator");
        LOG_WARN("Not installing into %1: %2", folder, misplaced);
        refuse(forbiddenFolderMessage, folder, FailureReason::FolderIsForbidden);
    }
    return folder;
}

// Removes the folders (deepest first) as far as they are still empty folders of their own; stops at the first
// that is not, since its parents hold it.
void removeCreatedFolders(const QStringList& folders)
{
    IFileSystemModule* files = fileSystem();
    for (const QString& folder : folders) {
        if (entryAt(folder) != Entry::Directory
            || files->isDirectoryForbidden(QDir(folder)) != IFileSystemModule::NotForbidden
            || !FileUtils::isDirectoryEmpty(QDir(folder), QDir::AllEntries | QDir::Hidden | QDir::System)
            || !files->removeDirectory(folder))
            return;
    }
}

}

QStringList allowedRoots()
{
    return GameFolders::allowedRoots(uint(::geteuid()), QDir::homePath());
}

void validateInstallationDirectory(QDir& directory, const IGame* game)
{
    const QString chosen = inOwnPlace(cleanChosenPath(directory));
    directory.setPath(chosen);
    IFileSystemModule::ForbiddenState state = fileSystem()->isDirectoryForbidden(directory);
    if (state == IFileSystemModule::ForbiddenDirectoryTree)
        refuse(forbiddenTreeMessage, chosen, FailureReason::FolderTreeIsForbidden);
    const QString misplaced = whyMisplaced(chosen, true);
    if (!misplaced.isEmpty()) {
        LOG_USE_LOGGER("GameInstallationDirectoryValidator");
        LOG_WARN("Not installing into %1: %2", chosen, misplaced);
        refuse(forbiddenTreeMessage, chosen, FailureReason::FolderTreeIsForbidden);
    }

    const QString installDir = game->resolvedGameConfiguration().installDir;
    const bool pickedGameFolder
        = state == IFileSystemModule::NotForbidden && QFileInfo(chosen).fileName().toLower() == installDir.toLower();
    if (!pickedGameFolder) {
        directory.setPath(gameFolderIn(chosen, installDir));
        return;
    }
    // The user picked the game's own folder: it must be fit to hold the game itself.
    const QString unfit = whyMisplaced(chosen, false);
    if (!unfit.isEmpty()) {
        LOG_USE_LOGGER("GameInstallationDirectoryValidator");
        LOG_WARN("Not installing into %1: %2", chosen, unfit);
        refuse(forbiddenFolderMessage, chosen, FailureReason::FolderIsForbidden);
    }
}

void validateExistingInstallationDirectory(QDir& directory)
{
    const QString chosen = cleanChosenPath(directory);
    directory.setPath(chosen);
    if (fileSystem()->isDirectoryForbidden(directory) != IFileSystemModule::NotForbidden)
        refuse(forbiddenTreeMessage, chosen, FailureReason::FolderTreeIsForbidden);
    const QString misplaced = whyMisplaced(chosen, false);
    if (!misplaced.isEmpty()) {
        LOG_USE_LOGGER("GameInstallationDirectoryValidator");
        LOG_WARN("Not adopting the game in %1: %2", chosen, misplaced);
        refuse(forbiddenTreeMessage, chosen, FailureReason::FolderTreeIsForbidden);
    }
}

QStringList ensureInstallationDirectoryIsPresent(const QDir& directory)
{
    const QString path = QDir::cleanPath(directory.absolutePath());
    QStringList missing;
    for (QString folder = path; entryAt(folder) == Entry::Missing && folder != QDir::rootPath();
         folder = QFileInfo(folder).path())
        missing << folder;
    try {
        clientService()->createDirectory(QDir(path));
    } catch (const Exceptions::InternalError& error) {
        removeCreatedFolders(missing);
        throw Exceptions::Patching(
            createFailedMessage.arg(path, error.message()), nullptr, ZK_SITE, FailureReason::Unknown);
    }
    return missing;
}

void ensureInstallationDirectoryIsGranted(const QDir& directory, const QStringList& createdFolders)
{
    const QString path = QDir::cleanPath(directory.absolutePath());
    try {
        clientService()->grantFullAccessPermissions(path);
    } catch (const Exceptions::InternalError& error) {
        removeCreatedFolders(createdFolders);
        throw Exceptions::Patching(
            protectedMessage.arg(path, error.message()), nullptr, ZK_SITE, FailureReason::FolderIsProtected);
    }
}

void ensureInstallationDirectoryIsEmpty(const QDir& directory)
{
    const QString path = QDir::cleanPath(directory.absolutePath());
    if (!fileSystem()->isDirectoryEmpty(path))
        refuse(notEmptyMessage, path, FailureReason::FolderNotEmpty);
}

namespace {

QDir finalFolder(const QDir& directory, const IGame* game)
{
    const QString folder = QDir::cleanPath(directory.absolutePath());
    return QDir(game->isClientServerLocaleCoupled() ? gameFolderIn(folder, game->region()) : folder);
}

bool isSameFolder(const QDir& folder, const QString& other)
{
    const QString canonical = QFileInfo(folder.absolutePath()).canonicalFilePath();
    return !other.isEmpty() && !canonical.isEmpty() && canonical == QFileInfo(other).canonicalFilePath();
}

}

QDir resolveInstallationDirectory(const QDir& directory, const IGame* game, const QString& confirmedFolder)
{
    const QDir final = finalFolder(directory, game);
    ensureInstallationDirectoryIsPresent(final);
    if (!isSameFolder(final, confirmedFolder))
        ensureInstallationDirectoryIsEmpty(final);
    return final;
}

int prepareInstallationDirectory(QDir& directory, const IGame* game, const QString& confirmedFolder)
{
    try {
        validateInstallationDirectory(directory, game);
        const QStringList created = ensureInstallationDirectoryIsPresent(directory);
        ensureInstallationDirectoryIsGranted(directory, created);
        directory = resolveInstallationDirectory(directory, game, confirmedFolder);
        return FailureReason::None;
    } catch (const Exceptions::Patching& error) {
        // The player learns which folder holds files.
        if (error.reason() == FailureReason::FolderNotEmpty)
            directory = finalFolder(directory, game);
        return error.reason();
    } catch (...) {
        return FailureReason::Unknown;
    }
}

}
