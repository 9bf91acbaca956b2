#include "shared/platform/PolkitAuthority.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace PolkitAuthority {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.PolicyKit1");
const QString authorityPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString authorityInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
const QString checkMethod = QStringLiteral("CheckAuthorization");
const QString connectionName = QStringLiteral("PolkitAuthority");
constexpr uint allowUserInteraction = 0x1;
// Long enough for an administrator to read a prompt and type a password.
constexpr int answerTimeoutMs = 5 * 60 * 1000;

// A connection of its own, made again when the bus went away: a bus daemon that was restarted must not leave
// the service without consent for the rest of its run.
QDBusConnection systemBus()
{
    {
        const QDBusConnection existing(connectionName);
        if (existing.isConnected())
            return existing;
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName);
}

QVariant subjectArgument(const Subject& subject)
{
    // (sa{sv}): the kind and its details, with exactly the types polkit reads them as.
    QDBusArgument argument;
    argument.beginStructure();
    argument << QStringLiteral("unix-process");
    argument << QVariantMap { { QStringLiteral("pid"), QVariant::fromValue(uint(subject.processId)) },
        { QStringLiteral("start-time"), QVariant::fromValue(quint64(subject.startTime)) },
        { QStringLiteral("uid"), QVariant::fromValue(qint32(subject.userId)) } };
    argument.endStructure();
    return QVariant::fromValue(argument);
}

QVariant detailsArgument(const QMap<QString, QString>& details)
{
    QDBusArgument argument;
    argument.beginMap(QVariant::String, QVariant::String);
    for (auto it = details.cbegin(); it != details.cend(); ++it) {
        argument.beginMapEntry();
        argument << it.key() << it.value();
        argument.endMapEntry();
    }
    argument.endMap();
    return QVariant::fromValue(argument);
}

Answer answerOf(const QDBusMessage& reply)
{
    Answer answer;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        answer.reason = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        return answer;
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1
        || !reply.arguments().constFirst().canConvert<QDBusArgument>()) {
        answer.reason = QStringLiteral("polkit answered with something else than an authorization result");
        return answer;
    }
    // (bba{ss}): authorized, a challenge would have been possible, and details.
    const QDBusArgument result = reply.arguments().constFirst().value<QDBusArgument>();
    bool authorized = false;
    bool challenge = false;
    QMap<QString, QString> details;
    result.beginStructure();
    result >> authorized >> challenge >> details;
    result.endStructure();
    answer.verdict = authorized ? Verdict::Authorized : Verdict::NotAuthorized;
    return answer;
}

void answerLater(QObject* context, const Callback& callback, const Answer& answer)
{
    QMetaObject::invokeMethod(
        context, [callback, answer] { callback(answer); }, Qt::QueuedConnection);
}

}

void checkAuthorization(const Subject& subject,
    const QString& actionId,
    const QMap<QString, QString>& details,
    QObject* context,
    const Callback& callback)
{
    if (subject.processId <= 0 || subject.startTime == 0) {
        answerLater(context, callback, { Verdict::Unavailable, QStringLiteral("the requesting process is gone") });
        return;
    }
    QDBusConnection bus = systemBus();
    if (!bus.isConnected()) {
        const QString error = bus.lastError().message();
        answerLater(context,
            callback,
            { Verdict::Unavailable,
                QStringLiteral("no system bus to ask polkit on") + (error.isEmpty() ? QString() : ": " + error) });
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(serviceName, authorityPath, authorityInterface, checkMethod);
    message << subjectArgument(subject) << actionId << detailsArgument(details)
            << QVariant::fromValue(allowUserInteraction) << QString();
    // The auto-start of polkit (where the bus can start it) takes part of the wait; an answer never given
    // ends in an error when the time is up.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, answerTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, callback] {
        const Answer answer = answerOf(watcher->reply());
        watcher->deleteLater();
        callback(answer);
    });
}

}
