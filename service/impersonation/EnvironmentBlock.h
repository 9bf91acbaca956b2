#pragma once

#include "shared/platform/UserAccount.h"

#include <QStringList>
#include <QVariantMap>

// The environment a program started for a user gets: the variables a login gives that user, into which the
// caller's variables are merged. Names compare case-sensitively; the block lists its variables in the order of
// their names.
//
// There is no size limit per variable: a process's environment takes values of any length the kernel accepts
// for one exec (128 KiB per entry), and longer ones fail the start rather than being cut.
class EnvironmentBlock
{
public:
    // The user's default environment: HOME, USER, LOGNAME, SHELL and PATH as a login sets them from the
    // user's account. Throws Exceptions::Windows::Impersonation when there is no account.
    static EnvironmentBlock fromUserHandle(const UserAccount& user);

    // Every given variable replaces or adds its value, as text.
    void merge(const QVariantMap& variables);

    const QVariantMap& variables() const { return m_variables; }

    // The block as the process gets it: one "NAME=value" entry per variable, in name order.
    QStringList entries() const;

private:
    QVariantMap m_variables;
};
