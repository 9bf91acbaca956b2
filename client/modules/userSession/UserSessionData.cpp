/*
 * Builds a session from a loosely typed map without rejecting anything: a map lacking a token
 * still yields an object, which isValid() then reports as incomplete.
 */
#include "client/modules/userSession/UserSessionData.h"

UserSessionData UserSessionData::fromVariantMap(const QVariantMap& map)
{
    UserSessionData session;
    session.email = map.value(QStringLiteral("email")).toString();
    session.token = map.value(QStringLiteral("token")).toString();
    session.userUuid = map.value(QStringLiteral("userUuid")).toString();
    return session;
}

bool UserSessionData::isValid() const
{
    return !email.isEmpty() && !token.isEmpty() && !userUuid.isEmpty();
}
