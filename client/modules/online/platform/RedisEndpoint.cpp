/*
 * Fetches the list of redistributable installers with a GET to the address that the environment's
 * switch file names. The reply body is parsed as a step of the promise chain itself, so a body
 * that cannot be parsed is rejected like a failed request and passes the same error handlers. The
 * promise that callers get is the end of that chain.
 */
#include "client/modules/online/platform/RedisEndpoint.h"

#include "client/modules/online/platform/InstallersData.h"
#include "client/modules/online/platform/LumetRequest.h"
#include "client/modules/online/switchFile/ISwitchFileModule.h"
#include "shared/json/JsonUtils.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"

using QtPromise::NetworkDeferred;
using QtPromise::Promise;

namespace {

Promise::Ptr listFromReply(const QVariant& replyData)
{
    // An Exception must not leave the handler: it becomes a rejection that carries the error as a
    // QVariant, the form the fail handlers take.
    try {
        const QJsonObject list = JsonUtils::parseJsonObject(replyData.value<NetworkDeferred::ReplyData>().data);
        return Promise::createResolved(QVariant::fromValue(Platform::InstallersData(list)));
    } catch (const Exception& error) {
        return Promise::createRejected(error.toVariant());
    }
}

}

RedisEndpoint::RedisEndpoint(QObject* parent)
    : QObject(parent)
{
}

QtPromise::Promise::Ptr RedisEndpoint::fetchRedistributablesList()
{
    auto* request = new LumetRequest(this);
    request->setUrl(ModuleRegistry::instance()
                        ->getModule<ISwitchFileModule>()
                        ->getEnvironmentSwitchFile()
                        ->getRedistributablesListUrl());
    LOG_DEBUG("fetching redis data from: %1", LumetRequest::urlForLog(request->url()));
    const QString notFound = QStringLiteral("Could not fetch redis data.");
    // The handler for missing content comes first, so it sees the error before
    // handleErrorResponse() has worked on it.
    const Promise::Ptr list = request->get()
                                  ->then(&listFromReply)
                                  ->fail([notFound](const QVariant& error) {
                                      return LumetRequest::handleContentNotFoundResponse(error, notFound);
                                  })
                                  ->fail(&LumetRequest::handleErrorResponse);
    QtPromise::PromiseSitter::instance()->add(list, this);
    return list;
}

#include "moc_RedisEndpoint.cpp"
