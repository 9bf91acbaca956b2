#pragma once

#include "client/modules/online/platform/GameAccount.h"
#include "client/modules/online/userSession/UserSessionData.h"
#include "shared/localization/Locale.h"

#include <QString>
#include <QVariantMap>

// Readers of the map in which the page names a game and a start request. They never fail: a missing key gives
// an empty value (and a shortcut for "createShortcut"); the callers decide what an empty value means.
namespace GameDto {

// "gameId", else the platform game id part of the idString "id".
QString platformGameId(const QVariantMap& dto);
// "region", else the region part of the idString "id".
QString region(const QVariantMap& dto);
QString branch(const QVariantMap& dto);
// Whether to create a desktop shortcut on installation; true when the key is absent.
bool createShortcut(const QVariantMap& dto);
// "locale" read as "ll-CC" (or "CCC_lll" for seven characters).
Locale locale(const QVariantMap& dto);
GameAccount gameAccount(const QVariantMap& dto);
// The start option type to start with.
QString launchOption(const QVariantMap& dto);
QString startRegion(const QVariantMap& dto);
UserSessionData userSession(const QVariantMap& dto);

}
