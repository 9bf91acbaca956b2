/*
 * Carries a system error number alongside the base exception's data and reports it in two forms, a
 * map and a readable text, each extending what the base class gives.
 */
#include "service/impersonation/WindowsExceptions.h"

#include "shared/platform/SystemError.h"

ZK_DEFINE_EXCEPTION(Exceptions::Windows, Exception, Windows)
ZK_DEFINE_EXCEPTION(Exceptions::Windows::Impersonation, Exceptions::Windows, WindowsImpersonation)
ZK_DEFINE_EXCEPTION(Exceptions::Windows::Elevation, Exceptions::Windows, WindowsElevation)

namespace Exceptions {

// The code stays 0 here, from the member's initializer.
Windows::Windows() = default;

Windows::Windows(const QString& message,
    const QObject* thrower,
    const char* function,
    const char* file,
    quint64 line,
    quint64 errorCode)
    : Exception(message, thrower, function, file, line)
    , m_errorCode(errorCode)
{
}

QVariantMap Windows::toVariantMap() const
{
    QVariantMap map = Exception::toVariantMap();
    // Replaces any base entry under the same key.
    map.insert(QStringLiteral("errorCode"), QVariant::fromValue<quint64>(m_errorCode));
    return map;
}

// The number prints in full, but the text lookup narrows it to int. The system's text is
// substituted last, so a "%1" inside it stays literal.
QString Windows::details() const
{
    // The key's spelling is what readers of the service's logs search for.
    return QStringLiteral("errrorCode: %1\nerrorMessage: %2\n")
               .arg(m_errorCode)
               .arg(SystemError::text(int(m_errorCode)))
        + Exception::details();
}

}
