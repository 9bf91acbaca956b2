#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class IUserSessionModule;

// The earlier client's stored session as the page uses it ("userSessionService"); the page logs in and out
// through "__app", where the logout check is made.
class UserSessionFacade : public QObject
{
    Q_OBJECT
public:
    UserSessionFacade(IUserSessionModule* module, QObject* parent);

    Q_INVOKABLE QString legacyToken();

public slots:
    QVariantMap userSession();
    void deleteSession();

signals:
    void loginStatusChanged(bool isLoggedIn);

private:
    QPointer<IUserSessionModule> m_module;
};
