#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The desktop's notification service (org.freedesktop.Notifications on the session bus). Calls never wait for
// the service: the answer comes to a callback on the caller's thread.
//
// A service that reads markup in the body ("body-markup" among its capabilities, asked once) gets the text with
// "&", "<" and ">" escaped, so that a game's name never turns into markup or voids the text; one that does not
// gets the text as it is. The title is plain text for every service.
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
    void notify(const QString& title, const QString& body, const QString& iconPath, int expireMs, Accepted accepted);

    QString m_applicationName;
    std::optional<bool> m_bodyMarkup;
};
