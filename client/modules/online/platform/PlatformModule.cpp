/*
 * Creates the four endpoints and hands each fetch or check of the platform to the one responsible,
 * returning its promise unchanged. It keeps no state about requests. The exception is
 * isMissingBranchError, which inspects a rejection value itself and asks no endpoint.
 */
#include "client/modules/online/platform/PlatformModule.h"

#include "client/modules/online/platform/AuthEndpoint.h"
#include "client/modules/online/platform/PatchingEndpoint.h"
#include "client/modules/online/platform/PlatformException.h"
#include "client/modules/online/platform/ProductEndpoint.h"
#include "client/modules/online/platform/RedisEndpoint.h"

// As children of the module the endpoints are deleted with it, so nothing here deletes them.
PlatformModule::PlatformModule(QObject* parent)
    : IPlatformModule(parent)
    , m_authEndpoint(new AuthEndpoint(this))
    , m_patchingEndpoint(new PatchingEndpoint(this))
    , m_productEndpoint(new ProductEndpoint(this))
    , m_redisEndpoint(new RedisEndpoint(this))
{
}

QtPromise::Promise::Ptr PlatformModule::fetchGameAuthorization(GameSession* session)
{
    return m_authEndpoint->fetchGameAuthorization(session);
}

QtPromise::Promise::Ptr PlatformModule::fetchProductData(const IGame* game)
{
    return m_productEndpoint->fetchProductData(game);
}

QtPromise::Promise::Ptr PlatformModule::fetchGameConfig(const IGame* game)
{
    return m_patchingEndpoint->fetchGameConfig(game);
}

QtPromise::Promise::Ptr PlatformModule::fetchLatestBuildId(const IGame* game)
{
    return m_patchingEndpoint->fetchLatestBuildId(game);
}

QtPromise::Promise::Ptr PlatformModule::fetchInstallationManifest(const IGame* game)
{
    // Build 0 and an empty branch stand for the latest build on the game's own branch.
    return fetchInstallationManifest(game, 0, QString());
}

QtPromise::Promise::Ptr PlatformModule::fetchInstallationManifest(const IGame* game, int buildId, const QString& branch)
{
    return m_patchingEndpoint->fetchInstallationManifest(game, buildId, branch);
}

QtPromise::Promise::Ptr PlatformModule::fetchUpdateManifest(const IGame* game)
{
    return m_patchingEndpoint->fetchUpdateManifest(game);
}

QtPromise::Promise::Ptr PlatformModule::fetchRedistributablesList()
{
    return m_redisEndpoint->fetchRedistributablesList();
}

bool PlatformModule::isMissingBranchError(const QVariant& error)
{
    // Compares the exact type: another platform exception gives false, and so does a missing
    // branch held in a QSharedPointer<Exception>.
    return error.userType() == qMetaTypeId<Exceptions::Platform::MissingBranch>();
}

QtPromise::Promise::Ptr PlatformModule::isGameProductDataUrlAccessible(const QString& platformGameId)
{
    return m_productEndpoint->isGameProductDataUrlAccessible(platformGameId);
}

#include "moc_PlatformModule.cpp"
