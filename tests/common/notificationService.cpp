// A desktop notification service for tests: takes org.freedesktop.Notifications on the session bus, answers
// every Notify with a new id and prints each notification as one line of JSON, then "ready" once it listens. Its
// arguments are the capabilities it reports.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

// The slots are the bus methods: their names and parameter types make up the D-Bus signature that
// callers must match, here susssasa{sv}i for Notify. Changing a type, such as uint to int, would
// make standard clients' calls fail.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationService(const QStringList& capabilities)
        : m_capabilities(capabilities)
    {
    }

public slots:
    uint Notify(const QString& appName,
        uint replacesId,
        const QString& appIcon,
        const QString& summary,
        const QString& body,
        const QStringList& actions,
        const QVariantMap& hints,
        int expireTimeout)
    {
        Q_UNUSED(replacesId)
        Q_UNUSED(actions)
        Q_UNUSED(hints)
        const QJsonObject notification { { "app_name", appName },
            { "app_icon", appIcon },
            { "summary", summary },
            { "body", body },
            { "expire_timeout", expireTimeout } };
        // Compact JSON escapes line breaks inside the texts, so one notification stays one line.
        std::printf("%s\n", QJsonDocument(notification).toJson(QJsonDocument::Compact).constData());
        // Output to a pipe is buffered in blocks; without the flush a waiting reader would see
        // nothing yet.
        std::fflush(stdout);
        // Ids start at 1. A call that asks to replace notification 1 still gets a fresh id, such
        // as 2.
        return ++m_lastId;
    }
    QStringList GetCapabilities() { return m_capabilities; }
    void CloseNotification(uint) { }

private:
    const QStringList m_capabilities;
    uint m_lastId = 0;
};

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Skips the program's own path, so the arguments "body actions" report those two capabilities.
    NotificationService service(application.arguments().mid(1));
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object goes first, so that whoever sees the name on the bus already finds the object
    // behind it.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "notificationService: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}

#include "notificationService.moc"
