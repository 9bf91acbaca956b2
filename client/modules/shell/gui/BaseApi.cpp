/*
 * Lets page objects act on a game that the page names only by a map. The map is reduced to a
 * platform game id and a region, the game manager answers with a promise of the game, and the
 * action runs once that promise yields one. The login check comes first, so nothing is looked up
 * or created for a page without a user.
 */
#include "client/modules/shell/gui/BaseApi.h"

#include "client/modules/games/gameManager/GameDto.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameManager/IGameManagerModule.h"
#include "client/modules/online/userSession/IUserSessionModule.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"

namespace Gui {

BaseApi::BaseApi(QObject* parent)
    : QObject(parent)
    , m_userSession(ModuleRegistry::instance()->getModule<IUserSessionModule>())
{
}

bool BaseApi::isLoggedIn() const
{
    // The pointer turns null when the module is destroyed, which then counts as logged out.
    return m_userSession && m_userSession->isLoggedIn();
}

IUserSessionModule* BaseApi::userSession() const
{
    return m_userSession;
}

void BaseApi::withGame(const QVariantMap& gameDto, std::function<void(IGame*)> action, bool existingRequired)
{
    const QString platformGameId = GameDto::platformGameId(gameDto);
    const QString region = GameDto::region(gameDto);
    if (!isLoggedIn()) {
        LOG_ERROR("Cannot perform game action for %1.%2.", platformGameId, region);
        return;
    }
    auto* gameManager = ModuleRegistry::instance()->getModule<IGameManagerModule>();
    // This must come before getOrCreateGame, which would otherwise create the very object that the
    // caller requires to exist already.
    if (existingRequired && !gameManager->doesGameObjectExist(platformGameId, region)) {
        LOG_WARN("Cannot perform game action for %1.%2. No game is created yet", platformGameId, region);
        return;
    }
    // The action is captured by value because it may run after this call has returned.
    const QtPromise::Promise::Ptr chain
        = gameManager->getOrCreateGame(platformGameId, region)->then([this, action](const QVariant& value) {
              auto* game = qobject_cast<IGame*>(value.value<QObject*>());
              if (!game)
                  return;
              // What the page asked for fails here, not in the web channel's dispatch or the event loop.
              try {
                  action(game);
              } catch (const Exception& error) {
                  LOG_ERROR("Could not perform game action for %1: %2", game->idString(), error.message());
              }
          });
    // Tied to this object: a page object that is gone acts no more.
    QtPromise::PromiseSitter::instance()->add(chain, this);
}

}

#include "moc_BaseApi.cpp"
