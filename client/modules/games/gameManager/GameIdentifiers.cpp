/*
 * Checks the texts that name games and branches, and converts between a game and its idString.
 * Joining and splitting use the same separator, so the two parsing functions give back the id and
 * region of a coupled game as long as the region holds no separator.
 */
#include "client/modules/games/gameManager/GameIdentifiers.h"

#include "client/modules/games/gameManager/IGame.h"

#include <QRegularExpression>
#include <QStringList>

namespace {
const QString idSeparator = QStringLiteral(".");
}

bool isValidPlatformGameId(const QString& text)
{
    // Anchored as a whole: "$" alone would also let a line feed after the id through.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
                                                "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

bool isValidBranchName(const QString& text)
{
    // The first character class takes one character, so at most 63 may follow to keep the limit of
    // 64. An empty text fails, and so does "..", because it begins with a dot.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z0-9][A-Za-z0-9._-]{0,%1}").arg(maxBranchNameLength - 1)));
    return pattern.match(text).hasMatch();
}

QString joinWithRegion(const QString& first, bool joined, const QString& region, const QString& separator)
{
    return joined ? first + separator + region : first;
}

QString joinWithRegion(const QString& first, bool joined, const QString& region)
{
    return joinWithRegion(first, joined, region, idSeparator);
}

QString makeGameIdString(const IGame* game)
{
    return joinWithRegion(game->platformGameId(), game->isClientServerLocaleCoupled(), game->region(), idSeparator);
}

QString platformGameIdFromIdString(const QString& idString)
{
    QStringList parts = idString.split(idSeparator);
    // Only the last part goes: "a.b.c" gives "a.b", while a text without a separator stays whole,
    // as an uncoupled game's idString must.
    if (parts.size() > 1)
        parts.removeLast();
    return parts.join(idSeparator);
}

QString regionFromIdString(const QString& idString)
{
    const QStringList parts = idString.split(idSeparator);
    if (parts.size() < 2)
        return QString();
    return QString(parts.last()).remove(QLatin1Char('}'));
}
