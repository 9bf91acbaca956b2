#pragma once

#include <QHash>
#include <QString>
#include <QVariantMap>

namespace Gui::Game {

// What the page holds of each game, by the messages' "id": the union of everything sent for the game since its
// last full message. Later messages are reduced to what the page does not hold yet.
class GameInformationCache
{
public:
    // Records a full message. A failure text ("message", "messageValues") and, with it, the last progress that the
    // page shows are carried over into the message, so that rebuilding a game's message does not lose them.
    void remember(QVariantMap& fullMessage);
    // The message without the keys whose values the page holds already ("id" stays); empty when nothing is left.
    // What is returned is recorded.
    QVariantMap diff(const QVariantMap& message);
    // Forgets every game: the next message of each is sent whole.
    void clear();

    // The entry of the id; empty when there is none.
    QVariantMap lookup(const QString& id) const;

private:
    void merge(const QString& id, const QVariantMap& values);

    QHash<QString, QVariantMap> m_entries;
};

}
