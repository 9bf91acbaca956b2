#pragma once

#include "shared/utils/IOExceptions.h"

namespace Exceptions {

// A platform request that did not get an answer it could use: no connection, a protocol, proxy or TLS failure,
// or an unspecified content or server error.
class IO::Network : public IO
{
    ZK_EXCEPTION_BODY(Exceptions::IO::Network)
public:
    using BaseException = IO;

    Network();
    Network(const QString& message,
        const QObject* thrower,
        const char* function,
        const char* file,
        quint64 line,
        int clientError,
        int networkError);

    // -1 for every failure this client builds.
    int clientError() const { return m_clientError; }
    // The QNetworkReply::NetworkError of the failed reply.
    int networkError() const { return m_networkError; }

    // The base map and "clientError", "networkError".
    QVariantMap toVariantMap() const override;
    QString details() const override;

private:
    int m_clientError = 0;
    int m_networkError = 0;
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::IO::Network)
