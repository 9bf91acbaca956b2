#pragma once

#include "shared/logging/ObjectLogContext.h"
#include "shared/promise/Promise.h"

#include <QObject>
#include <QString>
#include <QUrl>

class IGame;

// Reads a game's product data, the "product.json" that the environment's product-data store keeps per game, and
// tells whether that file is there. The platform game id becomes a path segment, so only a UUID is accepted:
// anything else is refused before a request is built.
class ProductEndpoint : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit ProductEndpoint(QObject* parent);

    // Resolves with the top-level object of the file as a QVariantMap. Rejects at once with
    // Exceptions::Platform::MissingInfo for a null game or an empty id, and with Exceptions::Parameter::Invalid
    // for an id that is no UUID.
    QtPromise::Promise::Ptr fetchProductData(const IGame* game);
    // The promise of a plain HEAD request: resolved with the reply data when the file answers, rejected with the
    // network error otherwise. An id that is empty or no UUID is rejected at once with
    // Exceptions::Parameter::Invalid: an empty one would ask for "product.json" at the root of the store, which
    // says nothing about any game.
    QtPromise::Promise::Ptr isGameProductDataUrlAccessible(const QString& platformGameId);

private:
    QtPromise::Promise::Ptr refuseGameId(const QString& platformGameId);
};
