#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

// The player's account in one game on the platform, as the page passes it with a start request (in the
// platform's JSON shape). A plain value: copied freely, never written back.
class GameAccount
{
public:
    GameAccount() = default;

    // Reads the platform's JSON shape. An object without "id" and "platformGameAccountId" is no account: the
    // default record, whatever else it holds. Missing or mistyped keys leave their field at its default.
    static GameAccount fromJson(const QJsonObject& object);
    // The map turned into JSON and read as such.
    static GameAccount fromVariantMap(const QVariantMap& map);
    // The amount of the first premium entry of "wallet"."currencies"; -1 when there is none.
    static int getPremiumCurrencyAmount(const QJsonObject& object);

    // The platform's id of the account; empty means no account.
    QString id;
    int accountNumericId = 0;
    QString displayName;
    QString clientId;
    // The platform game id.
    QString gameId;
    QString serverName;
    QString language;
    QDateTime lastLogin;
    int premiumCurrencyAmount = -1;
};

Q_DECLARE_METATYPE(GameAccount)
