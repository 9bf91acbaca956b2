/*
 * Reports a manifest that could not be fetched as one monitoring event. The two public slots
 * differ only in the manifest type they name and in the key under which the build number travels.
 * Both end in the private send(), which gathers the attributes and passes them to the monitoring
 * module. queryAttributes() rewrites the query on the way, so the branch token is hashed before
 * the attribute map exists.
 */
#include "client/modules/online/platform/EventEmitter.h"

#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/online/monitoring/IMonitoringModule.h"
#include "client/modules/online/platform/PatchingEndpoint.h"
#include "shared/module/ModuleRegistry.h"

#include <QCryptographicHash>

namespace {

const QString eventName = QStringLiteral("patching_metadata_load_error");
const QString gameIdKey = QStringLiteral("game_id");
const QString gameLocaleKey = QStringLiteral("game_locale");
const QString queryParametersKey = QStringLiteral("query_parameters");
const QString manifestTypeKey = QStringLiteral("manifest_type");
const QString buildIdKey = QStringLiteral("build_id");
const QString updatingFromKey = QStringLiteral("updating_from");
const QString installationType = QStringLiteral("installation");
const QString updateType = QStringLiteral("update");
const QString branchTokenKey = QStringLiteral("branch_token");

}

namespace Platform {

QVariantMap EventEmitter::queryAttributes(const QUrlQuery& queryParameters)
{
    QVariantMap attributes;
    // Items are decoded before the comparison and the hash, so the digest does not depend on how
    // the query was percent-encoded. insert() replaces, so of a repeated key the last value stays:
    // "a=1&a=2" gives a = 2.
    for (const auto& [key, value] : queryParameters.queryItems(QUrl::FullyDecoded)) {
        if (key == ::PatchingEndpoint::branchTokenItem)
            attributes.insert(branchTokenKey,
                QString::fromLatin1(QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha256).toHex()));
        else
            attributes.insert(key, value);
    }
    return attributes;
}

void EventEmitter::sendInstallationManifestFetchingError(const IGame* game, int buildId, QUrlQuery queryParameters)
{
    send(game, installationType, buildIdKey, buildId, queryParameters);
}

void EventEmitter::sendUpdateManifestFetchingError(const IGame* game, int updatingFrom, QUrlQuery queryParameters)
{
    send(game, updateType, updatingFromKey, updatingFrom, queryParameters);
}

void EventEmitter::send(const IGame* game,
    const QString& manifestType,
    const QString& buildKey,
    int build,
    const QUrlQuery& queryParameters)
{
    // The game must not be null. The query goes in as a nested map, which keeps its item names
    // from colliding with the event's own keys.
    const QVariantMap attributes {
        { gameIdKey, game->platformGameId() },
        { gameLocaleKey, game->region() },
        { queryParametersKey, queryAttributes(queryParameters) },
        { manifestTypeKey, manifestType },
        { buildKey, build },
    };
    ModuleRegistry::instance()->getModule<IMonitoringModule>()->transmitMonitoringEvent(eventName, attributes);
}

}

#include "moc_EventEmitter.cpp"
