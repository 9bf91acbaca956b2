#pragma once

#include "shared/exceptions/Exception.h"

namespace Exceptions {

// A failure of a system call of the launcher service while it acts for a user, with the system's error number
// (errno) as its code. The family keeps the names under which the service's callers know it.
class Windows : public Exception
{
    ZK_EXCEPTION_BODY(Exceptions::Windows)
public:
    class Impersonation;
    class Elevation;

    Windows();
    Windows(const QString& message,
        const QObject* thrower,
        const char* function,
        const char* file,
        quint64 line,
        quint64 errorCode);

    quint64 errorCode() const { return m_errorCode; }

    QVariantMap toVariantMap() const override;
    QString details() const override;

private:
    quint64 m_errorCode = 0;
};

// Acting as the user failed: the user's account, profile, environment or a process start.
class Windows::Impersonation : public Windows
{
    ZK_EXCEPTION(Exceptions::Windows::Impersonation, Windows)
};

// Reaching administrator rights for the user failed.
class Windows::Elevation : public Windows
{
    ZK_EXCEPTION(Exceptions::Windows::Elevation, Windows)
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Windows)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Windows::Impersonation)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Windows::Elevation)
