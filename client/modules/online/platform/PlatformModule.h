/*
 * Declares the platform interface's implementation, which holds one endpoint each for
 * authorisation, patching, product data and redistributables.
 */
#pragma once

#include "client/modules/online/platform/IPlatformModule.h"

// Forward declarations are enough for the pointer members and keep the endpoint headers out of
// this one.
class AuthEndpoint;
class PatchingEndpoint;
class ProductEndpoint;
class RedisEndpoint;

// Forwards each operation of the interface to the endpoint that owns it; the endpoints are its children.
class PlatformModule : public IPlatformModule
{
    Q_OBJECT
public:
    explicit PlatformModule(QObject* parent = nullptr);

    QtPromise::Promise::Ptr fetchGameAuthorization(GameSession* session) override;
    QtPromise::Promise::Ptr fetchProductData(const IGame* game) override;
    QtPromise::Promise::Ptr fetchGameConfig(const IGame* game) override;
    QtPromise::Promise::Ptr fetchLatestBuildId(const IGame* game) override;
    QtPromise::Promise::Ptr fetchInstallationManifest(const IGame* game) override;
    // A buildId of 0 asks for the latest build, an empty branch for the game's own.
    QtPromise::Promise::Ptr fetchInstallationManifest(const IGame* game, int buildId, const QString& branch) override;
    QtPromise::Promise::Ptr fetchUpdateManifest(const IGame* game) override;
    QtPromise::Promise::Ptr fetchRedistributablesList() override;
    // Expects the value a fetch was rejected with, unconverted, as the answer depends on its type.
    bool isMissingBranchError(const QVariant& error) override;
    QtPromise::Promise::Ptr isGameProductDataUrlAccessible(const QString& platformGameId) override;

private:
    // Set once in the constructor and owned through the QObject parent; do not delete them.
    AuthEndpoint* m_authEndpoint = nullptr;
    PatchingEndpoint* m_patchingEndpoint = nullptr;
    ProductEndpoint* m_productEndpoint = nullptr;
    RedisEndpoint* m_redisEndpoint = nullptr;
};
