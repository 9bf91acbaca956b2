/*
 * Sends notifications to the session bus's notification service with asynchronous calls. While
 * m_bodyMarkup is empty, show() first asks for the service's capabilities and goes on from the
 * reply; once it is known, show() goes straight to notify(), which sends the Notify call and
 * reports the outcome. The watchers are children of this object, so destroying it before a reply
 * arrives means that the callback is not called.
 */
#include "client/modules/shell/toastNotification/DesktopNotifications.h"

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
    // Tests whether the answer is known, not what it is: a stored false takes this short way too
    // and sends the text unescaped.
    if (m_bodyMarkup) {
        notify(title, *m_bodyMarkup ? text.toHtmlEscaped() : text, iconPath, expireMs, accepted);
        return;
    }
    const QDBusMessage call
        = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, answerTimeoutMs), this);
    // The lambda copies its values because show() returns before the reply arrives. Notifications
    // shown before the first answer each send their own query.
    connect(watcher,
        &QDBusPendingCallWatcher::finished,
        this,
        [this, title, text, iconPath, expireMs, accepted](QDBusPendingCallWatcher* finished) {
            const QDBusPendingReply<QStringList> reply = *finished;
            finished->deleteLater();
            // Without an answer the service is asked again with the next notification; this one goes as the
            // service that reads markup needs it, which is what every common desktop runs.
            if (!reply.isError())
                m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
            const bool markup = m_bodyMarkup.value_or(true);
            notify(title, markup ? text.toHtmlEscaped() : text, iconPath, expireMs, accepted);
        });
}

void DesktopNotifications::notify(
    const QString& title, const QString& body, const QString& iconPath, int expireMs, Accepted accepted)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // The order and types follow the service's Notify signature, hence uint(0) and not a plain
    // int. Zero replaces no earlier notification, and the empty list offers no actions.
    call << m_applicationName << uint(0) << iconPath << title << body << QStringList() << QVariantMap() << expireMs;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [accepted](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<uint> reply = *finished;
        // The watcher is still emitting this signal, so it may only be deleted later; the reply
        // object stays usable meanwhile.
        finished->deleteLater();
        if (reply.isError()) {
            LOG_USE_LOGGER("DesktopNotifications");
            LOG_DEBUG("The desktop did not take the notification: %1", reply.error().message());
        }
        // Called without a check for an empty function, so the caller has to pass a callable one.
        accepted(!reply.isError());
    });
}

#include "moc_DesktopNotifications.cpp"
