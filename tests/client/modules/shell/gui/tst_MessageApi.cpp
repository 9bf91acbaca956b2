/*
 * Checks that a message handed to the shell's message object comes out of showMessageRequested
 * exactly once, with its type, message and placeholders unchanged. The call is made directly, by
 * name without placeholders, and by name through the event queue. Each test builds its own Api and
 * attaches a spy before calling, so nothing carries over between tests. A separate table ties
 * numbers of the message enum to their names.
 */
#include "client/modules/shell/gui/message/Api.h"
#include "client/modules/shell/gui/message/Message.h"

#include <QSignalSpy>
#include <QTest>

using Gui::Message::Api;
using Shared::Client::Message;

class tst_MessageApi : public QObject
{
    Q_OBJECT
private slots:
    void showMessageEmitsOnce_data();
    void showMessageEmitsOnce();
    void placeholdersDefaultToEmpty();
    void invokableByShortTypeNames();
    void keyNames_data();
    void keyNames();
};

void tst_MessageApi::showMessageEmitsOnce_data()
{
    // The enums are stored as int and cast back in the test, so the table itself needs no enum
    // metatype.
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("message");
    QTest::addColumn<QVariantMap>("placeholders");
    QTest::newRow("none") << int(Api::Info) << int(Message::None) << QVariantMap();
    QTest::newRow("uninstaller's warning") << int(Api::Warning) << int(Message::CouldNotDeleteGameFiles)
                                           << QVariantMap { { "game", "Zq" }, { "directory", "/home/zq/Games/Zq" } };
    QTest::newRow("error") << int(Api::Error) << int(Message::GameNotFound) << QVariantMap { { "id", 1 } };
}

void tst_MessageApi::showMessageEmitsOnce()
{
    QFETCH(int, type);
    QFETCH(int, message);
    QFETCH(QVariantMap, placeholders);
    Api api;
    QSignalSpy spy(&api, &Api::showMessageRequested);
    api.showMessage(Api::MessageType(type), Message::Enum(message), placeholders);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<Api::MessageType>(), Api::MessageType(type));
    QCOMPARE(spy.at(0).at(1).value<Message::Enum>(), Message::Enum(message));
    QCOMPARE(spy.at(0).at(2).toMap(), placeholders);
}

void tst_MessageApi::placeholdersDefaultToEmpty()
{
    Api api;
    QSignalSpy spy(&api, &Api::showMessageRequested);
    // invokeMethod() looks for a signature matching the given arguments. It finds one with two
    // only because moc also lists a shorter form of a method whose last parameter has a default.
    QVERIFY(QMetaObject::invokeMethod(&api,
        "showMessage",
        Q_ARG(Gui::Message::Api::MessageType, Api::Warning),
        Q_ARG(Shared::Client::Message::Enum, Message::GameIsRunning)));
    QCOMPARE(spy.count(), 1);
    QVERIFY(spy.at(0).at(2).toMap().isEmpty());
}

void tst_MessageApi::invokableByShortTypeNames()
{
    // A queued call copies its arguments by their type names: the short names must be known.
    Api api;
    QSignalSpy spy(&api, &Api::showMessageRequested);
    QVERIFY(QMetaType::type("MessageType") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("MessageEnum") != QMetaType::UnknownType);
    const QVariantMap placeholders { { "needed", 5 } };
    QVERIFY(QMetaObject::invokeMethod(&api,
        "showMessage",
        Qt::QueuedConnection,
        Q_ARG(Gui::Message::Api::MessageType, Api::Error),
        Q_ARG(Shared::Client::Message::Enum, Message::NotEnoughSpace),
        Q_ARG(QVariantMap, placeholders)));
    // The queued call has not run when invokeMethod() returns; QTRY_COMPARE spins the event loop
    // until it has.
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(1).value<Message::Enum>(), Message::NotEnoughSpace);
    QCOMPARE(spy.at(0).at(2).toMap(), placeholders);
}

void tst_MessageApi::keyNames_data()
{
    QTest::addColumn<int>("message");
    QTest::addColumn<QString>("name");
    // The numbers are written out on purpose: an enumerator inserted before GameIsRunning would
    // shift it from 6 to 7 and fail this row.
    QTest::newRow("0") << 0 << "None";
    QTest::newRow("6") << 6 << "GameIsRunning";
    QTest::newRow("8") << 8 << "GameNotFound";
    QTest::newRow("15") << 15 << "CouldNotDeleteGameFiles";
}

void tst_MessageApi::keyNames()
{
    QFETCH(int, message);
    QFETCH(QString, name);
    QCOMPARE(Message::toString(Message::Enum(message)), name);
}

QTEST_GUILESS_MAIN(tst_MessageApi)
#include "tst_MessageApi.moc"
