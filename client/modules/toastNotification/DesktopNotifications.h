#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The desktop's notification service (org.freedesktop.Notifications on the session bus). Calls never wait for
// the service: the answer comes to a callback on the caller's thread.
class DesktopNotifications : public QObject
{
    Q_OBJECT
public:
    using Accepted = std::function<void(bool accepted)>;

    explicit DesktopNotifications(QObject* parent = nullptr);

    // Whether this process reaches a session bus at all.
    static bool isCompatible();

    void setApplicationName(const QString& name) { m_applicationName = name; }
    QString applicationName() const { return m_applicationName; }

    // Hands the notification to the service; accepted is called once with whether the service took it (a
    // missing or failing service, or no answer within a few seconds, is false).
    void show(const QString& title, const QString& text, const QString& iconPath, int expireMs, Accepted accepted);

private:
    QString m_applicationName;
};
