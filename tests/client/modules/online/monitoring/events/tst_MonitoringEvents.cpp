/*
 * Checks the event classes built on BaseEvent: the type and attributes each one starts with, how a
 * game locale is stored, the running clock of the start event and the system information. Data
 * rows carry factories instead of finished events, so an event is made inside the test function
 * that examines it. The system information depends on the process environment, so that test starts
 * this same executable again as a child and reads the JSON it prints. For this to work, main asks
 * the child dispatcher first and turns to QTest only if no child was called for.
 */
#include "client/modules/core/clientVersion/ClientVersionModule.h"
#include "client/modules/online/monitoring/events/ClientDirectlyStarted.h"
#include "client/modules/online/monitoring/events/Close.h"
#include "client/modules/online/monitoring/events/GameEnded.h"
#include "client/modules/online/monitoring/events/GameFailed.h"
#include "client/modules/online/monitoring/events/GameStarted.h"
#include "client/modules/online/monitoring/events/PlaytimeEnd.h"
#include "client/modules/online/monitoring/events/PlaytimeStart.h"
#include "client/modules/online/monitoring/events/PlaytimeUpdate.h"
#include "client/modules/online/monitoring/events/StartTime.h"
#include "client/modules/online/monitoring/events/SystemInformation.h"
#include "shared/platform/SystemMemory.h"
#include "tests/common/ChildProcess.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTest>

#include <cstdio>
#include <functional>

using MakeEvent = std::function<BaseEvent()>;
// Test data columns and QFETCH pass their values through Qt's meta-type system, so the function
// type has to be declared to it.
Q_DECLARE_METATYPE(MakeEvent)

namespace {

// The test starts the child by this name and main dispatches on it, so both must use the same
// constant.
const char systemInformationChild[] = "system-information";

int printSystemInformation(int argc, char** argv)
{
    // The dispatcher calls this before main has made its own application object, so the child
    // makes one itself.
    QCoreApplication application(argc, argv);
    const MonitoringEvents::SystemInformation event;
    // The JSON must stay the only output, because the test parses the whole of standard output as
    // one document.
    std::printf("%s", QJsonDocument(event.toJson()).toJson(QJsonDocument::Compact).constData());
    return 0;
}

// What the build reports about itself, from the module that tells it to the page.
QVariantMap versionInfo()
{
    const ClientVersionModule version;
    return {
        { "version", version.toString(true) }, { "branch", version.getBranch() }, { "commit_id", version.getCommit() }
    };
}

}

class tst_MonitoringEvents : public QObject
{
    Q_OBJECT
private slots:
    void typeAndAttributes_data();
    void typeAndAttributes();
    void gameLocaleOfMonitoringEventsIsLowerCase_data();
    void gameLocaleOfMonitoringEventsIsLowerCase();
    void startTimeAddsTheRunningClock();
    void systemLocale_data();
    void systemLocale();
    void systemInformation();
};

void tst_MonitoringEvents::typeAndAttributes_data()
{
    QTest::addColumn<MakeEvent>("make");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QVariantMap>("attributes");

    using namespace MonitoringEvents;
    // Built from the same module at run time, so the expected values follow the build instead of
    // being fixed here.
    const QVariantMap monitoring { { "client_version_info", versionInfo() } };
    // Copies the common attributes and adds the row's own, so the shared map stays as it is for
    // the next row.
    const auto with = [&monitoring](const QVariantMap& more) {
        QVariantMap attributes = monitoring;
        attributes.insert(more);
        return attributes;
    };
    // A MakeEvent returns BaseEvent by value, so a derived object is cut down to its base part.
    // Type and attributes must therefore be held in BaseEvent to pass.
    QTest::newRow("monitoring") << MakeEvent([] { return Monitoring(QStringLiteral("any")); }) << "any" << monitoring;
    QTest::newRow("close") << MakeEvent([] { return Close(); }) << "close" << monitoring;
    QTest::newRow("game started") << MakeEvent([] { return GameStarted(); }) << "game_started" << monitoring;
    QTest::newRow("game failed") << MakeEvent([] { return GameFailed(); }) << "game_failed" << monitoring;
    QTest::newRow("game ended") << MakeEvent([] { return GameEnded(); }) << "game_ended" << monitoring;
    QTest::newRow("start time") << MakeEvent([] { return StartTime(); }) << "start_time"
                                << with({ { "start_count", 1 } });
    QTest::newRow("started from the web site")
        << MakeEvent([] { return ClientDirectlyStarted("game", "google", "download"); }) << "client_directly_started"
        << with({ { "game_id", "game" }, { "google_client_id", "google" }, { "download_id", "download" } });
    // An empty and a null identifier are treated alike: the attribute is left out and not stored
    // as an empty text.
    QTest::newRow("started from the web site, some identifiers empty")
        << MakeEvent([] { return ClientDirectlyStarted("game", "", QString()); }) << "client_directly_started"
        << with({ { "game_id", "game" } });
    QTest::newRow("started from the web site without identifiers")
        << MakeEvent([] { return ClientDirectlyStarted("", "", ""); }) << "client_directly_started" << monitoring;
    // The play-time events carry no client_version_info. Their only attribute repeats the type
    // under "qwevent".
    QTest::newRow("play time start") << MakeEvent([] { return PlaytimeStart(); }) << "PLAYTIME_START"
                                     << QVariantMap { { "qwevent", "PLAYTIME_START" } };
    QTest::newRow("play time update") << MakeEvent([] { return PlaytimeUpdate(); }) << "PLAYTIME_UPDATE"
                                      << QVariantMap { { "qwevent", "PLAYTIME_UPDATE" } };
    QTest::newRow("play time end") << MakeEvent([] { return PlaytimeEnd(); }) << "PLAYTIME_END"
                                   << QVariantMap { { "qwevent", "PLAYTIME_END" } };
}

void tst_MonitoringEvents::typeAndAttributes()
{
    QFETCH(MakeEvent, make);
    QFETCH(QString, type);
    QFETCH(QVariantMap, attributes);

    const BaseEvent event = make();
    QCOMPARE(event.getType(), type);
    QCOMPARE(event.getAttributes(), attributes);
    // QVariant's comparison may convert between types, so that a number can equal its text. The
    // stored type is therefore compared separately for each expected attribute.
    for (auto attribute = attributes.cbegin(); attribute != attributes.cend(); ++attribute)
        QCOMPARE(event.getAttributes().value(attribute.key()).userType(), attribute.value().userType());
}

void tst_MonitoringEvents::gameLocaleOfMonitoringEventsIsLowerCase_data()
{
    QTest::addColumn<MakeEvent>("make");
    QTest::addColumn<QVariant>("given");
    QTest::addColumn<QVariant>("kept");

    // The locale is captured by value because the factory runs in the test function, after this
    // one has returned.
    const auto monitoring = [](const QVariant& locale) {
        return MakeEvent([locale] {
            MonitoringEvents::Close event;
            event.setAttributes({ { "game_locale", locale }, { "other", "MiXeD" } });
            return event;
        });
    };
    const auto playtime = [](const QVariant& locale) {
        return MakeEvent([locale] {
            MonitoringEvents::PlaytimeStart event;
            event.setAttributes({ { "game_locale", locale }, { "other", "MiXeD" } });
            return event;
        });
    };
    QTest::newRow("monitoring event") << monitoring("en-GB") << QVariant("en-GB") << QVariant("en-gb");
    // The number 7 is expected back as the text "7", since the value is turned into text for
    // lower-casing.
    QTest::newRow("monitoring event, not a text") << monitoring(7) << QVariant(7) << QVariant("7");
    // Play-time events keep the locale's case: "en-GB" stays "en-GB".
    QTest::newRow("play-time event") << playtime("en-GB") << QVariant("en-GB") << QVariant("en-GB");
}

void tst_MonitoringEvents::gameLocaleOfMonitoringEventsIsLowerCase()
{
    QFETCH(MakeEvent, make);
    QFETCH(QVariant, kept);

    const QVariantMap attributes = make().getAttributes();
    QCOMPARE(attributes.value(QStringLiteral("game_locale")), kept);
    // Tells the text "7" from the number 7, which the comparison above could take as equal.
    QCOMPARE(attributes.value(QStringLiteral("game_locale")).userType(), kept.userType());
    QCOMPARE(attributes.value(QStringLiteral("other")), QVariant("MiXeD"));
    // setAttributes replaces the whole map, including the version information that the Close event
    // starts with, so just the two given entries are left.
    QCOMPARE(attributes.size(), 2);
}

void tst_MonitoringEvents::startTimeAddsTheRunningClock()
{
    MonitoringEvents::StartTime event;
    event.addElapsedTime();
    const QVariant first = event.getAttributes().value(QStringLiteral("start_time"));
    QCOMPARE(first.userType(), int(QMetaType::LongLong));
    QVERIFY(first.toLongLong() >= 0);
    // Each call stores the elapsed time again over the old value and asks whether it has grown
    // beyond the first one.
    const auto later = [&event, &first] {
        event.addElapsedTime();
        return event.getAttributes().value(QStringLiteral("start_time")).toLongLong() > first.toLongLong();
    };
    // Calls later() repeatedly until it holds or the time limit is reached, because two readings
    // taken at once may be equal.
    QTRY_VERIFY(later());
    // The count stays at 1 however often the elapsed time was added.
    QCOMPARE(event.getAttributes().value(QStringLiteral("start_count")), QVariant(1));
}

void tst_MonitoringEvents::systemLocale_data()
{
    QTest::addColumn<QStringList>("uiLanguages");
    QTest::addColumn<QString>("expected");

    QTest::newRow("the first language counts") << QStringList { "de-AT", "en-US" } << "de-at";
    QTest::newRow("a language alone takes its main country") << QStringList { "pt" } << "pt-br";
    // The script is dropped: "zh-Hant-TW" gives "zh-tw".
    QTest::newRow("with a script") << QStringList { "zh-Hant-TW" } << "zh-tw";
    // Relies on the default locale that the test function sets, French in Canada.
    QTest::newRow("no languages: the default locale") << QStringList() << "fr-ca";
    QTest::newRow("no language and country") << QStringList { "C" } << QString();
}

void tst_MonitoringEvents::systemLocale()
{
    QFETCH(QStringList, uiLanguages);
    QFETCH(QString, expected);

    // A default-constructed QLocale is a copy of the current default, kept here to put it back.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::French, QLocale::Canada));
    const QString locale = MonitoringEvents::SystemInformation::systemLocale(uiLanguages);
    // Restored before the first comparison, because a failing QCOMPARE returns at once and would
    // leave the changed default to later tests.
    QLocale::setDefault(previous);
    QCOMPARE(locale, expected);
    // QCOMPARE takes a null and an empty text as equal, so this line is what demands a null result
    // for "C".
    QCOMPARE(locale.isNull(), expected.isNull());
}

// The system's languages as the process environment gives them.
void tst_MonitoringEvents::systemInformation()
{
    ChildProcess::Options options;
    // The first entry of the list decides: "pt_BR" is expected as "pt-br". The variable is set for
    // the child only.
    options.environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("pt_BR:en"));
    const ChildProcess::Result result = ChildProcess::run(systemInformationChild, {}, options);
    QVERIFY2(result.succeeded(), result.report());
    const QJsonObject json = QJsonDocument::fromJson(result.standardOutput).object();
    QCOMPARE(json.value(QStringLiteral("type")), QJsonValue("system_information"));
    QCOMPARE(json.value(QStringLiteral("system_locale")), QJsonValue("pt-br"));
    QCOMPARE(json.value(QStringLiteral("version")), QJsonValue(QSysInfo::kernelVersion()));
    // JSON numbers are doubles, so the expected size is converted before it is compared.
    QCOMPARE(json.value(QStringLiteral("ram")).toDouble(), double(SystemMemory::totalPhysical()));
    // Without this, a size of zero on both sides would pass.
    QVERIFY(json.value(QStringLiteral("ram")).toDouble() > 0);
    QVERIFY(json.value(QStringLiteral("client_version_info")).isObject());
}

int main(int argc, char** argv)
{
    // Must come before the application object and the tests: a child process does its one task,
    // returns its exit code here and runs no test.
    if (const auto exitCode
        = ChildProcess::dispatch(argc, argv, { { systemInformationChild, printSystemInformation } }))
        return *exitCode;
    QCoreApplication application(argc, argv);
    tst_MonitoringEvents test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_MonitoringEvents.moc"
