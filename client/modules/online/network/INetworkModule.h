#pragma once

#include "shared/module/Module.h"
#include "shared/network/CachedNetworkManager.h"
#include "shared/network/NetworkManager.h"

#include <QList>
#include <QUrl>

// The client's single source of HTTP access: hands out the access manager every request goes through, routes the
// managers' certificate errors and credential requests to one NetworkHelper, and holds the client certificate
// that the platform's servers are shown.
class INetworkModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    // true: the plain manager, which every caller uses; false: the one with a disk cache.
    virtual NetworkManager* getNetworkAccessManager(bool withoutCache) = 0;
    // Install a manager (the module becomes its parent; one installed before is deleted later).
    virtual void setCachedNetworkAccessManager(CachedNetworkManager* manager) = 0;
    virtual void setNetworkAccessManager(NetworkManager* manager) = 0;
    // Loads the client certificate built into the client and applies it to the platform's origins.
    virtual void loadClientCertificate() = 0;
    // The origins (scheme, host, port) that are shown the client certificate and whose certificates the
    // publisher's authorities may vouch for: the platform API of every environment unless set otherwise.
    virtual QList<QUrl> getPlatformOrigins() const = 0;
    virtual void setPlatformOrigins(const QList<QUrl>& origins) = 0;
};
