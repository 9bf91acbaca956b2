/*
 * Looks up one key per reader and leaves the conversion to QVariant, so an absent value becomes an
 * empty one and not an error. Game id and region have a second source, the combined text under
 * "id".
 */
#include "client/modules/games/gameManager/GameDto.h"

#include "client/modules/games/gameManager/GameIdentifiers.h"

namespace GameDto {

namespace {
const QString idKey = QStringLiteral("id");
}

QString platformGameId(const QVariantMap& dto)
{
    // Presence decides, not content: a "gameId" that is there but empty is returned empty, and
    // "id" is not consulted. The region is read in the same way.
    const auto gameId = dto.constFind(QStringLiteral("gameId"));
    if (gameId != dto.cend())
        return gameId.value().toString();
    return platformGameIdFromIdString(dto.value(idKey).toString());
}

QString region(const QVariantMap& dto)
{
    const auto region = dto.constFind(QStringLiteral("region"));
    if (region != dto.cend())
        return region.value().toString();
    return regionFromIdString(dto.value(idKey).toString());
}

QString branch(const QVariantMap& dto)
{
    return dto.value(QStringLiteral("branch")).toString();
}

bool createShortcut(const QVariantMap& dto)
{
    // QVariant also reads text: "false", "0" and the empty string give false.
    return dto.value(QStringLiteral("createShortcut"), true).toBool();
}

Locale locale(const QVariantMap& dto)
{
    return Locale::parse(dto.value(QStringLiteral("locale")).toString(), QString());
}

GameAccount gameAccount(const QVariantMap& dto)
{
    return GameAccount::fromVariantMap(dto.value(QStringLiteral("gameAccount")).toMap());
}

QString launchOption(const QVariantMap& dto)
{
    return dto.value(QStringLiteral("launchOption")).toString();
}

QString startRegion(const QVariantMap& dto)
{
    return dto.value(QStringLiteral("startRegion")).toString();
}

UserSessionData userSession(const QVariantMap& dto)
{
    return UserSessionData::fromVariantMap(dto.value(QStringLiteral("userSession")).toMap());
}

}
