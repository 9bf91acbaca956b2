/*
 * Compares a game's region with the locales in its product data, ignoring case. A coupled game
 * needs a match, whereas an uncoupled one may also have no region at all. Each refusal is logged
 * before false is returned.
 */
#include "client/modules/games/gameManager/GameRegionValidator.h"

#include "client/modules/games/gameManager/IGame.h"
#include "shared/logging/Logging.h"

namespace GameRegionValidator {

namespace {

// The value must already be in lower case, since only the list's entries are lowered here.
bool contains(const QStringList& locales, const QString& value)
{
    for (const QString& locale : locales) {
        if (locale.toLower() == value)
            return true;
    }
    return false;
}

}

bool validate(const IGame* game)
{
    LOG_USE_LOGGER("GameRegionValidator");
    const QStringList locales = game->availableLocales();
    const QString region = game->region().toLower();

    if (game->isClientServerLocaleCoupled()) {
        if (locales.isEmpty()) {
            LOG_ERROR("Game <%1> - has no region set in the product data", game->logIdentifier());
            return false;
        }
        // Product data may spell locales with an underscore: region "de-DE" is tried as "de-de"
        // and then as "de_de", which matches an entry "de_DE".
        const QString alternative = QString(region).replace(QLatin1Char('-'), QLatin1Char('_'));
        if (contains(locales, region) || contains(locales, alternative))
            return true;
        LOG_ERROR("Game <%1> - Region <%2>: Invalid game region", game->logIdentifier(), region);
        return false;
    }

    if (!region.isEmpty()) {
        if (contains(locales, region))
            return true;
        LOG_ERROR("Game <%1> - Region <%2>: Invalid game region", game->logIdentifier(), region);
        return false;
    }

    // Worth a warning but no refusal, since an uncoupled game does not need a region.
    if (!locales.isEmpty())
        LOG_WARN("Game <%1> - has regions set in the product data, but its created without one", game->logIdentifier());
    return true;
}

}
