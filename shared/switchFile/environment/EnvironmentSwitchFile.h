#pragma once

#include "shared/switchFile/SwitchFile.h"

#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QUrl>
#include <QVariantMap>

// One complete set of the publisher's server addresses. The client works against exactly one environment at a
// time, chosen at start-up by the environment switch file; every network client asks the current environment
// for its URL at the moment it builds a request instead of keeping one. Environments are immutable and hold no
// data: every value is a constant of the concrete class, fixed when the program is built.
class EnvironmentSwitchFile : public SwitchFile
{
    Q_GADGET
public:
    // The key text of each value is the environment's name.
    enum Server {
        Dev = 0,
        Integration = 1,
        Sandbox = 2,
        Production = 3,
    };
    Q_ENUM(Server)

    // The platform API's services, and the product data store.
    enum Endpoint {
        Auth = 0,
        GameConfig = 1,
        PatchingDownload = 2,
        ProductData = 3,
        User = 4,
        News = 5,
    };
    Q_ENUM(Endpoint)

    using CPtr = QSharedPointer<const EnvironmentSwitchFile>;

    virtual Server getServer() const = 0;
    // The service's base: a path below getClientServicesBaseUrl() ending in "/", so callers resolve their own
    // relative paths against it; for ProductData the product-data base itself; an empty URL for any other value.
    virtual QUrl getEndpointUrl(Endpoint endpoint) const;
    // The platform API's base, ending in "/api/v1/".
    virtual QUrl getClientServicesBaseUrl() const = 0;
    virtual QUrl getPatchBaseUrl() const = 0;
    // An origin without a path.
    virtual QUrl getWebsiteUrl() const = 0;
    virtual QUrl getEventDispatcherUrl() const = 0;
    virtual QUrl getHomeScreenContentCdnUrl() const = 0;
    virtual QUrl getForgottenPasswordUrl() const = 0;
    virtual QUrl getProductDataBaseUrl() const = 0;
    virtual QUrl getRedistributablesListUrl() const = 0;
    // A GUID text of 36 characters.
    virtual QString getSupportClientId() const = 0;
    // The public values for the web page: "name", "clientServicesBaseUrl", "eventDispatcherUrl",
    // "homeScreenContentCdnUrl", "supportClientId", "forgottenPasswordUrl".
    virtual QVariantMap toVariantMap() const;
};

Q_DECLARE_METATYPE(EnvironmentSwitchFile::CPtr)
