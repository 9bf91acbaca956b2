#pragma once

#include "client/modules/shell/gui/GameContext.h"
#include "client/modules/shell/quitHandler/LogoutChecker.h"
#include "lumet/browser/QBrowserView.h"
#include "shared/logging/ObjectLogContext.h"

#include <QVariantMap>

class QWebChannel;

namespace Gui {
namespace Game {
class GameApi;
}
namespace GameLaunch {
class GameLaunchApi;
}
namespace Message {
class Api;
}
namespace Navigation {
class Api;
}
namespace Patching {
class PatchingApi;
}
}

// The client's main window as the page sees it ("__app"), and the web channel that carries the page's objects.
// It keeps the game context of the command line and hands the page its initial state (every game, then the
// asked page) once the page is ready and the player is logged in. The window stays hidden until the page shows
// it, or ten seconds after the page began to load (not under a hidden start).
//
// Only objects made for the page go on the channel: the modules themselves never do, so that a page can call
// nothing but what it is meant to (no process starts, folder permissions or machine-wide settings).
class BrowserView : public lumet::QBrowserView
{
    Q_OBJECT
    ZK_LOG_CONTEXT
    Q_PROPERTY(QVariantMap clientContext READ clientContext NOTIFY clientContextChanged)
public:
    // Throws Exceptions::ModuleNotFound when a module the page objects need is missing.
    explicit BrowserView(QObject* parent = nullptr);

    void setGameContext(const GameContext& context);
    QVariantMap clientContext() const { return m_clientContext; }

    Gui::Message::Api* messageApi() const { return m_messageApi; }
    Gui::Game::GameApi* gameApi() const { return m_gameApi; }
    Gui::Navigation::Api* navigationApi() const { return m_navigationApi; }
    QWebChannel* webChannel() const { return m_webChannel; }
    // Whether the window has been shown (by the page or by raising it).
    bool isShown() const { return m_shown; }

    // The page is ready for its initial state.
    Q_INVOKABLE void uiReady();
    // The player logged in through the page.
    Q_INVOKABLE void loggedIn();
    // Logs the player out unless something forbids it; the page gets the reason either way.
    Q_INVOKABLE Modules::Utils::LogoutChecker::LogoutResult logout();
    // The page asks to be shown; under a hidden start its first request is ignored.
    void Show() override;

    // Shows the window and brings it to the front, also under a hidden start.
    void showWindow();

    // Closing the window is the quit handler's decision: the window stays and closeRequested tells it.
    bool RequestClose() override;

signals:
    void loadFinished();
    void gameContextUpdated(const QVariantMap& game);
    void closeRequested();
    void clientContextChanged();
    // The window was made visible.
    void shown();

private:
    void setupWebChannel();
    void setUpWindow(bool hiddenStart);
    void sendInitialStateIfReady();
    void updateClientContext(const IGame* game);
    bool hiddenStart() const;

    QWebChannel* m_webChannel = nullptr;
    Gui::Game::GameApi* m_gameApi = nullptr;
    Gui::GameLaunch::GameLaunchApi* m_gameLaunchApi = nullptr;
    Gui::Message::Api* m_messageApi = nullptr;
    Gui::Navigation::Api* m_navigationApi = nullptr;
    Gui::Patching::PatchingApi* m_patchingApi = nullptr;
    QVariantMap m_clientContext;
    GameContext m_gameContext;
    bool m_uiIsReady = false;
    bool m_hiddenStartShowSkipped = false;
    bool m_shown = false;
};
