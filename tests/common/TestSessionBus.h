#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A session bus of the test's own (a dbus-daemon on a socket in a temporary folder) and, on demand, a desktop
// notification service on it: the program "notificationService" beside the tests, which answers
// org.freedesktop.Notifications and reports every notification it was given. start() points
// DBUS_SESSION_BUS_ADDRESS at the bus, so call it before this process first uses its session bus.
class TestSessionBus
{
public:
    TestSessionBus();
    ~TestSessionBus();
    TestSessionBus(const TestSessionBus&) = delete;
    TestSessionBus& operator=(const TestSessionBus&) = delete;

    // Empty when the bus runs, else what failed.
    QString start();
    // Empty when the service has taken its name on the bus, else what failed. It reports the capabilities given
    // (by default a service that shows the body as plain text).
    QString startNotificationService(const QStringList& capabilities = { QStringLiteral("body") });
    void stopNotificationService();

    // The notifications the service was given so far: "app_name", "app_icon", "summary", "body", "expire_timeout".
    QList<QJsonObject> notifications();

private:
    QTemporaryDir m_folder;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_notifications;
    QByteArray m_output;
};
