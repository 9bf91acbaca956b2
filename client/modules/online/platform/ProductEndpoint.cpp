/*
 * Fetches a game's product.json from the product data service, or asks with a HEAD request whether
 * it can be reached. Both operations check the game id before they build a request, because the id
 * becomes a path segment, and refuseGameId makes the rejection for a bad one. A fetched body goes
 * through productFromReply and then the failure handlers.
 */
#include "client/modules/online/platform/ProductEndpoint.h"

#include "client/modules/games/gameManager/GameIdentifiers.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/online/platform/LumetRequest.h"
#include "client/modules/online/platform/PlatformException.h"
#include "shared/exceptions/Parameter.h"
#include "shared/json/JsonUtils.h"
#include "shared/logging/Logging.h"

using QtPromise::NetworkDeferred;
using QtPromise::Promise;

namespace {

const QString productFile = QStringLiteral("product.json");
const QString platformGameIdParameter = QStringLiteral("platformGameId");
constexpr int productAttempts = 3;

Promise::Ptr productFromReply(const QVariant& replyData)
{
    try {
        const QJsonObject product = JsonUtils::parseJsonObject(replyData.value<NetworkDeferred::ReplyData>().data);
        // A reply of {} parses without error but describes no product, so it is rejected as
        // missing info instead of resolving with an empty map.
        if (product.isEmpty())
            return Promise::createRejected(Exceptions::Platform::MissingInfo(
                QStringLiteral("Response did not contain valid product info"), nullptr, ZK_SITE)
                                               .toVariant());
        return Promise::createResolved(product.toVariantMap());
    } catch (const Exception& error) {
        return Promise::createRejected(error.toVariant());
    }
}

}

ProductEndpoint::ProductEndpoint(QObject* parent)
    : QObject(parent)
{
}

QtPromise::Promise::Ptr ProductEndpoint::fetchProductData(const IGame* game)
{
    // A null game and a game without an id end in the same MissingInfo rejection; an id that is
    // present but malformed gives Parameter::Invalid instead.
    const QString platformGameId = game ? game->platformGameId() : QString();
    if (platformGameId.isEmpty())
        return Promise::createRejected(Exceptions::Platform::MissingInfo(
            QStringLiteral("Could not get platform game id from game while fetching product data"), nullptr, ZK_SITE)
                                           .toVariant());
    if (!isValidPlatformGameId(platformGameId))
        return refuseGameId(platformGameId);

    auto* request = new LumetRequest(this);
    request->setEndpointPath(EnvironmentSwitchFile::ProductData, { platformGameId, productFile });
    request->setWithoutCache(true);
    request->setMaxAttempts(productAttempts);
    LOG_DEBUG("fetchProductData URL: %1", LumetRequest::urlForLog(request->url()));
    const QString notFound = QStringLiteral("Could not find Product info for game %1.").arg(platformGameId);
    // The failure handlers come after productFromReply, so its rejections run through them too;
    // being exceptions already, they pass on unchanged.
    return request->get()
        ->then(&productFromReply)
        ->fail(
            [notFound](const QVariant& error) { return LumetRequest::handleContentNotFoundResponse(error, notFound); })
        ->fail(&LumetRequest::handleErrorResponse);
}

QtPromise::Promise::Ptr ProductEndpoint::isGameProductDataUrlAccessible(const QString& platformGameId)
{
    if (!isValidPlatformGameId(platformGameId))
        return refuseGameId(platformGameId);
    auto* request = new LumetRequest(this);
    request->setEndpointPath(EnvironmentSwitchFile::ProductData, { platformGameId, productFile });
    LOG_DEBUG("isGameProductDataUrlAccessible URL: %1", LumetRequest::urlForLog(request->url()));
    // No failure handler is chained, so the caller gets the rejection as head makes it, without
    // the rewording fetchProductData adds. There is no retry either, as only a GET is sent again.
    return request->head();
}

QtPromise::Promise::Ptr ProductEndpoint::refuseGameId(const QString& platformGameId)
{
    // The id is not written out: it may carry anything, line breaks included.
    LOG_ERROR("Refusing to ask for the product data of a game id that is no UUID.");
    return Promise::createRejected(Exceptions::Parameter::Invalid(
        QStringLiteral("The platform game id is no UUID."), this, ZK_SITE, platformGameIdParameter, platformGameId)
                                       .toVariant());
}

#include "moc_ProductEndpoint.cpp"
