/*
 * Checks what a page sees when an invokable method of a ThrowingObject fails. Service wraps its
 * methods in guarded, which catches whatever the body throws, logs it, stores it as the last
 * exception, emits it through the exception signal and returns a plain value to the caller. The
 * tests provoke each kind of failure, often by method name through the meta-object as a page
 * would, and compare the return value, the signal, the stored map and the log. A later success or
 * clearLastException must bring the stored value back to JSON null.
 */
#include "shared/module/ThrowingObject.h"

#include "shared/exceptions/Dependency.h"
#include "shared/exceptions/InternalError.h"
#include "tests/shared/logging/LogFile.h"

#include <QJsonValue>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

namespace Tests {

// A page-facing object whose invokables follow the error convention.
class Service : public ThrowingObject
{
    Q_OBJECT
public:
    int touched = 0;

    // Picks the failure by name: one of the project's exceptions, a standard one, or a thrown int
    // that has no message at all. Any other text succeeds with "done".
    Q_INVOKABLE QString run(const QString& how)
    {
        return guarded([&]() -> QString {
            if (how == QLatin1String("exception"))
                throw Exceptions::ModuleNotFound(QStringLiteral("Could not find module of type: X"), this, ZK_SITE);
            if (how == QLatin1String("std"))
                throw std::runtime_error("bad thing");
            if (how == QLatin1String("other"))
                throw 42;
            return QStringLiteral("done");
        });
    }

    // A failure returns 0, which is also the honest result of 0 / 5, so a caller can tell the two
    // apart only by the last exception or the signal.
    Q_INVOKABLE int divide(int a, int b)
    {
        return guarded([&] {
            if (b == 0)
                throw Exceptions::InternalError(QStringLiteral("Division by zero"), this, ZK_SITE);
            return a / b;
        });
    }

    // Covers a body without a result, where guarded has nothing to return. The throw comes before
    // the increment, so touched counts successes only.
    Q_INVOKABLE void touch(bool fail)
    {
        guarded([&] {
            if (fail)
                throw Exceptions::InternalError(QStringLiteral("Cannot touch"), this, ZK_SITE);
            ++touched;
        });
    }
};

}

namespace {

bool isJsonNull(const QVariant& value)
{
    // The type is checked first because value() on an invalid variant yields a default QJsonValue,
    // which is null too; without it, an empty QVariant would pass as JSON null.
    return value.userType() == qMetaTypeId<QJsonValue>() && value.value<QJsonValue>().isNull();
}

}

class tst_ThrowingObject : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void nothingStoredGivesJsonNull();
    void failureIsKeptAndAnnounced_data();
    void failureIsKeptAndAnnounced();
    void successClearsLastError();
    void voidInvokable();
    void clearLastException();
};

void tst_ThrowingObject::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Zerkanhq"));
    QCoreApplication::setApplicationName(QStringLiteral("ZerkanClient"));
    // The threshold still lets ERROR records through, which failureIsKeptAndAnnounced looks for in
    // the log.
    QVERIFY(LogFile::writeConf("threshold=error"));
    Logging::setup(true, false);
}

void tst_ThrowingObject::cleanupTestCase()
{
    LogFile::removeConf();
}

void tst_ThrowingObject::nothingStoredGivesJsonNull()
{
    Tests::Service service;
    QVariant last;
    QVERIFY(QMetaObject::invokeMethod(&service, "getLastException", Q_RETURN_ARG(QVariant, last)));
    QVERIFY(isJsonNull(last));
    QVERIFY(QJsonValue::fromVariant(last).isNull());
}

void tst_ThrowingObject::failureIsKeptAndAnnounced_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("result");
    // Type and message are variants because the last row expects JSON null for both, which a
    // string column could not tell from an empty text.
    QTest::addColumn<QVariant>("type");
    QTest::addColumn<QVariant>("message");
    QTest::addColumn<QString>("logged");

    const QVariant jsonNull = QVariant::fromValue(QJsonValue(QJsonValue::Null));
    QTest::newRow("exception") << "exception"
                               << "" << QVariant("Exceptions::ModuleNotFound")
                               << QVariant("Could not find module of type: X") << "Could not find module of type: X";
    QTest::newRow("standard exception") << "std"
                                        << "" << QVariant("std::exception") << QVariant("bad thing")
                                        << "std::exception occurred: bad thing";
    QTest::newRow("anything else") << "other"
                                   << "" << jsonNull << jsonNull << "Unexpected exception occurred";
}

void tst_ThrowingObject::failureIsKeptAndAnnounced()
{
    QFETCH(QString, how);
    QFETCH(QString, result);
    QFETCH(QVariant, type);
    QFETCH(QVariant, message);
    QFETCH(QString, logged);

    Tests::Service service;
    QSignalSpy announced(&service, &ThrowingObject::exception);
    // A value no row expects, so the comparison below also proves that the call wrote its result.
    QString returned = QStringLiteral("untouched");
    QVERIFY(QMetaObject::invokeMethod(&service, "run", Q_RETURN_ARG(QString, returned), Q_ARG(QString, how)));

    QCOMPARE(returned, result);
    QCOMPARE(announced.size(), 1);
    const QVariantMap map = announced.first().first().toMap();
    // What was announced and what was stored must be the same map.
    QCOMPARE(service.getLastException().toMap(), map);

    const QVariant actualType = map.value(QStringLiteral("type"));
    const QVariant actualMessage = map.value(QStringLiteral("message"));
    if (type.userType() == qMetaTypeId<QJsonValue>()) {
        QVERIFY(isJsonNull(actualType));
        QVERIFY(isJsonNull(actualMessage));
        // For a thrown value of unknown type the map has just these two keys, both present and
        // null.
        QCOMPARE(map.size(), 2);
    } else {
        QCOMPARE(actualType.toString(), type.toString());
        QCOMPARE(actualMessage.toString(), message.toString());
    }
    if (how == QLatin1String("exception")) {
        // One of the project's exceptions also carries its place and its object. Adding or
        // removing a field there changes this count.
        QCOMPARE(map.size(), 12);
        QCOMPARE(map.value(QStringLiteral("objectClass")).toString(), QStringLiteral("Tests::Service"));
    }

    // Only the newest match is examined below, so older records with the same text do no harm. The
    // logger is named after the concrete class, not after ThrowingObject.
    const QVector<LogFile::Record> records = LogFile::withMessage(logged);
    QVERIFY(!records.isEmpty());
    QCOMPARE(records.last().level, QStringLiteral("ERROR"));
    QCOMPARE(records.last().logger, QStringLiteral("Tests::Service"));
}

void tst_ThrowingObject::successClearsLastError()
{
    Tests::Service service;
    QSignalSpy announced(&service, &ThrowingObject::exception);

    QCOMPARE(service.divide(1, 0), 0);
    QCOMPARE(service.getLastException().toMap().value(QStringLiteral("type")).toString(),
        QStringLiteral("Exceptions::InternalError"));
    // A success forgets the earlier error without a signal, so the count stays at the one from
    // divide(1, 0).
    QCOMPARE(service.divide(6, 3), 2);
    QVERIFY(isJsonNull(service.getLastException()));
    QCOMPARE(announced.size(), 1);

    service.run(QStringLiteral("std"));
    QCOMPARE(service.run(QStringLiteral("fine")), QStringLiteral("done"));
    QVERIFY(isJsonNull(service.getLastException()));
    // Each failure replaces the one before.
    service.run(QStringLiteral("std"));
    service.divide(1, 0);
    QCOMPARE(service.getLastException().toMap().value(QStringLiteral("type")).toString(),
        QStringLiteral("Exceptions::InternalError"));
}

void tst_ThrowingObject::voidInvokable()
{
    Tests::Service service;
    QSignalSpy announced(&service, &ThrowingObject::exception);
    QVERIFY(QMetaObject::invokeMethod(&service, "touch", Q_ARG(bool, false)));
    QCOMPARE(service.touched, 1);
    // The failing call leaves touched at 1 and accounts for the single announcement; the
    // successful one before it emitted nothing.
    QVERIFY(QMetaObject::invokeMethod(&service, "touch", Q_ARG(bool, true)));
    QCOMPARE(service.touched, 1);
    QCOMPARE(announced.size(), 1);
    QCOMPARE(
        announced.first().first().toMap().value(QStringLiteral("message")).toString(), QStringLiteral("Cannot touch"));
}

void tst_ThrowingObject::clearLastException()
{
    Tests::Service service;
    service.divide(1, 0);
    QVERIFY(QMetaObject::invokeMethod(&service, "clearLastException"));
    QVERIFY(isJsonNull(service.getLastException()));
    // Even this failure, with its null type and message, is stored as a map, so it remains
    // distinct from having nothing stored.
    service.run(QStringLiteral("other"));
    QVERIFY(!isJsonNull(service.getLastException()));
    service.clearLastException();
    QVERIFY(isJsonNull(service.getLastException()));
}

QTEST_GUILESS_MAIN(tst_ThrowingObject)
#include "tst_ThrowingObject.moc"
