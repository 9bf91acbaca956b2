#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class IGame;

// One telemetry event: its type as the event dispatcher knows it, the moment it happened and its named values.
// Events are values: they are copied into the monitoring module and into the queue of unsent events, and a copy
// taken through a BaseEvent of a derived event is a plain BaseEvent with the same three fields.
//
// The time stamp keeps the instant together with the offset from UTC that was in force for it where the event
// happened. A local time alone would be read again in whatever zone is in force later: an event queued before a
// change of the time zone or of daylight-saving time, and sent after it, would otherwise report another wall-clock
// time or offset than the one it happened at.
class BaseEvent
{
public:
    // The time stamp is now.
    explicit BaseEvent(const QString& type);
    BaseEvent(const BaseEvent& other) = default;
    BaseEvent& operator=(const BaseEvent& other) = default;
    virtual ~BaseEvent();

    // Replaces the whole attribute map.
    virtual void setAttributes(const QVariantMap& attributes);
    // Stores the value under the key, replacing an entry of that key; a null value (QVariant::isNull: an invalid
    // variant, a null string, ...) changes nothing.
    void addAttribute(const QString& key, const QVariant& value);
    // Stores every entry, null values included, replacing entries of the same keys.
    void addAttributes(const QVariantMap& entries);
    QVariantMap getAttributes() const;

    QString getType() const;

    // An instant without an offset of its own (local time, a time zone) keeps the offset in force for it now.
    void setTimestamp(const QDateTime& timestamp);
    QDateTime getTimestamp() const;

    // "game_locale" (the game's region) and "game_id" (its platform id), each as addAttribute stores it. The
    // game must not be null.
    void addGameAttributes(const IGame* game);

    // The dispatcher's form: "type", "localtime" (the time stamp to the second with its offset as a sign and
    // four digits, "2019-03-05T14:07:09+0100") and every attribute under its own key, a top-level boolean as the
    // text "true" or "false". An attribute named "type" or "localtime" replaces the fixed member.
    QJsonObject toJson() const;

private:
    QString m_type;
    QDateTime m_timestamp;
    QVariantMap m_attributes;
};
