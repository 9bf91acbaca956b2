/*
 * Holds an event's type, time stamp and attributes and turns them into the JSON object for the
 * dispatcher. Time stamps from the constructor and from setTimestamp both pass through
 * withFixedOffset, so toJson formats an offset that no longer depends on the machine's current
 * time zone.
 */
#include "client/modules/online/monitoring/BaseEvent.h"

#include "client/modules/games/gameManager/IGame.h"

#include <QJsonValue>

namespace {

const QString typeKey = QStringLiteral("type");
const QString localTimeKey = QStringLiteral("localtime");
const QString gameLocaleKey = QStringLiteral("game_locale");
const QString gameIdKey = QStringLiteral("game_id");

// Keeps the instant but replaces local time or a named zone by a plain offset: 14:07:09 local
// time, one hour ahead of UTC, becomes 14:07:09 with an offset of 3600 seconds. An invalid time
// stamp is returned unchanged.
QDateTime withFixedOffset(const QDateTime& timestamp)
{
    return timestamp.isValid() ? timestamp.toOffsetFromUtc(timestamp.offsetFromUtc()) : timestamp;
}

}

BaseEvent::BaseEvent(const QString& type)
    : m_type(type)
    , m_timestamp(withFixedOffset(QDateTime::currentDateTime()))
{
}

BaseEvent::~BaseEvent() = default;

void BaseEvent::setAttributes(const QVariantMap& attributes)
{
    m_attributes = attributes;
}

void BaseEvent::addAttribute(const QString& key, const QVariant& value)
{
    // An empty but non-null string, 0 and false are not null and are therefore stored.
    if (!value.isNull())
        m_attributes.insert(key, value);
}

void BaseEvent::addAttributes(const QVariantMap& entries)
{
    for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry)
        m_attributes.insert(entry.key(), entry.value());
}

QVariantMap BaseEvent::getAttributes() const
{
    return m_attributes;
}

QString BaseEvent::getType() const
{
    return m_type;
}

void BaseEvent::setTimestamp(const QDateTime& timestamp)
{
    m_timestamp = withFixedOffset(timestamp);
}

QDateTime BaseEvent::getTimestamp() const
{
    return m_timestamp;
}

void BaseEvent::addGameAttributes(const IGame* game)
{
    addAttribute(gameLocaleKey, game->region());
    addAttribute(gameIdKey, game->platformGameId());
}

QJsonObject BaseEvent::toJson() const
{
    QJsonObject json;
    json.insert(typeKey, m_type);

    // ISO 8601 writes a zero offset as "Z" and any other offset as "+hh:mm"; the dispatcher reads "+hhmm" only.
    QString localTime = m_timestamp.toString(Qt::ISODate);
    // For example, "2019-03-05T13:07:09Z" becomes "2019-03-05T13:07:09+0000".
    if (localTime.endsWith(QLatin1Char('Z'))) {
        localTime.chop(1);
        localTime += QStringLiteral("+0000");
    } else {
        // The last colon is the one inside the offset, so "+01:00" becomes "+0100" and the colons
        // of the time stay. An invalid time stamp gives an empty text, which has no colon and
        // stays empty.
        const int colon = localTime.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0)
            localTime.remove(colon, 1);
    }
    json.insert(localTimeKey, localTime);

    // Written after the fixed members because insert replaces an existing key, which is what lets
    // an attribute override them.
    for (auto attribute = m_attributes.cbegin(); attribute != m_attributes.cend(); ++attribute) {
        QVariant value = attribute.value();
        // Only the top level: booleans inside lists and maps reach the dispatcher as JSON booleans.
        if (value.userType() == QMetaType::Bool)
            value = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        json.insert(attribute.key(), QJsonValue::fromVariant(value));
    }
    return json;
}
