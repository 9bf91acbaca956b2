#pragma once

// A user session behind IUserSessionModule that only keeps the login flag, for tests of the modules that follow
// the login. The real module reads the earlier client's stored session.

#include "client/modules/online/userSession/IUserSessionModule.h"

class TestUserSessionModule : public IUserSessionModule
{
    Q_OBJECT
public:
    using IUserSessionModule::IUserSessionModule;

    bool isLoggedIn() const override { return m_loggedIn; }
    void setLoggedIn(bool loggedIn) override
    {
        if (loggedIn == m_loggedIn)
            return;
        m_loggedIn = loggedIn;
        emit loginStatusChanged(loggedIn);
    }
    QString legacyToken() override { return QString(); }
    QVariantMap userSession() override { return QVariantMap(); }
    void deleteSession() override { }

private:
    bool m_loggedIn = false;
};
