/*
 * Turns events of the client into translated desktop notifications. The public slots go through
 * showToast(), which asks canShowMessages() and then hands over to DesktopNotifications.
 * initialize() has to run first and find a session bus, otherwise every toast is refused. The tray
 * message also reads a flag in the settings and sets it once the desktop has accepted the toast.
 */
#include "client/modules/shell/toastNotification/ToastNotificationModule.h"

#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/online/settings/ISettingModule.h"
#include "client/modules/shell/toastNotification/DesktopNotifications.h"
#include "shared/constants/Constants.h"
#include "shared/exceptions/Exception.h"
#include "shared/module/ModuleRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace {
// How long a notification stays on the screen.
constexpr int expireMs = 7000;
const QString iconFileName = QStringLiteral("ApplicationIcon.png");
}

ToastNotificationModule::ToastNotificationModule(QObject* parent)
    : IToastNotificationModule(parent)
    , m_notifications(new DesktopNotifications(this))
{
}

void ToastNotificationModule::initialize()
{
    if (!DesktopNotifications::isCompatible()) {
        LOG_ERROR("Error, your system in not supported!");
        return;
    }
    m_notifications->setApplicationName(Constants::productDisplayName);
    m_initialized = true;
}

// The settings are asked again for each toast, so a change applies to the next one. An exception
// while asking counts as notifications switched off.
bool ToastNotificationModule::canShowMessages()
{
    if (!m_initialized) {
        LOG_ERROR("Error, ToastNotificationModule::showSentWindowToTrayMessage called but lib was not initialized!");
        return false;
    }
    try {
        return getModuleRegistry()->getModule<ISettingModule>()->areNotificationsEnabled();
    } catch (const Exception&) {
        LOG_ERROR("Error, ToastNotificationModule::canShowMessages exception thrown!");
        return false;
    }
}

void ToastNotificationModule::showToast(const QString& title, const QString& text, std::function<void(bool)> accepted)
{
    if (!canShowMessages()) {
        // Here the callback runs before showToast() returns; on the normal way it runs later, when
        // the service has answered.
        if (accepted)
            accepted(false);
        return;
    }
    // The icon is looked for beside the program. If it is missing, an empty path is passed and the
    // notification is still sent.
    const QString icon = QDir(QCoreApplication::applicationDirPath()).filePath(iconFileName);
    // This wrapper is needed because DesktopNotifications calls its callback unchecked, while game
    // toasts pass none.
    m_notifications->show(title, text, QFileInfo::exists(icon) ? icon : QString(), expireMs, [accepted](bool shown) {
        if (accepted)
            accepted(shown);
    });
}

// Both ids are translation ids, and the display name fills the message's place marker. The game is
// dereferenced at once, so it must not be null.
void ToastNotificationModule::showGameToast(const char* titleId, const char* messageId, const IGame* game)
{
    showToast(qtTrId(titleId), qtTrId(messageId).arg(game->displayName()));
}

void ToastNotificationModule::showGameInstalledMessage(const IGame* game)
{
    showGameToast("Client.Toast.GameInstalled_Title", "Client.Toast.GameInstalled_Message", game);
}

void ToastNotificationModule::showGameReadyMessage(const IGame* game)
{
    showGameToast("Client.Toast.Ready_Title", "Client.Toast.Ready_Message", game);
}

void ToastNotificationModule::showSentWindowToTrayMessage()
{
    try {
        ISettingModule* settings = getModuleRegistry()->getModule<ISettingModule>();
        if (settings->closeBehavior() != ISettingModule::Tray || settings->wasSentToTrayNotificationShown())
            return;
        // The answer can come seconds later; the pointer turns null if the module is destroyed
        // meanwhile.
        QPointer<ToastNotificationModule> self(this);
        showToast(qtTrId("Client.Toast.SentAppToTray_Title"),
            qtTrId("Client.Toast.SentAppToTray_Message"),
            [self](bool accepted) {
                // A refused toast leaves the flag unset, so the message is tried again the next
                // time.
                if (!accepted || !self)
                    return;
                // An accepted answer arrives from the event loop, where the outer try block no
                // longer applies.
                try {
                    self->getModuleRegistry()->getModule<ISettingModule>()->setSentToTrayNotificationShown();
                } catch (const Exception&) {
                    LOG_USE_LOGGER("ToastNotificationModule");
                    LOG_ERROR("Could not show Toast Dialog");
                }
            });
    } catch (const Exception&) {
        LOG_ERROR("Could not show Toast Dialog");
    }
}

#include "moc_ToastNotificationModule.cpp"
