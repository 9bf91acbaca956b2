/*
 * Declares the module behind the client's toasts, whose slots share one notification object and
 * one check of whether toasts may be shown.
 */
#pragma once

#include "client/modules/shell/toastNotification/IToastNotificationModule.h"

#include <QString>

#include <functional>

class DesktopNotifications;

class ToastNotificationModule : public IToastNotificationModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit ToastNotificationModule(QObject* parent = nullptr);

    // Has to run before the first toast; without a session bus the module stays uninitialised.
    void initialize() override;

    bool isInitialized() const { return m_initialized; }

public slots:
    void showSentWindowToTrayMessage() override;
    void showGameInstalledMessage(const IGame* game) override;
    void showGameReadyMessage(const IGame* game) override;

private:
    bool canShowMessages();
    // Hands the notification over when it may be shown; accepted (when given) hears whether the desktop took it.
    void showToast(const QString& title, const QString& text, std::function<void(bool)> accepted = {});
    // Takes translation ids, not texts; game must not be null.
    void showGameToast(const char* titleId, const char* messageId, const IGame* game);

    // Made in the constructor as a child of this module, which deletes it.
    DesktopNotifications* m_notifications = nullptr;
    bool m_initialized = false;
};
