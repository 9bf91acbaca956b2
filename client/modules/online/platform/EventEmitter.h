#pragma once

#include <QObject>
#include <QUrlQuery>
#include <QVariantMap>

class IGame;

namespace Platform {

// Reports a failed manifest fetch to telemetry as "patching_metadata_load_error": which game, which manifest and
// the query it was asked with. The branch token of that query goes out only as its SHA-256 digest.
class EventEmitter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The query's items as the event carries them: "branchToken" as "branch_token" with the lower-case hex
    // SHA-256 of its UTF-8 bytes, every other item under its own name.
    static QVariantMap queryAttributes(const QUrlQuery& queryParameters);

public slots:
    void sendInstallationManifestFetchingError(const IGame* game, int buildId, QUrlQuery queryParameters);
    void sendUpdateManifestFetchingError(const IGame* game, int updatingFrom, QUrlQuery queryParameters);

private:
    void send(const IGame* game,
        const QString& manifestType,
        const QString& buildKey,
        int build,
        const QUrlQuery& queryParameters);
};

}
