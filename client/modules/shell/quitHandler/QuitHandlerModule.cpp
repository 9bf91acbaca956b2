/*
 * Decides whether the client may end and announces the answer as a signal. closeClient either
 * sends the client to the tray or goes on to requestQuit, which runs decide under guarded. An
 * allowed quit first sends the close event and is accepted only when that promise has settled. A
 * denied one brings the client to the front and emits the reason, which also reaches this module's
 * own slot for the case that no front end can show it.
 */
#include "client/modules/shell/quitHandler/QuitHandlerModule.h"

#include "client/modules/games/runningGame/IRunningGameModule.h"
#include "client/modules/online/monitoring/ApplicationMonitoring.h"
#include "client/modules/online/monitoring/IMonitoringModule.h"
#include "client/modules/online/settings/ISettingModule.h"
#include "client/modules/shell/gui/IGuiModule.h"
#include "client/modules/shell/systemIntegration/ISystemIntegrationModule.h"
#include "shared/exceptions/Exception.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"

#include <QMetaEnum>
#include <QPointer>

using Modules::Utils::LogoutChecker;

QuitHandlerModule::QuitHandlerModule(QObject* parent)
    : IQuitHandlerModule(parent)
{
    qRegisterMetaType<LogoutChecker::LogoutResult>("LogoutResult");
    // Connected to the module's own signal, so a denial gets its fallback message without decide
    // having to know about the front end.
    connect(this,
        &IQuitHandlerModule::quitRequestDenied,
        this,
        &QuitHandlerModule::showErrorMessageIfFrontendIsNotAvailable);
}

void QuitHandlerModule::setCurrentGame(const IGame* game)
{
    // Kept without ownership and read again at the next allowed quit, so the caller has to replace
    // it or pass null before the game is destroyed.
    m_currentGame = game;
}

void QuitHandlerModule::setIgnoreQuitRequests(bool ignore)
{
    m_ignoreQuitRequests = ignore;
}

QString QuitHandlerModule::reasonText(LogoutChecker::LogoutResult reason)
{
    switch (reason) {
    case LogoutChecker::Success:
        return QStringLiteral("No reason.");
    case LogoutChecker::Installing:
        return QStringLiteral("A game is currently being installed.");
    case LogoutChecker::Uninstalling:
        return QStringLiteral("A game is currently being uninstalled.");
    case LogoutChecker::GameRunning:
        return QStringLiteral("A game is running.");
    case LogoutChecker::Ignoring:
        return QStringLiteral("We are probably displaying an important error to the player.");
    }
    // Reached only by a value outside the enumeration. The switch has no default label, so
    // compilers can warn when a new reason is left out.
    return QString();
}

void QuitHandlerModule::closeClient()
{
    if (getModuleRegistry()->getModule<ISettingModule>()->closeBehavior() == ISettingModule::Quit)
        requestQuit();
    else
        getModuleRegistry()->getModule<ISystemIntegrationModule>()->sendToTray();
}

void QuitHandlerModule::requestQuit()
{
    // A request that breaks on the way is announced as the module's exception, not as a reason the page would not
    // know.
    guarded([this] { decide(); });
}

void QuitHandlerModule::decide()
{
    // The ignore flag is tested first; while it is set, the running games and installations are
    // not even asked about.
    const LogoutChecker::LogoutResult reason
        = m_ignoreQuitRequests ? LogoutChecker::Ignoring : LogoutChecker::canQuit();
    if (reason == LogoutChecker::Success) {
        ModuleRegistry* registry = getModuleRegistry();
        const bool gamePlayed = registry->getModule<IRunningGameModule>()->wasGameStarted();
        QtPromise::Promise::Ptr settled
            = ApplicationMonitoring::close(*registry->getModule<IMonitoringModule>(), gamePlayed, m_currentGame);
        // The promise may settle after this module is gone, so the callback holds a guarded
        // pointer and gives up when it has become null.
        QPointer<QuitHandlerModule> self(this);
        // Using always lets the quit go ahead when the close event fails, too. The promise goes to
        // the sitter because the local pointer ends with this block.
        QtPromise::PromiseSitter::instance()->add(settled->always([self] {
            if (!self)
                return;
            LOG_USE_LOGGER("QuitHandlerModule");
            LOG_INFO("Accepting quit request. Client is now quitting.");
            emit self->quitRequestAccepted();
        }));
        return;
    }
    LOG_WARN("Denying quit request: %1", reasonText(reason));
    // Has its own try block so that a failure to raise the window cannot skip the denial signal
    // below.
    try {
        getModuleRegistry()->getModule<ISystemIntegrationModule>()->bringToFront();
    } catch (const Exception& error) {
        LOG_ERROR("Could not bring client to front: %1", error.message());
    }
    emit quitRequestDenied(reason);
}

void QuitHandlerModule::showErrorMessageIfFrontendIsNotAvailable(LogoutChecker::LogoutResult reason)
{
    try {
        IGuiModule* gui = getModuleRegistry()->getModule<IGuiModule>();
        if (gui->isFrontendAvailable())
            return;
        // The message carries the enumerator's name and not reasonText, for example "The client
        // cannot quit: GameRunning".
        gui->showErrorMessage(
            QStringLiteral("The client cannot quit: %1")
                .arg(QString::fromLatin1(QMetaEnum::fromType<LogoutChecker::LogoutResult>().valueToKey(reason))));
    } catch (const Exception& error) {
        LOG_ERROR("Could not display error message: %1", error.message());
    }
}

#include "moc_QuitHandlerModule.cpp"
