/*
 * Checks which logger a statement goes to when it is logged from a QObject, from a class with a
 * fixed logger name and from a free function. Each test logs a message, finds its record in the
 * log file by that text and compares the logger name, so message texts must not repeat. The last
 * test covers the text that an object's context holds.
 */
#include "shared/logging/ObjectLogContext.h"

#include "tests/shared/logging/LogFile.h"

#include <QObject>
#include <QTest>

namespace Tests {

// The context macro stands only here, and derived classes log through the same inherited report().
class Base : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    void report(const QString& text) const { LOG_INFO("%1", text); }
};

// Q_OBJECT gives the class a meta-object of its own. Without it, the class name found through the
// meta-object would still be Tests::Base.
class Derived : public Base
{
    Q_OBJECT
};

// A class that is no QObject names its logger itself.
class Plain
{
    ZK_NAMED_LOG_CONTEXT("PlainHelper")
public:
    void report(const QString& text) const { LOG_INFO("%1", text); }
};

}

namespace {

// There is no object here to supply a context, so the logger is named inside the function.
void freeFunctionReport(const QString& text)
{
    LOG_USE_LOGGER("FreeFunctions");
    LOG_INFO("%1", text);
}

// Anything but exactly one match returns the count in place of a name, such as "<0 records>", so a
// failed comparison shows what went wrong.
QString loggerOf(const QString& message)
{
    const QVector<LogFile::Record> records = LogFile::withMessage(message);
    return records.size() == 1 ? records.first().logger : QStringLiteral("<%1 records>").arg(records.size());
}

}

class tst_ObjectLogContext : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void classLoggerIsMostDerivedClass();
    void namedContext();
    void freeFunctionLogger();
    void ndcText();
};

void tst_ObjectLogContext::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Zerkanhq"));
    QCoreApplication::setApplicationName(QStringLiteral("ZerkanClient"));
    QVERIFY(LogFile::writeConf("threshold=info"));
    Logging::setup(true, false);
}

void tst_ObjectLogContext::cleanupTestCase()
{
    LogFile::removeConf();
}

void tst_ObjectLogContext::classLoggerIsMostDerivedClass()
{
    const Tests::Base base;
    const Tests::Derived derived;
    base.report(QStringLiteral("from base"));
    derived.report(QStringLiteral("from derived"));

    QCOMPARE(loggerOf(QStringLiteral("from base")), QStringLiteral("Tests::Base"));
    QCOMPARE(loggerOf(QStringLiteral("from derived")), QStringLiteral("Tests::Derived"));
    // The name can also be had from the context directly, without going through the log file.
    QCOMPARE(QString::fromStdString(derived.logContext().logger()->getName()), QStringLiteral("Tests::Derived"));
}

void tst_ObjectLogContext::namedContext()
{
    const Tests::Plain plain;
    plain.report(QStringLiteral("from plain"));
    QCOMPARE(loggerOf(QStringLiteral("from plain")), QStringLiteral("PlainHelper"));
}

void tst_ObjectLogContext::freeFunctionLogger()
{
    freeFunctionReport(QStringLiteral("from a free function"));
    QCOMPARE(loggerOf(QStringLiteral("from a free function")), QStringLiteral("FreeFunctions"));
}

void tst_ObjectLogContext::ndcText()
{
    // The object is const on purpose: the text can be set through a const object, so const methods
    // can use it too.
    const Tests::Base object;
    QCOMPARE(object.logContext().ndcText(), QString());
    object.logContext().setNdcText(QStringLiteral("req-3"));
    QCOMPARE(object.logContext().ndcText(), QStringLiteral("req-3"));
}

QTEST_GUILESS_MAIN(tst_ObjectLogContext)
#include "tst_ObjectLogContext.moc"
