/*
 * Checks the scope guards that put text on log4cxx's nested diagnostic context, a stack kept per
 * thread. The tests start with guards for plain text, go on to guards that take their text from an
 * object's context, and end with the stack as it appears in written log records. The stack is
 * mostly read straight from log4cxx, so a guard passes only if the library itself agrees. Guards
 * pop when their scope ends, which is why the tests open inner blocks and compare before, inside
 * and after them.
 */
#include "shared/logging/NDC.h"

#include "shared/logging/ObjectLogContext.h"
#include "tests/shared/logging/LogFile.h"

#include <QTest>
#include <QThread>

#include <log4cxx/ndc.h>

namespace {

// Gives the calling thread's whole stack, outermost entry first and joined by spaces. With nothing
// on the stack, the text stays empty.
QString currentStack()
{
    std::string text;
    log4cxx::NDC::get(text);
    return QString::fromStdString(text);
}

}

class tst_NDC : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void nestsAndPops();
    void emptyTextPushesNothing();
    void stackIsPerThread();
    void objectNdcPushesOncePerObject();
    void endingAnInnerObjectNdcKeepsTheObjectHeld();
    void objectNdcWithoutText();
    void objectsHaveSeparateStacks();
    void statementsShowTheStack();
};

void tst_NDC::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Zerkanhq"));
    QCoreApplication::setApplicationName(QStringLiteral("ZerkanClient"));
    // The configuration has to be written before logging is set up. The threshold lets every level
    // through, so the statements logged below reach the file.
    QVERIFY(LogFile::writeConf("threshold=all"));
    Logging::setup(true, false);
}

void tst_NDC::cleanupTestCase()
{
    LogFile::removeConf();
}

// Qt Test runs this before each test function, so an entry left behind by one test shows up here
// and not as a puzzling mismatch in the next.
void tst_NDC::init()
{
    QCOMPARE(log4cxx::NDC::getDepth(), 0);
}

void tst_NDC::nestsAndPops()
{
    {
        Logging::NDC outer(QStringLiteral("request-1"));
        QCOMPARE(currentStack(), QStringLiteral("request-1"));
        {
            Logging::NDC inner(QStringLiteral("game-7"));
            QCOMPARE(log4cxx::NDC::getDepth(), 2);
            QCOMPARE(currentStack(), QStringLiteral("request-1 game-7"));
        }
        // Ending the inner scope takes off its own entry only: the depth goes from 2 to 1 and the
        // outer text is still there.
        QCOMPARE(log4cxx::NDC::getDepth(), 1);
        QCOMPARE(currentStack(), QStringLiteral("request-1"));
    }
    QCOMPARE(log4cxx::NDC::getDepth(), 0);
}

void tst_NDC::emptyTextPushesNothing()
{
    // The outer entry makes a wrong pop visible: if the empty guard popped on ending, this entry
    // would be gone.
    Logging::NDC outer(QStringLiteral("request-1"));
    {
        // The braces matter: with parentheses the line would declare a function and no guard would
        // exist.
        Logging::NDC empty { QString() };
        QCOMPARE(log4cxx::NDC::getDepth(), 1);
    }
    // Ending the empty one popped nothing either.
    QCOMPARE(currentStack(), QStringLiteral("request-1"));
}

void tst_NDC::stackIsPerThread()
{
    Logging::NDC outer(QStringLiteral("main-only"));
    // No stack has a depth of -1, so the comparison below also fails if the thread's function
    // never ran.
    int depthThere = -1;
    QThread* thread = QThread::create([&depthThere] {
        // The worker starts with a stack of its own, so its push makes the depth 1. It would be 2
        // if the main thread's entry were carried over.
        Logging::NDC there(QStringLiteral("worker"));
        depthThere = log4cxx::NDC::getDepth();
    });
    thread->start();
    // The wait comes before depthThere is read, as the worker writes it through a reference to
    // this local variable.
    QVERIFY(thread->wait(10000));
    delete thread;
    QCOMPARE(depthThere, 1);
    QCOMPARE(currentStack(), QStringLiteral("main-only"));
}

// Two guards on one object model nested calls into it: the stack shows "req-7", not "req-7 req-7",
// and the inner guard's end leaves the outer one's entry alone.
void tst_NDC::objectNdcPushesOncePerObject()
{
    Logging::ObjectLogContext context(QStringLiteral("Worker"));
    context.setNdcText(QStringLiteral("req-7"));
    {
        Logging::ObjectNDC outer(context);
        QCOMPARE(currentStack(), QStringLiteral("req-7"));
        {
            // The object's text is on the stack already.
            Logging::ObjectNDC inner(context);
            QCOMPARE(currentStack(), QStringLiteral("req-7"));
        }
        QCOMPARE(currentStack(), QStringLiteral("req-7"));
    }
    QCOMPARE(log4cxx::NDC::getDepth(), 0);
}

// Covers the guard that pushed nothing. If its end marked the object as free, the next guard would
// push a second time and the stack would read "req-7 req-7".
void tst_NDC::endingAnInnerObjectNdcKeepsTheObjectHeld()
{
    Logging::ObjectLogContext context(QStringLiteral("Worker"));
    context.setNdcText(QStringLiteral("req-7"));
    {
        Logging::ObjectNDC outer(context);
        {
            Logging::ObjectNDC inner(context);
        }
        // The outer one still has the text on the stack, so a further one pushes nothing.
        {
            Logging::ObjectNDC again(context);
            QCOMPARE(currentStack(), QStringLiteral("req-7"));
        }
        QCOMPARE(currentStack(), QStringLiteral("req-7"));
    }
    QCOMPARE(log4cxx::NDC::getDepth(), 0);
    // Once the outer one ended, the object is free again.
    Logging::ObjectNDC later(context);
    QCOMPARE(currentStack(), QStringLiteral("req-7"));
}

void tst_NDC::objectNdcWithoutText()
{
    Logging::ObjectLogContext context(QStringLiteral("Worker"));
    {
        Logging::ObjectNDC outer(context);
        QCOMPARE(log4cxx::NDC::getDepth(), 0);
        // Changing the text while the object is held does not touch the stack. It is only used by
        // a guard made after the outer one has ended.
        context.setNdcText(QStringLiteral("late"));
        // The object counts as pushed although its text was empty.
        Logging::ObjectNDC inner(context);
        QCOMPARE(log4cxx::NDC::getDepth(), 0);
    }
    QCOMPARE(context.ndcText(), QStringLiteral("late"));
    // Both earlier guards are gone, so this one pushes, and it takes the text as it is now.
    Logging::ObjectNDC now(context);
    QCOMPARE(currentStack(), QStringLiteral("late"));
}

void tst_NDC::objectsHaveSeparateStacks()
{
    Logging::ObjectLogContext first(QStringLiteral("First"));
    first.setNdcText(QStringLiteral("a"));
    Logging::ObjectLogContext second(QStringLiteral("Second"));
    second.setNdcText(QStringLiteral("b"));
    // Whether text is already pushed is tracked per object, so the second guard pushes although
    // the first is still active. The guards are declared after both contexts and are therefore
    // destroyed before them.
    Logging::ObjectNDC one(first);
    Logging::ObjectNDC two(second);
    QCOMPARE(currentStack(), QStringLiteral("a b"));
}

void tst_NDC::statementsShowTheStack()
{
    LOG_USE_LOGGER("NdcTest");
    {
        Logging::NDC outer(QStringLiteral("request-1"));
        Logging::NDC inner(QStringLiteral("game-7"));
        // The entries have to be on the stack at the moment of logging. The file is read only
        // after these guards have ended.
        LOG_INFO("inside");
    }
    LOG_INFO("outside");
    {
        // An entry is a value (a request id, a context the page pushes): it cannot end the line.
        Logging::NDC forged(QStringLiteral("req\n2019-09-18 07:23:01,795 FATAL"));
        LOG_INFO("with a line break in the context");
    }

    // The lookup goes by message text, so each message in this test is different and must match
    // exactly one record.
    const QVector<LogFile::Record> inside = LogFile::withMessage(QStringLiteral("inside"));
    QCOMPARE(inside.size(), 1);
    QCOMPARE(inside.first().ndc, QStringLiteral("request-1 game-7"));
    const QVector<LogFile::Record> outside = LogFile::withMessage(QStringLiteral("outside"));
    QCOMPARE(outside.size(), 1);
    QCOMPARE(outside.first().ndc, QString());
    const QVector<LogFile::Record> escaped = LogFile::withMessage(QStringLiteral("with a line break in the context"));
    QCOMPARE(escaped.size(), 1);
    // The line feed is written as a backslash followed by the letter n. The entry therefore stays
    // within its record, and the text after the break does not become a line of its own.
    QCOMPARE(escaped.first().ndc, QStringLiteral("req\\n2019-09-18 07:23:01,795 FATAL"));
}

QTEST_GUILESS_MAIN(tst_NDC)
#include "tst_NDC.moc"
