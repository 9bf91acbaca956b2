#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>

class IGame;
class IUserSessionModule;

namespace Gui {

// Base of the page objects that act on games: whether a user is logged in, and which game the page's map names.
class BaseApi : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // Throws Exceptions::ModuleNotFound without the user-session module.
    explicit BaseApi(QObject* parent = nullptr);

protected:
    bool isLoggedIn() const;
    IUserSessionModule* userSession() const;
    // Runs the action with the game the map names ("gameId" and "region", else "id"), once the game manager has
    // it; with existingRequired, only for a game object that exists already. Nothing runs (with a log line)
    // while nobody is logged in; nothing runs when the game cannot be made. The action runs at once when the game
    // is at hand, else later on the main thread, never after this object is gone.
    void withGame(const QVariantMap& gameDto, std::function<void(IGame*)> action, bool existingRequired);

private:
    QPointer<IUserSessionModule> m_userSession;
};

}
