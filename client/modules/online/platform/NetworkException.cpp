/*
 * Builds the exception for a platform request that got no usable answer, and adds its two error
 * numbers to the base class's map and text.
 */
#include "client/modules/online/platform/NetworkException.h"

ZK_DEFINE_EXCEPTION(Exceptions::IO::Network, Exceptions::IO, IONetwork)

namespace Exceptions {

IO::Network::Network() = default;

IO::Network::Network(const QString& message,
    const QObject* thrower,
    const char* function,
    const char* file,
    quint64 line,
    int clientError,
    int networkError)
    : IO(message, thrower, function, file, line)
    , m_clientError(clientError)
    , m_networkError(networkError)
{
}

QVariantMap IO::Network::toVariantMap() const
{
    QVariantMap map = IO::toVariantMap();
    map.insert(QStringLiteral("clientError"), m_clientError);
    map.insert(QStringLiteral("networkError"), m_networkError);
    return map;
}

QString IO::Network::details() const
{
    // With -1 and 3 the text starts "clientError: -1", has "networkError: 3" on the next line and
    // ends with the base details.
    return QStringLiteral("clientError: %1\nnetworkError: %2\n").arg(m_clientError).arg(m_networkError) + IO::details();
}

}
