/*
 * Connects the tray icon and the hardware id with the client's other modules. Menu clicks arrive
 * as signals and become calls on the navigation and quit modules, which are looked up at the time
 * of the click; login and start-up state travels the other way, into the tray menu. The tray calls
 * do nothing until initialize() has set m_trayIcon, and login or start-up state that comes earlier
 * is not kept here.
 */
#include "client/modules/shell/systemIntegration/SystemIntegrationModule.h"

#include "client/modules/online/userSession/IUserSessionModule.h"
#include "client/modules/shell/navigation/INavigationModule.h"
#include "client/modules/shell/quitHandler/IQuitHandlerModule.h"
#include "client/modules/shell/systemIntegration/HardwareIdCreator.h"
#include "client/modules/shell/systemIntegration/SystemTrayIcon.h"
#include "client/modules/shell/toastNotification/IToastNotificationModule.h"
#include "shared/exceptions/Dependency.h"
#include "shared/module/ModuleRegistry.h"

#include <QApplication>

SystemIntegrationModule::SystemIntegrationModule(QObject* parent)
    : ISystemIntegrationModule(parent)
    , m_hardwareIdCreator(std::make_unique<HardwareIdCreator>(nullptr))
{
    // The creator emits these during the first complete hardwareId() call, so whoever wants them
    // must be connected to the module before that call.
    connect(m_hardwareIdCreator.get(),
        &HardwareIdCreator::hardwareIdChangedValid,
        this,
        &ISystemIntegrationModule::hardwareIdChangedValid);
    connect(m_hardwareIdCreator.get(),
        &HardwareIdCreator::hardwareIdChangedInvalid,
        this,
        &ISystemIntegrationModule::hardwareIdChangedInvalid);
}

SystemIntegrationModule::~SystemIntegrationModule()
{
    // Only hidden, not deleted: the icon is a process-wide object that belongs to the application.
    if (m_trayIcon)
        m_trayIcon->removeIcon();
}

void SystemIntegrationModule::setupConnections()
{
    connect(getModuleRegistry()->getModule<IUserSessionModule>(),
        &IUserSessionModule::loginStatusChanged,
        this,
        &SystemIntegrationModule::setLoggedIn);
}

void SystemIntegrationModule::initialize()
{
    // The tray icon and its menu are widget classes, which need a QApplication and not just a
    // QCoreApplication.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    m_trayIcon = SystemTrayIcon::instance();
    connect(m_trayIcon, &SystemTrayIcon::menuItemClicked, this, &SystemIntegrationModule::onTrayMenuItemClicked);
    connect(m_trayIcon, &SystemTrayIcon::iconClicked, this, &SystemIntegrationModule::bringToFront);
    connect(m_trayIcon, &SystemTrayIcon::iconDoubleClicked, this, &SystemIntegrationModule::bringToFront);
}

void SystemIntegrationModule::sendToTray()
{
    if (m_trayIcon)
        m_trayIcon->hideMainWindow();
    getModuleRegistry()->getModule<IToastNotificationModule>()->showSentWindowToTrayMessage();
}

void SystemIntegrationModule::bringToFront()
{
    if (m_trayIcon)
        m_trayIcon->showMainWindow();
}

void SystemIntegrationModule::setLoggedIn(bool isLoggedIn)
{
    if (m_trayIcon)
        m_trayIcon->setLoggedIn(isLoggedIn);
}

void SystemIntegrationModule::setStartedUp()
{
    if (m_trayIcon)
        m_trayIcon->setStartedUp(true);
}

void SystemIntegrationModule::onTrayMenuItemClicked(int identifier)
{
    // Qt does not support exceptions that leave a slot, so a missing module has to end here.
    try {
        ModuleRegistry* registry = getModuleRegistry();
        switch (identifier) {
        case SystemTrayMenu::Store:
        case SystemTrayMenu::Library:
            // Done before the navigation module is looked up, so the window comes up even when
            // that lookup throws.
            bringToFront();
            registry->getModule<INavigationModule>()->showFrontPage(
                identifier == SystemTrayMenu::Store ? Navigation::Shop : Navigation::Library, QString());
            break;
        case SystemTrayMenu::Quit:
            registry->getModule<IQuitHandlerModule>()->requestQuit();
            break;
        case SystemTrayMenu::QuitBeforeStartUp:
            // Nothing can be running or installing before start-up has finished.
            emit registry->getModule<IQuitHandlerModule>()->quitRequestAccepted();
            break;
        default:
            break;
        }
    } catch (const Exceptions::ModuleNotFound&) {
        LOG_WARN("A menu item was clicked but no module was found.");
    }
}

QByteArray SystemIntegrationModule::hardwareId()
{
    return m_hardwareIdCreator->createHardwareId();
}

#include "moc_SystemIntegrationModule.cpp"
