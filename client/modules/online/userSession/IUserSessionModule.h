#pragma once

#include "shared/module/Module.h"

#include <QString>
#include <QVariantMap>

// The client's login flag, and the page's access to the session that the publisher's earlier client stored on this
// machine: a JSON file, plain or encrypted with the machine's key, from which a user who chose to be remembered
// there is logged in again. The module reads such files and deletes them; it never writes one.
class IUserSessionModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    virtual bool isLoggedIn() const = 0;
    // Logging out forgets the remembered token and deletes the stored session.
    virtual void setLoggedIn(bool loggedIn) = 0;
    // The remembered token: handed out only when the stored session says to remember the user. Read from the file
    // once per process.
    Q_INVOKABLE virtual QString legacyToken() = 0;

public slots:
    // The stored session as the page sees it (without its token where that may not be handed out); empty when
    // there is none or it cannot be read.
    virtual QVariantMap userSession() = 0;
    virtual void deleteSession() = 0;

signals:
    void loginStatusChanged(bool isLoggedIn);
};
