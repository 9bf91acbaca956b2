/*
 * Turns the platform's JSON for a game account into a plain value. The id is looked up first, and
 * without one reading stops at the default record. The other fields are then read one by one, each
 * falling back on its own, and the wallet is searched for the premium currency.
 */
#include "client/modules/online/platform/GameAccount.h"

#include <QJsonArray>
#include <QVariantList>

namespace {

const int registered = qRegisterMetaType<GameAccount>("GameAccount");

// A value of another type gives an empty text and is not converted: the number 42 reads as "", not
// "42".
QString textOf(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

}

GameAccount GameAccount::fromJson(const QJsonObject& object)
{
    GameAccount account;
    // The presence of the key decides, not its content: an "id" that is no text leaves the id
    // empty even when "platformGameAccountId" is there.
    if (object.contains(QStringLiteral("id")))
        account.id = textOf(object, QStringLiteral("id"));
    else if (object.contains(QStringLiteral("platformGameAccountId")))
        account.id = textOf(object, QStringLiteral("platformGameAccountId"));
    else
        return account;

    // "guls" also decides whether the numeric id is read; without it accountNumericId stays 0.
    const bool hasGuls = object.contains(QStringLiteral("guls"));
    if (hasGuls)
        account.accountNumericId = object.value(QStringLiteral("accountNumericId")).toInt();
    account.displayName = textOf(object, QStringLiteral("displayName"));
    account.clientId = textOf(object, QStringLiteral("clientId"));
    account.gameId = object.contains(QStringLiteral("gameId")) ? textOf(object, QStringLiteral("gameId"))
                                                               : textOf(object, QStringLiteral("platformGameId"));
    account.serverName = textOf(object, QStringLiteral("serverName"));
    if (hasGuls) {
        const QJsonObject guls = object.value(QStringLiteral("guls")).toObject();
        if (guls.contains(QStringLiteral("lang")))
            account.language = textOf(guls, QStringLiteral("lang"));
    }
    if (object.contains(QStringLiteral("lastLogin")))
        account.lastLogin = QDateTime::fromString(textOf(object, QStringLiteral("lastLogin")), Qt::ISODate);
    account.premiumCurrencyAmount = getPremiumCurrencyAmount(object);
    return account;
}

GameAccount GameAccount::fromVariantMap(const QVariantMap& map)
{
    return fromJson(QJsonObject::fromVariantMap(map));
}

int GameAccount::getPremiumCurrencyAmount(const QJsonObject& object)
{
    const QVariantList currencies = object.value(QStringLiteral("wallet"))
                                        .toObject()
                                        .value(QStringLiteral("currencies"))
                                        .toArray()
                                        .toVariantList();
    // Each missing link in the chain above reads as an empty object or array, so the loop then has
    // nothing to visit. Entries of 5 (not premium) and 30 (premium) give 30; a premium entry
    // without an amount gives 0, not -1.
    for (const QVariant& entry : currencies) {
        const QVariantMap currency = entry.toMap();
        if (currency.value(QStringLiteral("isPremium")).toBool())
            return currency.value(QStringLiteral("amount")).toInt();
    }
    return -1;
}
