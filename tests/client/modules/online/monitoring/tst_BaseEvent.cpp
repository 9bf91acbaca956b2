/*
 * Checks BaseEvent itself: its time stamp and "localtime" text, its JSON form, and the rules for
 * adding, replacing and copying attributes. Tests with a given zone convert the instant in this
 * process. Tests of the process's own zone start the executable again with TZ set, and main hands
 * such a start to one of the two print functions before any test runs. Instants are written in UTC
 * and the expected texts in local time, so each row shows the conversion from one to the other.
 */
#include "client/modules/online/monitoring/BaseEvent.h"

#include "client/modules/games/gameManager/Game.h"
#include "tests/common/ChildProcess.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

#include <cstdio>

namespace {

// These names connect the calls of ChildProcess::run with the table that main gives to the
// dispatcher.
const char localTimeChild[] = "local-time";
const char newEventChild[] = "new-event";

// Accepts texts with or without a fraction of a second. The result is in UTC, whatever zone the
// tests run in.
QDateTime utc(const char* isoText)
{
    return QDateTime::fromString(QString::fromLatin1(isoText), Qt::ISODateWithMs).toUTC();
}

// The "localtime" of an event stamped with the instant as a local time of this process's zone (TZ).
int printLocalTime(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    BaseEvent event(QStringLiteral("close"));
    // Without a zone argument, fromMSecsSinceEpoch gives local time, so the offset comes from the
    // TZ of this child.
    event.setTimestamp(QDateTime::fromMSecsSinceEpoch(ChildProcess::ownArguments().value(0).toLongLong()));
    std::printf("%s", qPrintable(event.toJson().value(QStringLiteral("localtime")).toString()));
    return 0;
}

// The "localtime" of a new event between the seconds since the epoch before and after it was made.
int printNewEvent(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Whole seconds, as in the event's "localtime". With milliseconds the cut-off text could seem
    // older than the moment before the event was made.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const BaseEvent event(QStringLiteral("close"));
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    // Three fields separated by spaces. The time text has no space in it, so the test can split
    // the line at them.
    std::printf(
        "%lld %s %lld", before, qPrintable(event.toJson().value(QStringLiteral("localtime")).toString()), after);
    return 0;
}

// A game whose id and region are given as they are, a null text apart from an empty one.
class TestGame : public Game
{
    Q_OBJECT
public:
    TestGame(const QString& platformGameId, const QString& region)
        : m_platformGameId(platformGameId)
        , m_region(region)
    {
    }
    QString platformGameId() const override { return m_platformGameId; }
    QString region() const override { return m_region; }

private:
    QString m_platformGameId;
    QString m_region;
};

}

class tst_BaseEvent : public QObject
{
    Q_OBJECT
private slots:
    // QTest runs a test function once for each row of the slot with the same name and "_data", and
    // once in all if there is no such slot.
    void localTime_data();
    void localTime();
    void localTimeOfTheProcessZone_data();
    void localTimeOfTheProcessZone();
    void newEventIsStampedNow();
    void timestampKeepsItsOffsetWhenTheZoneChanges();
    void json_data();
    void json();
    void addAttribute_data();
    void addAttribute();
    void addAttributesKeepsNullValues();
    void setAttributesReplacesTheMap();
    void addGameAttributes_data();
    void addGameAttributes();
    void copyKeepsAllFields();
};

void tst_BaseEvent::localTime_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("instant");
    QTest::addColumn<QString>("expected");

    QTest::newRow("UTC") << QByteArray("UTC") << utc("2019-03-05T14:07:09Z") << "2019-03-05T14:07:09+0000";
    // An empty zone means that the test passes the instant on unconverted, as a UTC time and not
    // as a time in a zone called "UTC".
    QTest::newRow("a time in UTC itself") << QByteArray() << utc("2019-03-05T14:07:09Z") << "2019-03-05T14:07:09+0000";
    // Cut off and not rounded: 14:07:09.999 is written as 14:07:09, not 14:07:10.
    QTest::newRow("milliseconds are cut off")
        << QByteArray("UTC") << utc("2019-03-05T14:07:09.999Z") << "2019-03-05T14:07:09+0000";
    QTest::newRow("Europe/Berlin in winter")
        << QByteArray("Europe/Berlin") << utc("2019-03-05T13:07:09Z") << "2019-03-05T14:07:09+0100";
    QTest::newRow("Europe/Berlin in summer")
        << QByteArray("Europe/Berlin") << utc("2019-07-05T12:07:09Z") << "2019-07-05T14:07:09+0200";
    // An offset with half an hour: 08:37:09 UTC plus 5:30 is 14:07:09.
    QTest::newRow("Asia/Kolkata") << QByteArray("Asia/Kolkata") << utc("2019-03-05T08:37:09Z")
                                  << "2019-03-05T14:07:09+0530";
    // A negative offset with half an hour: 17:37:09 UTC minus 3:30 is 14:07:09, and the minutes
    // keep their two digits in "-0330".
    QTest::newRow("America/St_Johns") << QByteArray("America/St_Johns") << utc("2019-03-05T17:37:09Z")
                                      << "2019-03-05T14:07:09-0330";
    QTest::newRow("America/New_York") << QByteArray("America/New_York") << utc("2019-03-05T19:07:09Z")
                                      << "2019-03-05T14:07:09-0500";
    // This row and the next are one second apart. The local time goes from 01:59:59 to 03:00:00,
    // because the offset grows from one hour to two.
    QTest::newRow("last second of winter time")
        << QByteArray("Europe/Berlin") << utc("2019-03-31T00:59:59Z") << "2019-03-31T01:59:59+0100";
    QTest::newRow("first second of summer time")
        << QByteArray("Europe/Berlin") << utc("2019-03-31T01:00:00Z") << "2019-03-31T03:00:00+0200";
    // This row and the next give the same wall-clock time for instants an hour apart. Only the
    // offset tells them apart: 00:30 plus 2 hours and 01:30 plus 1 hour are both 02:30.
    QTest::newRow("02:30 of summer time, before the clocks go back")
        << QByteArray("Europe/Berlin") << utc("2019-10-27T00:30:00Z") << "2019-10-27T02:30:00+0200";
    QTest::newRow("02:30 of winter time, after the clocks went back")
        << QByteArray("Europe/Berlin") << utc("2019-10-27T01:30:00Z") << "2019-10-27T02:30:00+0100";
}

void tst_BaseEvent::localTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, instant);
    QFETCH(QString, expected);

    BaseEvent event(QStringLiteral("close"));
    event.setTimestamp(zone.isEmpty() ? instant : instant.toTimeZone(QTimeZone(zone)));
    QCOMPARE(event.toJson().value(QStringLiteral("localtime")).toString(), expected);
    // QDateTime compares instants and not zones, so this holds for each zone. The row with .999
    // also shows that the stamp keeps the milliseconds that the text drops.
    QCOMPARE(event.getTimestamp(), instant);
}

// Events are stamped with the local time of the process: the zone is the one the process runs in.
void tst_BaseEvent::localTimeOfTheProcessZone_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("instant");
    QTest::addColumn<QString>("expected");

    QTest::newRow("UTC") << QByteArray("UTC") << utc("2019-03-05T14:07:09Z") << "2019-03-05T14:07:09+0000";
    QTest::newRow("Asia/Kolkata") << QByteArray("Asia/Kolkata") << utc("2019-03-05T08:37:09Z")
                                  << "2019-03-05T14:07:09+0530";
    QTest::newRow("America/New_York") << QByteArray("America/New_York") << utc("2019-03-05T19:07:09Z")
                                      << "2019-03-05T14:07:09-0500";
    QTest::newRow("Europe/Berlin, 02:30 before the clocks go back")
        << QByteArray("Europe/Berlin") << utc("2019-10-27T00:30:00Z") << "2019-10-27T02:30:00+0200";
    QTest::newRow("Europe/Berlin, 02:30 after the clocks went back")
        << QByteArray("Europe/Berlin") << utc("2019-10-27T01:30:00Z") << "2019-10-27T02:30:00+0100";
}

// The zone is set in the environment of a child process, which leaves the zone of the test process
// alone.
void tst_BaseEvent::localTimeOfTheProcessZone()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, instant);
    QFETCH(QString, expected);

    ChildProcess::Options options;
    options.environment.insert(QStringLiteral("TZ"), QString::fromLatin1(zone));
    // The instant travels as milliseconds since the epoch. That number has no zone, so the child's
    // TZ alone decides the offset.
    const ChildProcess::Result result
        = ChildProcess::run(localTimeChild, { QString::number(instant.toMSecsSinceEpoch()) }, options);
    QVERIFY2(result.succeeded(), result.report());
    QCOMPARE(QString::fromLatin1(result.standardOutput), expected);
}

void tst_BaseEvent::newEventIsStampedNow()
{
    ChildProcess::Options options;
    // The event is stamped with the current time, so the zone must have the same offset all year.
    // Asia/Kolkata has no daylight-saving time and stays at +05:30.
    options.environment.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Kolkata"));
    const ChildProcess::Result result = ChildProcess::run(newEventChild, {}, options);
    QVERIFY2(result.succeeded(), result.report());
    const QStringList parts = QString::fromLatin1(result.standardOutput).split(QLatin1Char(' '));
    // Seconds before, local time, seconds after. Checked first because the lines below index into
    // the list.
    QCOMPARE(parts.size(), 3);
    const QString localTime = parts.at(1);
    QVERIFY2(localTime.endsWith(QLatin1String("+0530")), qPrintable(localTime));
    // Back to ISO 8601 ("+05:30"), which Qt reads.
    const QDateTime stamp = QDateTime::fromString(
        localTime.left(localTime.size() - 2) + QLatin1Char(':') + localTime.right(2), Qt::ISODate);
    QVERIFY2(stamp.isValid(), qPrintable(localTime));
    // Both bounds are included, since all three times usually fall within the same second.
    QVERIFY(stamp.toSecsSinceEpoch() >= parts.at(0).toLongLong());
    QVERIFY(stamp.toSecsSinceEpoch() <= parts.at(2).toLongLong());
}

// The time stamp is the instant with the offset in force for it where it was made: another zone in force later
// (a move, a change of daylight-saving time) changes neither.
void tst_BaseEvent::timestampKeepsItsOffsetWhenTheZoneChanges()
{
    const QDateTime instant = utc("2019-10-27T00:30:00Z");
    BaseEvent event(QStringLiteral("close"));
    // Still summer time in Berlin at this instant, half an hour before the clocks go back.
    event.setTimestamp(instant.toTimeZone(QTimeZone("Europe/Berlin")));
    const QDateTime stamp = event.getTimestamp();
    // A fixed offset instead of a zone: a stamp that kept the zone would follow its rules whenever
    // it was converted or changed.
    QCOMPARE(stamp.timeSpec(), Qt::OffsetFromUTC);
    // 2 * 3600 = 7200 seconds, the summer offset.
    QCOMPARE(stamp.offsetFromUtc(), 2 * 3600);
    QCOMPARE(stamp, instant);
}

void tst_BaseEvent::json_data()
{
    // The expected column lists only what the attributes add or replace. The test function puts in
    // the type and the time.
    QTest::addColumn<QVariantMap>("attributes");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("no attributes") << QVariantMap() << QByteArray("{}");
    // Only booleans directly in the attribute map turn into text. The next row shows that those in
    // nested maps and lists stay booleans.
    QTest::newRow("top-level booleans become text")
        << QVariantMap { { "yes", true }, { "no", false } } << QByteArray(R"({"yes": "true", "no": "false"})");
    QTest::newRow("booleans inside stay booleans") << QVariantMap { { "map", QVariantMap { { "on", true } } },
        { "list", QVariantList { false } } } << QByteArray(R"({"map": {"on": true}, "list": [false]})");
    // 1 shifted left by 40 is 1099511627776. That is too large for 32 bits, but a JSON double
    // holds it exactly.
    QTest::newRow("numbers") << QVariantMap {
        { "int", -7 }, { "uint", 7u }, { "long", qlonglong(1) << 40 }, { "double", 2.5 }
    } << QByteArray(R"({"int": -7, "uint": 7, "long": 1099511627776, "double": 2.5})");
    QTest::newRow("texts and lists") << QVariantMap {
        { "text", "x" }, { "empty", "" }, { "texts", QStringList { "a", "b" } }
    } << QByteArray(R"({"text": "x", "empty": "", "texts": ["a", "b"]})");
    QTest::newRow("an invalid value is null")
        << QVariantMap { { "nothing", QVariant() } } << QByteArray(R"({"nothing": null})");
    // Values without a JSON type of their own are written as QVariant converts them to text, for a
    // time with its milliseconds.
    QTest::newRow("other types as their text")
        << QVariantMap { { "url", QUrl(QStringLiteral("https://example.com/a")) },
               { "when", QDateTime(QDate(2020, 1, 1), QTime(1, 2, 3), Qt::UTC) } }
        << QByteArray(R"({"url": "https://example.com/a", "when": "2020-01-01T01:02:03.000Z"})");
    // QSize has no conversion to text. The key stays, with null as its value.
    QTest::newRow("a type without text is null")
        << QVariantMap { { "size", QSize(1, 2) } } << QByteArray(R"({"size": null})");
    // On a clash of names the attribute wins in the JSON. The event's getType still gives the
    // original type, as the test checks at its end.
    QTest::newRow("an attribute replaces the type")
        << QVariantMap { { "type", "other" } } << QByteArray(R"({"type": "other"})");
    QTest::newRow("an attribute replaces the time")
        << QVariantMap { { "localtime", "then" } } << QByteArray(R"({"localtime": "then"})");
}

void tst_BaseEvent::json()
{
    QFETCH(QVariantMap, attributes);
    QFETCH(QByteArray, expected);

    BaseEvent event(QStringLiteral("close"));
    event.setTimestamp(utc("2019-03-05T14:07:09Z"));
    event.addAttributes(attributes);
    // The members every event has. Inserting the row's members afterwards replaces those of the
    // same name, which is how the last two rows get their expected result.
    QJsonObject expectedJson { { "type", "close" }, { "localtime", "2019-03-05T14:07:09+0000" } };
    const QJsonObject members = QJsonDocument::fromJson(expected).object();
    for (auto member = members.begin(); member != members.end(); ++member)
        expectedJson.insert(member.key(), member.value());
    QCOMPARE(event.toJson(), expectedJson);
    QCOMPARE(event.getType(), QStringLiteral("close"));
}

void tst_BaseEvent::addAttribute_data()
{
    // The key already holds "old" when the value is added, and "stored" is what it must hold
    // afterwards.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("stored");

    const QVariant old = QStringLiteral("old");
    // An invalid value, a null text and null bytes all leave the old value in place. Adding null
    // does not clear an attribute.
    QTest::newRow("invalid value") << QVariant() << old;
    QTest::newRow("null text") << QVariant(QString()) << old;
    QTest::newRow("null bytes") << QVariant(QByteArray()) << old;
    // Empty is not null: an empty text replaces the old value, as do zero and false.
    QTest::newRow("empty text") << QVariant(QStringLiteral("")) << QVariant(QStringLiteral(""));
    QTest::newRow("zero") << QVariant(0) << QVariant(0);
    QTest::newRow("false") << QVariant(false) << QVariant(false);
    QTest::newRow("text") << QVariant(QStringLiteral("new")) << QVariant(QStringLiteral("new"));
}

void tst_BaseEvent::addAttribute()
{
    QFETCH(QVariant, value);
    QFETCH(QVariant, stored);

    BaseEvent event(QStringLiteral("close"));
    event.addAttribute(QStringLiteral("key"), QStringLiteral("old"));
    event.addAttribute(QStringLiteral("key"), value);
    // The extra parentheses around braced values keep their commas from splitting the macro's
    // arguments.
    QCOMPARE(event.getAttributes(), (QVariantMap { { "key", stored } }));
    // Needed because variants of different types may compare as equal after a conversion.
    QCOMPARE(event.getAttributes().value(QStringLiteral("key")).userType(), stored.userType());

    // The same value on an event without the key: a null value must not create an entry either.
    BaseEvent fresh(QStringLiteral("close"));
    fresh.addAttribute(QStringLiteral("key"), value);
    QCOMPARE(fresh.getAttributes().contains(QStringLiteral("key")), !value.isNull());
}

void tst_BaseEvent::addAttributesKeepsNullValues()
{
    BaseEvent event(QStringLiteral("close"));
    event.addAttribute(QStringLiteral("kept"), 1);
    event.addAttribute(QStringLiteral("replaced"), 2);
    // Unlike addAttribute, adding a whole map takes null values too. Here the valid 2 is
    // overwritten with an invalid value, and "kept", which the map does not mention, stays.
    event.addAttributes({ { "replaced", QVariant() }, { "null", QString() } });
    const QVariantMap attributes = event.getAttributes();
    // The map is sorted by key, so the expected list is in alphabetical order and not in the order
    // of adding.
    QCOMPARE(attributes.keys(), (QStringList { "kept", "null", "replaced" }));
    QCOMPARE(attributes.value(QStringLiteral("kept")), QVariant(1));
    QVERIFY(!attributes.value(QStringLiteral("replaced")).isValid());
    QVERIFY(attributes.value(QStringLiteral("null")).isNull());
    // The attribute appears in the JSON as null and is not left out.
    QCOMPARE(event.toJson().value(QStringLiteral("replaced")), QJsonValue(QJsonValue::Null));
}

void tst_BaseEvent::setAttributesReplacesTheMap()
{
    BaseEvent event(QStringLiteral("close"));
    event.addAttribute(QStringLiteral("before"), 1);
    // Drops "before". Attributes added later go into the new map beside "set".
    event.setAttributes({ { "set", 2 } });
    event.addAttribute(QStringLiteral("after"), 3);
    QCOMPARE(event.getAttributes(), (QVariantMap { { "set", 2 }, { "after", 3 } }));
}

void tst_BaseEvent::addGameAttributes_data()
{
    // The two texts distinguish null from empty, as addAttribute does: a null region adds no
    // "game_locale", an empty one adds an empty text.
    QTest::addColumn<QString>("platformGameId");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QVariantMap>("expected");

    const QString id = QStringLiteral("3f0d6a52-9c1e-4b7a-8e25-6d4f1a0b7c93");
    QTest::newRow("both") << id << "EU" << QVariantMap { { "game_id", id }, { "game_locale", "EU" } };
    QTest::newRow("no region") << id << QString() << QVariantMap { { "game_id", id } };
    QTest::newRow("empty region") << id << "" << QVariantMap { { "game_id", id }, { "game_locale", "" } };
    QTest::newRow("neither") << QString() << QString() << QVariantMap();
}

void tst_BaseEvent::addGameAttributes()
{
    QFETCH(QString, platformGameId);
    QFETCH(QString, region);
    QFETCH(QVariantMap, expected);

    const TestGame game(platformGameId, region);
    BaseEvent event(QStringLiteral("close"));
    event.addGameAttributes(&game);
    QCOMPARE(event.getAttributes(), expected);
}

void tst_BaseEvent::copyKeepsAllFields()
{
    BaseEvent event(QStringLiteral("close"));
    event.setTimestamp(utc("2019-03-05T14:07:09.250Z"));
    event.addAttribute(QStringLiteral("key"), 1);
    // The copy is taken before the next change to the original, so "later" must not show up in it.
    const BaseEvent copy = event;
    event.addAttribute(QStringLiteral("later"), 2);
    QCOMPARE(copy.getType(), QStringLiteral("close"));
    // The quarter of a second is kept, although "localtime" would not show it.
    QCOMPARE(copy.getTimestamp(), utc("2019-03-05T14:07:09.250Z"));
    QCOMPARE(copy.getAttributes(), (QVariantMap { { "key", 1 } }));
}

int main(int argc, char** argv)
{
    // Children are served before the application object is made, because each print function makes
    // its own. A normal start gets no exit code here and goes on to the tests.
    if (const auto exitCode
        = ChildProcess::dispatch(argc, argv, { { localTimeChild, printLocalTime }, { newEventChild, printNewEvent } }))
        return *exitCode;
    QCoreApplication application(argc, argv);
    tst_BaseEvent test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_BaseEvent.moc"
