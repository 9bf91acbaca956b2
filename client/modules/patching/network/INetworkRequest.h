#pragma once

#include <QString>
#include <QVariant>

namespace Util {

// A synchronous HTTP request: the calls block the calling thread until the transfer has ended. Nothing throws;
// a failure shows as an invalid value.
class INetworkRequest
{
public:
    enum InfoKey : int {
        // The length the server announced (qint64), -1 when it sent none.
        ContentLength = 0,
        // The status code of the last answer (int), 0 when none came.
        ResponseCode = 1,
    };

    virtual ~INetworkRequest() = default;

    virtual QString effectiveUrl() = 0;
    virtual INetworkRequest& setUrl(const QString& url) = 0;
    virtual INetworkRequest& head() = 0;
    // A value of the last transfer by InfoKey; invalid for an unknown key or a failed request.
    virtual QVariant getInfo(int key) = 0;
};

}
