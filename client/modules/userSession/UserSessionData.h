#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>

// The logged-in user's session as a game start carries it from the page; the platform requests take their
// bearer token from it.
class UserSessionData
{
public:
    // The keys "email", "token" and "userUuid", each as text (a missing key gives an empty text).
    static UserSessionData fromVariantMap(const QVariantMap& map);

    // All three texts are non-empty.
    bool isValid() const;

    QString email;
    QString token;
    QString userUuid;
};

Q_DECLARE_METATYPE(UserSessionData)
