/*
 * Connects the client with the web page that forms its user interface. The constructor builds the
 * API objects and publishes them on a web channel; the page's state comes in through uiReady,
 * loggedIn and logout, and window requests go out as signals. The first game information and page
 * request are sent only once the page is ready and the user is logged in, in whichever order the
 * two happen.
 */
#include "client/modules/gui/BrowserView.h"

#include "client/modules/commandLine/ICommandLineModule.h"
#include "client/modules/gameManager/IGame.h"
#include "client/modules/gui/game/GameApi.h"
#include "client/modules/gui/gameLaunch/GameLaunchApi.h"
#include "client/modules/gui/message/Api.h"
#include "client/modules/gui/navigation/Api.h"
#include "client/modules/gui/patching/PatchingApi.h"
#include "client/modules/userSession/IUserSessionModule.h"
#include "shared/module/ModuleRegistry.h"

#include <QWebChannel>

namespace {
IUserSessionModule* userSession()
{
    return ModuleRegistry::instance()->getModule<IUserSessionModule>();
}
}

BrowserView::BrowserView(QObject* parent)
    : QObject(parent)
{
    // The page reads the result of logout by this name.
    qRegisterMetaType<Modules::Utils::LogoutChecker::LogoutResult>("Modules::Utils::LogoutChecker::LogoutResult");
    // Qt finds a type by its name as spelled, so the short form is registered as an alias.
    qRegisterMetaType<Modules::Utils::LogoutChecker::LogoutResult>("LogoutResult");
    m_gameApi = new Gui::Game::GameApi(this);
    m_gameLaunchApi = new Gui::GameLaunch::GameLaunchApi(this);
    m_messageApi = new Gui::Message::Api(this);
    m_navigationApi = new Gui::Navigation::Api(this);
    m_patchingApi = new Gui::Patching::PatchingApi(this);
    // Has to come last, because it registers the API objects made above.
    setupWebChannel();
}

void BrowserView::setupWebChannel()
{
    m_webChannel = new QWebChannel(this);
    m_webChannel->registerObject(QStringLiteral("__app"), this);
    m_webChannel->registerObject(QStringLiteral("gameService"), m_gameApi);
    m_webChannel->registerObject(QStringLiteral("gameLaunchService"), m_gameLaunchApi);
    m_webChannel->registerObject(QStringLiteral("messageService"), m_messageApi);
    m_webChannel->registerObject(QStringLiteral("navigationService"), m_navigationApi);
    m_webChannel->registerObject(QStringLiteral("patchingService"), m_patchingApi);
}

bool BrowserView::hiddenStart() const
{
    return ModuleRegistry::instance()->getModule<ICommandLineModule>()->hasParameter(CommandLineParameter::HiddenStart);
}

void BrowserView::Show()
{
    // With a hidden start the first call is swallowed and the second one shows the window;
    // showWindow itself makes no such test.
    if (hiddenStart() && !m_hiddenStartShowSkipped) {
        m_hiddenStartShowSkipped = true;
        return;
    }
    showWindow();
}

void BrowserView::showWindow()
{
    m_shown = true;
    emit showRequested();
}

bool BrowserView::requestClose()
{
    emit closeRequested();
    return true;
}

void BrowserView::uiReady()
{
    m_uiIsReady = true;
    sendInitialStateIfReady();
}

void BrowserView::loggedIn()
{
    // A repeated report ends here, so it does not send the initial state again.
    if (userSession()->isLoggedIn())
        return;
    // Set before the next call, which reads it back.
    userSession()->setLoggedIn(true);
    sendInitialStateIfReady();
}

Modules::Utils::LogoutChecker::LogoutResult BrowserView::logout()
{
    // The caller gets the checker's answer either way, but only Success ends the login.
    const auto result = Modules::Utils::LogoutChecker::canLogout();
    if (result == Modules::Utils::LogoutChecker::Success)
        userSession()->setLoggedIn(false);
    return result;
}

void BrowserView::sendInitialStateIfReady()
{
    if (!m_uiIsReady || !userSession()->isLoggedIn())
        return;
    m_gameApi->sendInitialGameInformation();
    m_navigationApi->emitPageRequest(m_gameContext);
}

void BrowserView::setGameContext(const GameContext& context)
{
    // Kept even when it has no game, for the next page request; the client context then stays that
    // of the previous game.
    m_gameContext = context;
    updateClientContext(context.game);
}

void BrowserView::updateClientContext(const IGame* game)
{
    if (!game)
        return;
    // Stored before the signals, so a receiver that reads it back gets the new map.
    m_clientContext = game->toVariantMap();
    emit clientContextChanged();
    emit gameContextUpdated(m_clientContext);
}
