#pragma once

#include "client/modules/patching/network/INetworkRequest.h"

#include <chrono>

namespace Util {

// One libcurl easy handle. The handle is given up for good at the first failed option, transfer or query; every
// later call then only logs. A transfer never takes longer than the time-out, so a server that accepts the
// connection and then says nothing cannot hold the calling thread; still, callers on the main thread run it on
// another thread. Only http and https are spoken, through no proxy, and redirects are not followed.
class NetworkRequest : public INetworkRequest
{
public:
    static constexpr std::chrono::milliseconds defaultConnectTimeout { 10000 };
    static constexpr std::chrono::milliseconds defaultTimeout { 30000 };

    NetworkRequest();
    explicit NetworkRequest(
        std::chrono::milliseconds timeout, std::chrono::milliseconds connectTimeout = defaultConnectTimeout);
    ~NetworkRequest() override;
    NetworkRequest(const NetworkRequest&) = delete;
    NetworkRequest& operator=(const NetworkRequest&) = delete;

    QString effectiveUrl() override;
    NetworkRequest& setUrl(const QString& url) override;
    NetworkRequest& head() override;
    QVariant getInfo(int key) override;

private:
    template <typename Value> int setOption(int option, Value value);
    template <typename Value> int readInfo(int info, Value* value);
    void perform();
    void releaseHandle();

    void* m_handle = nullptr;
};

}
