#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>

// The user's session as a game start from the page carries it; the platform requests take their bearer token
// from it. The token is a secret: it never goes into a log.
struct UserSessionData
{
    QString email;
    QString token;
    QString userUuid;

    // The keys "email", "token" and "userUuid" as texts; a missing key gives an empty text.
    static UserSessionData fromVariantMap(const QVariantMap& map);
    // All three are non-empty.
    bool isValid() const;
};

Q_DECLARE_METATYPE(UserSessionData)
