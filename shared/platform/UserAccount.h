#pragma once

#include <QString>
#include <QVector>

// One account of the machine's user database, as a root service needs it to act for that user: the ids a
// process of the user runs with, and what a login would give the user (home, shell, search path).
class UserAccount
{
public:
    // The account with that user id. Invalid when the user database has no entry for it (or cannot be read);
    // lookupError() then tells why.
    static UserAccount fromUserId(uint userId);

    UserAccount() = default;

    bool isValid() const { return m_valid; }
    // The errno value of a failed lookup; ENOENT when the database simply has no such user. 0 when valid.
    int lookupError() const { return m_lookupError; }

    uint userId() const { return m_userId; }
    uint groupId() const { return m_groupId; }
    const QString& name() const { return m_name; }
    const QString& homeDirectory() const { return m_homeDirectory; }
    // The login shell; "/bin/sh" when the entry names none, as login does.
    const QString& shell() const { return m_shell; }

    // The program search path a login gives the account: ENV_SUPATH (root) or ENV_PATH of the login
    // definitions, else Debian's defaults.
    QString searchPath() const;

    // Every group the account belongs to by the group database, its primary group first: what a login sets
    // as the process's supplementary groups. Just the primary group when the database cannot be read.
    QVector<uint> groupIds() const;

private:
    bool m_valid = false;
    int m_lookupError = 0;
    uint m_userId = uint(-1);
    uint m_groupId = uint(-1);
    QString m_name;
    QString m_homeDirectory;
    QString m_shell;
};
