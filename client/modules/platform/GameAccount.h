#pragma once

#include <QMetaType>
#include <QString>

// The player's account in one game on the platform. Only the fields that the game client API service answers
// from are declared so far; the record's JSON reading comes with the platform module.
class GameAccount
{
public:
    GameAccount() = default;

    // The platform's id of the account; empty means no account.
    QString id;
    int accountNumericId = 0;
    QString displayName;
};

Q_DECLARE_METATYPE(GameAccount)
