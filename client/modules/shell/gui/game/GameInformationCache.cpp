/*
 * Keeps one map per game id and uses it to shrink later messages to their changes. A full message
 * replaces the entry, apart from a few values copied over from the old one; a partial message is
 * compared with the entry, cut down and then merged into it.
 */
#include "client/modules/shell/gui/game/GameInformationCache.h"

#include "client/modules/shell/gui/game/GameInformationKeys.h"

namespace Gui::Game {

void GameInformationCache::remember(QVariantMap& fullMessage)
{
    const QString id = fullMessage.value(Keys::id).toString();
    const QVariantMap cached = lookup(id);
    if (cached.contains(Keys::message)) {
        fullMessage.insert(Keys::message, cached.value(Keys::message).toString());
        fullMessage.insert(Keys::messageValues, cached.value(Keys::messageValues));
        if (cached.contains(Keys::progress))
            fullMessage.insert(Keys::progress, cached.value(Keys::progress).toMap());
    }
    // QVariantMap copies are values: later changes of the caller's map do not reach the entry.
    m_entries.insert(id, fullMessage);
}

QVariantMap GameInformationCache::diff(const QVariantMap& message)
{
    const QString id = message.value(Keys::id).toString();
    QVariantMap result = message;
    const QVariantMap cached = lookup(id);
    for (auto it = cached.cbegin(); it != cached.cend(); ++it) {
        // Values are compared whole: a progress map in which only current went from 10 to 20 stays
        // in the message with its total and speed.
        if (it.key() != Keys::id && message.contains(it.key()) && message.value(it.key()) == it.value())
            result.remove(it.key());
    }
    if (result.size() == 1 && result.contains(Keys::id))
        return QVariantMap();
    // The next comparison has to see these values as held already.
    merge(id, result);
    return result;
}

void GameInformationCache::clear()
{
    m_entries.clear();
}

QVariantMap GameInformationCache::lookup(const QString& id) const
{
    return m_entries.value(id);
}

void GameInformationCache::merge(const QString& id, const QVariantMap& values)
{
    // Creates an empty entry for an unknown id.
    QVariantMap& entry = m_entries[id];
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.key() != Keys::id)
            entry.insert(it.key(), it.value());
    }
}

}
