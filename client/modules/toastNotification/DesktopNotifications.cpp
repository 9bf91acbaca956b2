/*
 * Sends each notification as one asynchronous Notify call on the session bus, with title and text
 * as given, and reports through the callback whether the service took it. The watcher belongs to
 * this object, so no callback comes once the object is destroyed.
 */
#include "client/modules/toastNotification/DesktopNotifications.h"

#include "shared/logging/Logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
// A service that has hung must not keep the answer (and the tray notification's flag) forever.
constexpr int answerTimeoutMs = 5000;
}

DesktopNotifications::DesktopNotifications(QObject* parent)
    : QObject(parent)
{
}

bool DesktopNotifications::isCompatible()
{
    return QDBusConnection::sessionBus().isConnected();
}

void DesktopNotifications::show(
    const QString& title, const QString& text, const QString& iconPath, int expireMs, Accepted accepted)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // The order and types follow the service's Notify signature; uint(0) means that no earlier
    // notification is replaced.
    call << m_applicationName << uint(0) << iconPath << title << text << QStringList() << QVariantMap() << expireMs;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [accepted](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<uint> reply = *finished;
        // Deleted later because the watcher is still emitting the signal handled here.
        finished->deleteLater();
        if (reply.isError()) {
            LOG_USE_LOGGER("DesktopNotifications");
            LOG_DEBUG("The desktop did not take the notification: %1", reply.error().message());
        }
        // Called unchecked, so an empty function must not be passed to show().
        accepted(!reply.isError());
    });
}
