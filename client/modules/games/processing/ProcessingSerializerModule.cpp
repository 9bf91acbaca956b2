#include "client/modules/games/processing/ProcessingSerializerModule.h"

#include "client/modules/games/gameInstallation/IGameInstallationModule.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/games/processing/IProcessingModule.h"
#include "client/modules/online/userSession/IUserSessionModule.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"

using Modules::GameInstallation::IGameInstallationModule;

void ProcessingSerializerModule::initialize()
{
    auto* userSession = ModuleRegistry::instance()->getModule<IUserSessionModule>();
    connect(
        userSession, &IUserSessionModule::loginStatusChanged, this, &ProcessingSerializerModule::onLoginStatusChanged);
    if (userSession->isLoggedIn())
        doFirstLoginWork();
    else
        ModuleRegistry::instance()->getModule<IProcessingModule>()->setHeld(true);
}

void ProcessingSerializerModule::onLoginStatusChanged(bool isLoggedIn)
{
    guarded([this, isLoggedIn] {
        auto* processing = ModuleRegistry::instance()->getModule<IProcessingModule>();
        if (!isLoggedIn) {
            // Held first: no job may start in place of the one that is paused now.
            processing->setHeld(true);
            processing->pauseAll();
            return;
        }
        // The marks go before the hold, so that the job paused at the logout, first in line, runs first again.
        processing->resumeAll();
        processing->setHeld(false);
        doFirstLoginWork();
    });
}

void ProcessingSerializerModule::doFirstLoginWork()
{
    if (m_firstLoginWorkDone)
        return;
    // Both readings are asked for at once; neither waits for the other.
    auto* installation = ModuleRegistry::instance()->getModule<IGameInstallationModule>();
    QtPromise::PromiseSitter* sitter = QtPromise::PromiseSitter::instance();
    sitter->add(installation->readInstalledGames()->then([](const QVariant& games) {
        const auto installed = games.value<QSet<const IGame*>>();
        for (const IGame* game : installed)
            emit game->gameStateMachine()->update();
    }),
        this);
    sitter->add(installation->readGamesWithPendingInstallation()->then([](const QVariant& games) {
        const auto pending = games.value<QSet<const IGame*>>();
        auto* installation = ModuleRegistry::instance()->getModule<IGameInstallationModule>();
        for (const IGame* game : pending)
            installation->continueInstallation(game);
    }),
        this);
    // Only once the work is under way: a login that could not start it leaves it to the next one.
    m_firstLoginWorkDone = true;
}

#include "moc_ProcessingSerializerModule.cpp"
