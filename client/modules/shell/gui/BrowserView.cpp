/*
 * Builds the main window and puts the page's objects on its web channel. The constructor creates
 * the api objects, registers them together with one facade per module, and then sets the window
 * up. Afterwards the page drives it: uiReady and loggedIn may come in either order, and whichever
 * completes the pair triggers the initial state. Showing is split in two, so that a page's request
 * can be skipped under a hidden start while showWindow always takes effect.
 */
#include "client/modules/shell/gui/BrowserView.h"

#include "client/modules/core/clientVersion/IClientVersionModule.h"
#include "client/modules/foundation/localization/ILocaleModule.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/ipc/clientService/IClientServiceModule.h"
#include "client/modules/ipc/commandLine/ICommandLineModule.h"
#include "client/modules/online/monitoring/IMonitoringModule.h"
#include "client/modules/online/settings/ISettingModule.h"
#include "client/modules/online/switchFile/ISwitchFileModule.h"
#include "client/modules/online/userSession/IUserSessionModule.h"
#include "client/modules/shell/gui/channel/ClientServiceFacade.h"
#include "client/modules/shell/gui/channel/ClientVersionFacade.h"
#include "client/modules/shell/gui/channel/LocaleFacade.h"
#include "client/modules/shell/gui/channel/MonitoringFacade.h"
#include "client/modules/shell/gui/channel/QuitHandlerFacade.h"
#include "client/modules/shell/gui/channel/SettingsFacade.h"
#include "client/modules/shell/gui/channel/SwitchFileFacade.h"
#include "client/modules/shell/gui/channel/UserSessionFacade.h"
#include "client/modules/shell/gui/game/GameApi.h"
#include "client/modules/shell/gui/gameLaunch/GameLaunchApi.h"
#include "client/modules/shell/gui/message/Api.h"
#include "client/modules/shell/gui/navigation/Api.h"
#include "client/modules/shell/gui/patching/PatchingApi.h"
#include "client/modules/shell/quitHandler/IQuitHandlerModule.h"
#include "shared/constants/Constants.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/splashScreen/SplashHostLink.h"

#include <QGuiApplication>
#include <QIcon>
#include <QWebChannel>

namespace {

// Width and height, used as both the initial and the minimum size: the user can enlarge the window
// but not shrink it below its first size.
const std::pair<int, int> windowSize { 1000, 690 };
// Unless the page shows the window first.
constexpr int showTimeoutMs = 10000;

// The page's object for a module: made for the page, never the module itself.
template <typename Facade, typename Interface> QObject* facadeFor(QObject* parent)
{
    // The lookup throws when the module is missing, so no facade is ever built around an absent
    // module. The parent owns the result.
    return new Facade(ModuleRegistry::instance()->getModule<Interface>(), parent);
}

IUserSessionModule* userSession()
{
    return ModuleRegistry::instance()->getModule<IUserSessionModule>();
}
}

// The api objects have to exist before setupWebChannel, which registers the pointers stored here.
// All of them are children of the view and go with it.
BrowserView::BrowserView(QObject* parent)
    : lumet::QBrowserView(parent)
{
    // The page reads the result of logout by this name.
    qRegisterMetaType<Modules::Utils::LogoutChecker::LogoutResult>("Modules::Utils::LogoutChecker::LogoutResult");
    // The same type under its unqualified spelling, so that a lookup by either string finds it.
    qRegisterMetaType<Modules::Utils::LogoutChecker::LogoutResult>("LogoutResult");
    m_gameApi = new Gui::Game::GameApi(this);
    m_gameLaunchApi = new Gui::GameLaunch::GameLaunchApi(this);
    m_messageApi = new Gui::Message::Api(this);
    m_navigationApi = new Gui::Navigation::Api(this);
    m_patchingApi = new Gui::Patching::PatchingApi(this);
    const bool hidden = hiddenStart();
    setupWebChannel();
    setUpWindow(hidden);
    connect(this, &lumet::QBrowserView::OnLoadEnd, this, &BrowserView::loadFinished);
}

void BrowserView::setUpWindow(bool hiddenStart)
{
    SetTitle(Constants::productDisplayName.toStdString());
    if (!QGuiApplication::windowIcon().isNull())
        SetIcon(QGuiApplication::windowIcon());
    SetInitialSize(windowSize);
    SetMinimumSize(windowSize);
    SetAllowPreferredSize(false);
    SetRememberPlacement(ModuleRegistry::instance()->getModule<ISettingModule>()->shouldRememberWindowPosition());
    SetResizable(true);
    SetUsePageTitle(false);
    SetVisibleOnCreate(false);
    // Under a hidden start no timeout is set, otherwise the window would come up by itself
    // although the start was meant to stay hidden.
    if (!hiddenStart)
        SetShowTimeout(showTimeoutMs);
}

void BrowserView::setupWebChannel()
{
    m_webChannel = new QWebChannel(this);
    // Registers this view as "__app" and connects the channel to the page.
    SetWebChannel(m_webChannel);
    // The table holds functions rather than finished objects, so that each facade is created
    // inside the loop's try block and one failure does not stop the others.
    const struct
    {
        const char* name;
        QObject* (*create)(QObject* parent);
    } facades[] = {
        { "clientService", &facadeFor<ClientServiceFacade, IClientServiceModule> },
        { "clientVersionService", &facadeFor<ClientVersionFacade, IClientVersionModule> },
        { "localeService", &facadeFor<LocaleFacade, Modules::Locale::ILocaleModule> },
        { "monitoringService", &facadeFor<MonitoringFacade, IMonitoringModule> },
        { "settingsService", &facadeFor<SettingsFacade, ISettingModule> },
        { "switchFileService", &facadeFor<SwitchFileFacade, ISwitchFileModule> },
        { "userSessionService", &facadeFor<UserSessionFacade, IUserSessionModule> },
        { "quitHandlerService", &facadeFor<QuitHandlerFacade, IQuitHandlerModule> },
    };
    for (const auto& facade : facades) {
        // A module that is missing leaves the page without its object, not without a window.
        try {
            // When create throws, registerObject is not reached and the name stays unregistered.
            // The loop then goes on with the next entry.
            m_webChannel->registerObject(QLatin1String(facade.name), facade.create(this));
        } catch (const Exception& error) {
            LOG_ERROR("The page gets no %1: %2", QLatin1String(facade.name), error.message());
        }
    }
    // These objects were created in the constructor, so no module lookup can fail at this point.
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
    // The flag limits the skip to one request per view: under a hidden start the first call
    // returns here, the second shows the window. Without the flag the page could never show itself
    // in such a run.
    if (hiddenStart() && !m_hiddenStartShowSkipped) {
        m_hiddenStartShowSkipped = true;
        return;
    }
    showWindow();
    // Only the page's own show ends the splash host: a window the show timer brings up leaves it.
    SplashScreen::closeHostWindow(0);
}

void BrowserView::showWindow()
{
    m_shown = true;
    // The qualified call matters: an unqualified Show would land in the override above, which
    // calls back into this method.
    lumet::QBrowserView::Show();
    emit shown();
}

bool BrowserView::RequestClose()
{
    // Nothing is closed here. The request only goes out as a signal, which GuiModule connects to
    // the quit handler.
    emit closeRequested();
    return true;
}

void BrowserView::uiReady()
{
    // The flag is never reset, so after a logout the next login sends the initial state without
    // another uiReady.
    m_uiIsReady = true;
    sendInitialStateIfReady();
}

void BrowserView::loggedIn()
{
    // A repeated report from the page ends here and does not send the initial state a second time.
    if (userSession()->isLoggedIn())
        return;
    // The session has to be updated first, because sendInitialStateIfReady asks it whether the
    // player is logged in.
    userSession()->setLoggedIn(true);
    sendInitialStateIfReady();
}

Modules::Utils::LogoutChecker::LogoutResult BrowserView::logout()
{
    const auto result = Modules::Utils::LogoutChecker::canLogout();
    // With any other result the session stays as it is, and the page learns the reason from the
    // returned value.
    if (result == Modules::Utils::LogoutChecker::Success)
        userSession()->setLoggedIn(false);
    return result;
}

// Called from both uiReady and loggedIn; the call that comes first finds the other condition unmet
// and returns. The games go out before the page request, so that the page already knows the game a
// request may name. The context is kept afterwards, so a later login sends it again.
void BrowserView::sendInitialStateIfReady()
{
    if (!m_uiIsReady || !userSession()->isLoggedIn())
        return;
    m_gameApi->sendInitialGameInformation();
    m_navigationApi->emitPageRequest(m_gameContext);
}

void BrowserView::setGameContext(const GameContext& context)
{
    // Storing the context does not open the page it names; that request leaves with the next
    // initial state. Only the client context is passed on at once.
    m_gameContext = context;
    updateClientContext(context.game);
}

void BrowserView::updateClientContext(const IGame* game)
{
    // A front page has no game. The previous map then stays in place and no signal is sent.
    if (!game)
        return;
    // The map is a snapshot taken now, and it is stored before the signals so that a reader of the
    // property sees the new value.
    m_clientContext = game->toVariantMap();
    emit clientContextChanged();
    emit gameContextUpdated(m_clientContext);
}

#include "moc_BrowserView.cpp"
