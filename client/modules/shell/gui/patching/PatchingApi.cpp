/*
 * Turns the page's patching commands into calls on a game's state machine, the processing module
 * or the installation module. Each command for one game hands its map and a small function to
 * withGame, with a flag saying whether the game has to exist already. Update and the two repairs
 * only signal the state machine; abort, pause, resume and the installation commands go straight to
 * a module. The slots without a game act on the whole queue and bypass withGame: pause and resume
 * test the login themselves, clearing the queue does not.
 */
#include "client/modules/shell/gui/patching/PatchingApi.h"

#include "client/modules/games/gameInstallation/IGameInstallationModule.h"
#include "client/modules/games/gameManager/GameDto.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/games/processing/IProcessingModule.h"
#include "shared/module/ModuleRegistry.h"

namespace Gui::Patching {

namespace {

// Looked up on every call, so no module pointer is kept here between commands.
IProcessingModule* processing()
{
    return ModuleRegistry::instance()->getModule<IProcessingModule>();
}

Modules::GameInstallation::IGameInstallationModule* installation()
{
    return ModuleRegistry::instance()->getModule<Modules::GameInstallation::IGameInstallationModule>();
}

constexpr bool mustExist = true;
constexpr bool mayBeCreated = false;

}

PatchingApi::PatchingApi(QObject* parent)
    : BaseApi(parent)
{
}

void PatchingApi::startUpdate(const QVariantMap& gameDto)
{
    // Emitting the machine's own signal leaves it to the machine's connections what an update
    // leads to in its present state.
    withGame(
        gameDto, [](IGame* game) { emit game->gameStateMachine()->update(); }, mustExist);
}

void PatchingApi::startQuickRepair(const QVariantMap& gameDto)
{
    withGame(
        gameDto, [](IGame* game) { emit game->gameStateMachine()->quickRepair(); }, mustExist);
}

void PatchingApi::startFullRepair(const QVariantMap& gameDto)
{
    withGame(
        gameDto, [](IGame* game) { emit game->gameStateMachine()->fullRepair(); }, mustExist);
}

void PatchingApi::switchToBranch(const QVariantMap& gameDto)
{
    // Read out first and captured by value, so the function carries its own copy of the branch
    // instead of a reference to the map.
    const QString branch = GameDto::branch(gameDto);
    withGame(
        gameDto, [branch](IGame* game) { game->switchBranch(branch); }, mustExist);
}

void PatchingApi::abort(const QVariantMap& gameDto)
{
    withGame(
        gameDto, [](IGame* game) { processing()->abort(game); }, mustExist);
}

void PatchingApi::uninstallGame(const QVariantMap& gameDto)
{
    withGame(
        gameDto, [](IGame* game) { installation()->uninstallGame(game); }, mustExist);
}

// Passes mayBeCreated because a game that is about to be installed need not be known yet. Locale
// and shortcut wish travel in the map, so the function captures the whole map by value.
void PatchingApi::installGame(const QVariantMap& gameDto, const QString& path)
{
    withGame(
        gameDto,
        [gameDto, path](IGame* game) {
            installation()->installGame(game, path, GameDto::locale(gameDto), GameDto::createShortcut(gameDto));
        },
        mayBeCreated);
}

void PatchingApi::addInstalledGame(const QVariantMap& gameDto, const QString& path)
{
    withGame(
        gameDto,
        [gameDto, path](IGame* game) {
            installation()->addInstalledGame(game, path, GameDto::locale(gameDto), GameDto::createShortcut(gameDto));
        },
        mayBeCreated);
}

void PatchingApi::forceStart(const QVariantMap& gameDto)
{
    withGame(
        gameDto,
        [](IGame* game) {
            // When the machine refuses, the command ends here without a start and without an error
            // for the page.
            if (game->gameStateMachine()->canProcessingStart())
                processing()->start(game);
        },
        mustExist);
}

void PatchingApi::pause(const QVariantMap& gameDto)
{
    withGame(
        gameDto, [](IGame* game) { processing()->pause(game); }, mustExist);
}

void PatchingApi::resume(const QVariantMap& gameDto)
{
    withGame(
        gameDto, [](IGame* game) { processing()->resume(game); }, mustExist);
}

void PatchingApi::pause()
{
    if (isLoggedIn())
        processing()->pauseAll();
}

void PatchingApi::resume()
{
    if (isLoggedIn())
        processing()->resumeAll();
}

void PatchingApi::stopPatchingOperations()
{
    processing()->clear();
}

}

#include "moc_PatchingApi.cpp"
