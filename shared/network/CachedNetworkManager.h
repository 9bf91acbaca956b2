#pragma once

#include "shared/network/NetworkManager.h"

// A NetworkManager whose GET requests prefer the network over its disk cache.
class CachedNetworkManager : public NetworkManager
{
    Q_OBJECT
public:
    using NetworkManager::NetworkManager;

    QNetworkReply* get(const QNetworkRequest& request) override;
};
