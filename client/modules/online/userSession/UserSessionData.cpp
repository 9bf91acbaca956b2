/*
 * Builds session data from a map without rejecting anything; completeness is checked separately.
 */
#include "client/modules/online/userSession/UserSessionData.h"

UserSessionData UserSessionData::fromVariantMap(const QVariantMap& map)
{
    // Filled by position: keep the order of the struct's fields.
    return UserSessionData { map.value(QStringLiteral("email")).toString(),
        map.value(QStringLiteral("token")).toString(),
        map.value(QStringLiteral("userUuid")).toString() };
}

bool UserSessionData::isValid() const
{
    return !email.isEmpty() && !token.isEmpty() && !userUuid.isEmpty();
}
