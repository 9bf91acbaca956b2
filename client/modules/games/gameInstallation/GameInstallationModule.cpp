/*
 * Carries games through installing, continuing an interrupted installation, adopting files already
 * on disk, and uninstalling. A request first asks the game's state machine or its stored state
 * whether it may go ahead, then writes the records it needs, connects the handlers for the end and
 * emits the signal that sets the machine going. The handlers get their game from ownGame and
 * complete the records or take them back, depending on what is left on disk. The flags of
 * GameStateSetting tie the requests together, also across an interruption.
 */
#include "client/modules/games/gameInstallation/GameInstallationModule.h"

#include "client/modules/foundation/fileSystem/IFileSystemModule.h"
#include "client/modules/foundation/taskDialog/ITaskDialogModule.h"
#include "client/modules/games/gameConfiguration/GameConfigurationException.h"
#include "client/modules/games/gameInstallation/GameInstallationDirectoryValidator.h"
#include "client/modules/games/gameInstallation/RegistryGameReader.h"
#include "client/modules/games/gameInstallation/UninstallRegistry.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/games/gameSetting/IGameSettingModule.h"
#include "client/modules/online/settings/ISettingModule.h"
#include "client/modules/patching/PatchingException.h"
#include "client/modules/shell/shortcut/IShortcutModule.h"
#include "shared/exceptions/Exception.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/taskDialog/TaskDialogHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Modules::GameInstallation {

using FileSystem::IFileSystemModule;

const QString GameInstallationModule::iconFileName = QStringLiteral("zkicon.ico");

namespace {

// These are text ids: qtTrId looks them up when the dialog is shown, and gives the id itself when
// no translation is loaded.
const char* const confirmTitleId = "GameInstallation.Uninstall_Confirm_Title";
const char* const confirmMessageId = "GameInstallation.Uninstall_Confirm_Message";

IFileSystemModule* fileSystem()
{
    return ModuleRegistry::instance()->getModule<IFileSystemModule>();
}

IGameSettingModule* gameSettings()
{
    return ModuleRegistry::instance()->getModule<IGameSettingModule>();
}

// Records the game as installed. The mark of a repair that did not complete stays, and whether that repair waits for
// the player: the files may still be half mended, and only a completed repair may take the mark back.
void recordInstalled(const IGame* game)
{
    // The mask lets just the two repair flags through. A state of InstallationPending,
    // InstallationContinued and RepairPending is thus written back as Installed and RepairPending.
    const int repair
        = GameStateSetting::read(game) & (GameStateSetting::RepairPending | GameStateSetting::RepairHeld);
    GameStateSetting::write(game, GameStateSetting::Installed | repair);
}
}

GameInstallationModule::GameInstallationModule(QObject* parent)
    : IGameInstallationModule(parent)
{
}

// A function set here replaces the dialog in confirmUninstallation; an empty one brings the dialog
// back.
void GameInstallationModule::setUninstallConfirmation(Confirmation confirmation)
{
    m_confirmation = std::move(confirmation);
}

void GameInstallationModule::setShortcutWanted(const IGame* game, bool wanted)
{
    ModuleRegistry::instance()->getModule<IShortcutModule>()->setShortcutWanted(game, wanted);
}

// An empty string stands for every failure here: a game not recorded as installed, a missing
// default option, an unknown folder, or a program outside the folder. Callers must test for it
// before using the path.
QString GameInstallationModule::startExePath(const IGame* game, const StartOption& startOption)
{
    if (!GameStateSetting::hasFlag(game, GameStateSetting::InstalledMask)) {
        LOG_ERROR("Game is not installed");
        return QString();
    }
    StartOption option = startOption;
    // Only an option with neither type nor program is replaced, such as the StartOption() that
    // iconPath passes. One with a type but no program is kept and ends in an empty path.
    if (option.isEmpty()) {
        try {
            option = game->resolvedGameConfiguration().getStartOption(StartOption::defaultType);
        } catch (const Exceptions::GameConfiguration::StartOptionDoesNotExist&) {
            LOG_ERROR("Default start option is missing");
            return QString();
        }
    }
    QString location;
    try {
        // The folder comes from the stored settings, not from the game object, and a failure to
        // load it throws.
        location = gameSettings()->loadInstallationLocation(game);
    } catch (const Exception& error) {
        LOG_ERROR("Game %1 has no installation folder: %2", game->logIdentifier(), error.message());
        return QString();
    }
    // Empty for a program that the configuration would put outside the game's folder.
    const QString path = option.executablePathIn(QDir(location));
    LOG_TRACE("Game %1 - startExePath is %2", game->logIdentifier(), path);
    return path;
}

QtPromise::Promise::Ptr GameInstallationModule::readGames(int stateMask)
{
    // The reader has to live as long as the read does, so it cannot be a local object. The module
    // is its parent and deletes it at the latest.
    auto* reader = new RegistryGameReader(this);
    // The mask is captured by value, since the filter may still be called after this method has
    // returned.
    const QtPromise::Promise::Ptr promise
        = reader->read([stateMask](const IGame* game) { return GameStateSetting::hasFlag(game, stateMask); });
    // The promise's end is the reader's end. deleteLater puts the deletion off to the event loop,
    // so a reader that is still on the call stack is not destroyed under itself.
    connect(promise.data(), &QObject::destroyed, reader, &QObject::deleteLater);
    return promise;
}

QtPromise::Promise::Ptr GameInstallationModule::readInstalledGames()
{
    return readGames(GameStateSetting::InstalledMask);
}

QtPromise::Promise::Ptr GameInstallationModule::readGamesWithPendingInstallation()
{
    return readGames(GameStateSetting::InstallationPending);
}

// Called before install() is emitted, so that a machine that ends at once still finds its
// handlers. The connections stay after the installation, and UniqueConnection keeps a second try
// of the same game from running a handler twice. It works with member functions but not with
// lambdas.
void GameInstallationModule::connectInstallationHandlers(const IGame* game)
{
    IGameStateMachine* machine = game->gameStateMachine();
    connect(machine,
        &IGameStateMachine::installationCompleted,
        this,
        &GameInstallationModule::onInstallationCompleted,
        Qt::UniqueConnection);
    connect(machine,
        &IGameStateMachine::installationFailed,
        this,
        &GameInstallationModule::onInstallationEndedWithoutSuccess,
        Qt::UniqueConnection);
    connect(machine,
        &IGameStateMachine::installationAborted,
        this,
        &GameInstallationModule::onInstallationEndedWithoutSuccess,
        Qt::UniqueConnection);
}

bool GameInstallationModule::installGame(
    IGame* game, const QString& directory, const Locale& displayLocale, bool shortcutWanted)
{
    // Read once, before the write further down replaces it: both the test for a continued
    // installation and the confirmed folder depend on the earlier state.
    const int state = GameStateSetting::read(game);
    // A continued installation is under way; the confirmed folder alone waits for this call.
    const bool continued = GameStateSetting::hasFlag(state, GameStateSetting::InstallationPending)
        && GameStateSetting::hasFlag(state, GameStateSetting::InstallationContinued);
    // This refusal is silent, while an unfit folder below is also reported through
    // installationFailed.
    if (!game->gameStateMachine()->canInstall() || continued)
        return false;
    // Without the flag the confirmed folder is empty, and then no folder that holds files is
    // accepted.
    const QString confirmed = GameStateSetting::hasFlag(state, GameStateSetting::FolderConfirmed)
        ? GameStateSetting::confirmedFolder(game)
        : QString();
    QDir folder(directory);
    // The folder goes in as the player's choice and comes back as the final one, for instance
    // "/home/a/Games" as "/home/a/Games/X" when the game's folder name is X. From here on the
    // folder counts, not the directory argument.
    const int reason = GameInstallationDirectoryValidator::prepareInstallationDirectory(folder, game, confirmed);
    if (reason != FailureReason::None) {
        QVariantMap values;
        // For this reason the folder is certain to be the final one that holds the files; for
        // other reasons it may have stopped at an earlier stage, so it is not passed on.
        if (reason == FailureReason::FolderNotEmpty)
            values.insert(QStringLiteral("directory"), QDir::toNativeSeparators(folder.absolutePath()));
        emit installationFailed(game, static_cast<FailureReason::Reason>(reason), values);
        return false;
    }
    setShortcutWanted(game, shortcutWanted);
    // Locale and folder are set before the uninstall entry is written, because that call is given
    // nothing but the game.
    game->setDisplayLocale(displayLocale);
    game->setInstallationDirectory(folder);
    UninstallRegistry::writeUninstallEntry(game);
    // The files of the earlier try stay: the download goes on over them, checking each.
    const bool goesOn = !confirmed.isEmpty()
        && QFileInfo(folder.absolutePath()).canonicalFilePath() == QFileInfo(confirmed).canonicalFilePath();
    if (goesOn)
        LOG_INFO("Game %1: installing again into %2, where an earlier installation left files",
            game->logIdentifier(),
            folder.absolutePath());
    // The state is written before the machine starts, so that an installation cut short is found
    // again by readGamesWithPendingInstallation. FolderConfirmed goes along only when the earlier
    // folder is used again; for a new folder the mark is dropped.
    GameStateSetting::write(
        game, GameStateSetting::InstallationPending | (goesOn ? GameStateSetting::FolderConfirmed : 0));
    connectInstallationHandlers(game);
    emit game->gameStateMachine()->install();
    return true;
}

// Relies on the records that installGame wrote: folder, locale and shortcut wish are neither
// checked nor set again, and InstallationPending is the one condition.
bool GameInstallationModule::continueInstallation(const IGame* game)
{
    const int state = GameStateSetting::read(game);
    if (!GameStateSetting::hasFlag(state, GameStateSetting::InstallationPending))
        return false;
    LOG_INFO("Continuing the interrupted installation of %1", game->logIdentifier());
    // The flag is added to the state, so a FolderConfirmed mark survives. Together with
    // InstallationPending it makes installGame refuse the same game from now on.
    GameStateSetting::write(game, state | GameStateSetting::InstallationContinued);
    connectInstallationHandlers(game);
    emit game->gameStateMachine()->install();
    return true;
}

// Takes over files that are already in place. Unlike installGame it neither creates a folder nor
// appends the game's name, so the directory must be the game's own folder. A machine that is not
// ready gives a silent false; the later refusals are reported through addGameFailed.
bool GameInstallationModule::addInstalledGame(
    IGame* game, const QString& directory, const Locale& displayLocale, bool shortcutWanted)
{
    if (!game->gameStateMachine()->canAddGame())
        return false;
    QDir folder(directory);
    try {
        GameInstallationDirectoryValidator::validateExistingInstallationDirectory(folder);
    } catch (const Exceptions::Patching&) {
        emit addGameFailed(game, FailureReason::FolderTreeIsForbidden, {});
        return false;
    }
    setShortcutWanted(game, shortcutWanted);
    // When there is no default option the exception leaves this one untouched, with an empty
    // program. The check below therefore covers a missing option and an option without a program
    // alike.
    StartOption option;
    try {
        option = game->resolvedGameConfiguration().getStartOption(StartOption::defaultType);
    } catch (const Exceptions::GameConfiguration::StartOptionDoesNotExist&) {
    }
    if (option.executable.isEmpty()) {
        emit addGameFailed(game, FailureReason::InvalidGameConfiguration, {});
        return false;
    }
    // Empty when the program would lie outside the folder: no game of this configuration is there.
    const QString program = option.executablePathIn(folder);
    // The default program stands for the whole game here: when it exists, the folder is accepted,
    // and no other file is looked at.
    if (program.isEmpty() || !fileSystem()->fileExists(program)) {
        emit addGameFailed(game, FailureReason::GameNotFound, {});
        return false;
    }
    game->setDisplayLocale(displayLocale);
    game->setInstallationDirectory(folder);
    UninstallRegistry::writeUninstallEntry(game);
    GameStateSetting::write(game, GameStateSetting::Installed);
    // A game has four entries under its key, three for the ends of a repair and one for the
    // machine's destruction. The test keeps a second call from adding them again while the first
    // verification is still open. onVerificationEnded removes them, so a later, ordinary repair
    // does not complete an installation.
    if (!m_verificationConnections.contains(game)) {
        IGameStateMachine* machine = game->gameStateMachine();
        for (auto signal : { &IGameStateMachine::repairCompleted,
                 &IGameStateMachine::repairFailed,
                 &IGameStateMachine::repairAborted })
            m_verificationConnections.insert(
                game, connect(machine, signal, this, &GameInstallationModule::onVerificationEnded));
        // A game that goes away takes its machine's connections with it; its entries must go too, or a later game
        // at the same address would be taken for it.
        m_verificationConnections.insert(game,
            connect(machine, &QObject::destroyed, this, [this, game] { m_verificationConnections.remove(game); }));
    }
    emit game->gameStateMachine()->addGame();
    return true;
}

bool GameInstallationModule::confirmUninstallation(const IGame* game) const
{
    // A confirmation that was set decides alone, and no dialog is shown.
    if (m_confirmation)
        return m_confirmation(game);
    auto* dialogs = ModuleRegistry::instance()->getModule<ITaskDialogModule>();
    // An answer other than Yes counts as a refusal, whichever way the dialog was closed.
    return dialogs->showMessage(qtTrId(confirmTitleId), game->displayName(), qtTrId(confirmMessageId))
        == TaskDialogHelper::Yes;
}

bool GameInstallationModule::uninstallGame(const IGame* game)
{
    // Asked before the dialog too, so that the player is not made to confirm something that cannot
    // start.
    if (!game->gameStateMachine()->canUninstallationStart())
        return false;
    // The request comes from a page or a link, which anybody may have made: nothing goes before the user said so.
    if (!confirmUninstallation(game)) {
        LOG_INFO("Game %1: the uninstallation was not confirmed", game->logIdentifier());
        return false;
    }
    // The dialog ran an event loop: the machine may have moved on meanwhile.
    if (!game->gameStateMachine()->canUninstallationStart())
        return false;
    IGameStateMachine* machine = game->gameStateMachine();
    connect(machine,
        &IGameStateMachine::uninstallationCompleted,
        this,
        &GameInstallationModule::onUninstallationCompleted,
        Qt::UniqueConnection);
    connect(machine,
        &IGameStateMachine::uninstallationFailed,
        this,
        &GameInstallationModule::onUninstallationEndedWithoutSuccess,
        Qt::UniqueConnection);
    connect(machine,
        &IGameStateMachine::uninstallationAborted,
        this,
        &GameInstallationModule::onUninstallationEndedWithoutSuccess,
        Qt::UniqueConnection);
    // The true that follows says that the uninstallation was set going, not that it succeeded; the
    // handlers connected above learn the outcome.
    emit machine->uninstallationStarted();
    return true;
}

// Takes away the game's stored settings and its list of installed files. An unfit id ends the
// method before either is touched.
void GameInstallationModule::removeGameSettings(const IGame* game)
{
    auto* settings = ModuleRegistry::instance()->getModule<ISettingModule>();
    const QString id = game->platformGameId();
    // A name from outside must stay one group below the games' group.
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.contains(QLatin1Char('\\')))
        return;
    QString group = id;
    // A coupled game keeps its settings per region: id "abc" with region "EU" gives "abc/EU". The
    // group "abc" above it then goes only when it is empty, so the settings of another region
    // survive.
    if (game->isClientServerLocaleCoupled() && !game->region().isEmpty())
        group += QLatin1Char('/') + game->region();
    settings->removeGroup(QSettings::SystemScope, ISettingModule::Games, group);
    settings->removeGroupIfEmpty(QSettings::SystemScope, ISettingModule::Games, id);
    // The file list describes files that are gone or no longer the game's.
    ModuleRegistry::instance()->getModule<IGameSettingModule>()->removeInstalledFiles(game);
}

void GameInstallationModule::writeUninstallEntry(const IGame* game)
{
    UninstallRegistry::writeUninstallEntry(game);
}

void GameInstallationModule::removeUninstallEntry(const IGame* game)
{
    UninstallRegistry::removeUninstallEntry(game);
}

// Without the fallback the path is returned whether or not the icon exists. With it, a missing
// icon gives way to the program of the default start option, which is empty when startExePath
// fails, so the result may be empty too.
QString GameInstallationModule::iconPath(const IGame* game, bool fallBackToStartProgram)
{
    const QString icon = game->installationDirectory().absoluteFilePath(iconFileName);
    if (!fallBackToStartProgram || fileSystem()->fileExists(icon))
        return icon;
    return startExePath(game, StartOption());
}

// Works only inside a slot that a signal has called, because sender() is null otherwise; a handler
// called directly would find its report ignored. The reported game must be the one that the
// sending machine holds, and a null report never matches. Handlers must stop on null.
const IGame* GameInstallationModule::ownGame(const IGame* reported, const char* report) const
{
    const auto* machine = qobject_cast<const IGameStateMachine*>(sender());
    if (!machine || !machine->game() || machine->game() != reported) {
        LOG_WARN("Ignoring %1 for %2 from the machine of %3",
            QString::fromLatin1(report),
            reported ? reported->logIdentifier() : QStringLiteral("no game"),
            machine && machine->game() ? machine->game()->logIdentifier() : QStringLiteral("no game"));
        return nullptr;
    }
    return machine->game();
}

void GameInstallationModule::completeInstallation(const IGame* game)
{
    // The state comes first, because startExePath gives no program for a game that is not recorded
    // as installed.
    recordInstalled(game);
    UninstallRegistry::writeDisplayIcon(game);
    // A missing shortcut does not undo the installation. When creating it throws, the reset is
    // skipped and the wish stays recorded.
    try {
        auto* shortcuts = ModuleRegistry::instance()->getModule<IShortcutModule>();
        shortcuts->createShortcut(game);
        shortcuts->resetShortcutWanted(game);
    } catch (const Exception& error) {
        LOG_ERROR("Game <%1>: no desktop shortcut. <%2>", game->logIdentifier(), error.message());
    }
}

void GameInstallationModule::onInstallationCompleted(const IGame* reported)
{
    if (const IGame* game = ownGame(reported, "installationCompleted"))
        completeInstallation(game);
}

// Serves a failed and an aborted installation alike. The records of the try are removed, and when
// files are left, their folder is remembered for installGame.
void GameInstallationModule::onInstallationEndedWithoutSuccess(const IGame* reported)
{
    const IGame* game = ownGame(reported, "the end of an installation");
    if (!game)
        return;
    // What the installation wrote stays where it is: the folder remains the game's, so that the next Install goes
    // on there rather than finding a folder that is not empty.
    const QDir folder = game->installationDirectory();
    // Has to be found out before removeGameSettings runs, since hasFilesOnDisk may need the stored
    // location. It also answers true when the location is unknown, so the folder must be absolute
    // as well: otherwise there would be no path to remember.
    const bool keepsFolder = folder.isAbsolute() && hasFilesOnDisk(game);
    // A failure here is logged and does not keep the folder from being remembered below.
    try {
        removeGameSettings(game);
        UninstallRegistry::removeUninstallEntry(game);
    } catch (const Exception& error) {
        LOG_ERROR("Game <%1>: cannot delete registry keys. <%2>", game->logIdentifier(), error.toString());
    }
    if (!keepsFolder)
        return;
    LOG_INFO("Game %1: the installation ended without success; %2 stays the game's folder for the next try",
        game->logIdentifier(),
        folder.absolutePath());
    // Both records follow the removal, which therefore cannot take them away. The state holds no
    // InstallationPending, so the next installGame does not take the game for a continued one, and
    // reads the folder back as the confirmed one.
    GameStateSetting::write(game, GameStateSetting::FolderConfirmed);
    GameStateSetting::keepConfirmedFolder(game, QDir::cleanPath(folder.absolutePath()));
}

void GameInstallationModule::onUninstallationCompleted(const IGame* reported)
{
    const IGame* game = ownGame(reported, "uninstallationCompleted");
    if (!game)
        return;
    // A shortcut that cannot be removed is logged and leaves the uninstallation completed.
    try {
        ModuleRegistry::instance()->getModule<IShortcutModule>()->removeShortcut(game);
    } catch (const Exception& error) {
        LOG_ERROR("Game <%1>: desktop shortcut not removed. <%2>", game->logIdentifier(), error.message());
    }
}

// Tells the handlers of failed runs whether to keep a game's records. An existing but empty folder
// counts as no files; in doubt the answer is true, so that records are not dropped while the files
// may remain.
bool GameInstallationModule::hasFilesOnDisk(const IGame* game) const
{
    QDir folder = game->installationDirectory();
    // A relative path means that the game object has no usable folder, so the stored location is
    // asked instead.
    if (folder.isRelative()) {
        try {
            folder.setPath(gameSettings()->loadInstallationLocation(game));
        } catch (const Exception&) {
            // Where the game lies is unknown, so its files may well be there.
            return true;
        }
    }
    return folder.exists() && !fileSystem()->isDirectoryEmpty(folder.absolutePath());
}

// Decides by the disk, not by how the uninstallation ended: an abort before anything was deleted
// and a failure halfway both leave files, and the game is then recorded as installed again.
void GameInstallationModule::onUninstallationEndedWithoutSuccess(const IGame* reported)
{
    const IGame* game = ownGame(reported, "the end of an uninstallation");
    if (!game)
        return;
    if (hasFilesOnDisk(game)) {
        // The game stays installed, with the whole record: an uninstallation that failed while removing the
        // records may have taken the entry already, and without it the game could not be uninstalled again.
        recordInstalled(game);
        UninstallRegistry::writeUninstallEntry(game);
        return;
    }
    // The files are gone: recording the game as installed would offer a game that cannot start. What is left of
    // its records goes, the entry first, so that a failure there leaves the settings that say where it was.
    LOG_WARN(
        "Game %1: the uninstallation failed after the files were removed; removing its records", game->logIdentifier());
    // Both calls share one try block, so an exception from the first skips the second; the order
    // described above depends on that.
    try {
        UninstallRegistry::removeUninstallEntry(game);
        removeGameSettings(game);
    } catch (const Exception& error) {
        LOG_ERROR("Game <%1>: cannot delete registry keys. <%2>", game->logIdentifier(), error.toString());
    }
}

// The end of the first verification of an adopted game. Completed, failed and aborted all arrive
// here and all complete the installation; a repair mark in the state survives this through
// recordInstalled.
void GameInstallationModule::onVerificationEnded(const IGame* reported)
{
    const IGame* game = ownGame(reported, "the end of a verification");
    if (!game)
        return;
    // The connections are cut before the installation is completed, so that this runs once per
    // adoption. values() returns a list of its own, which leaves the map free to change, and it
    // includes the connection to the machine's destruction.
    for (const QMetaObject::Connection& connection : m_verificationConnections.values(game))
        disconnect(connection);
    m_verificationConnections.remove(game);
    completeInstallation(game);
}

}

#include "moc_GameInstallationModule.cpp"
