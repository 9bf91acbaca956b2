/*
 * Checks a log statement that collects its arguments first and writes one line when it is
 * destroyed. The tests look at the finished text directly, or let the statement go out of scope
 * and then search the log file for it. All of them share one log file and the threshold "info",
 * set up once at the start, so messages must differ between rows to be told apart.
 */
#include "shared/logging/LogMessage.h"

#include "tests/shared/logging/LogFile.h"

#include <QFile>
#include <QTest>

#include <log4cxx/mdc.h>

class tst_LogMessage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void text_data();
    void text();
    void writesWhenDestroyed_data();
    void writesWhenDestroyed();
    void disabledLevelWritesNothing();
};

void tst_LogMessage::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Zerkanhq"));
    QCoreApplication::setApplicationName(QStringLiteral("ZerkanClient"));
    // The threshold has to be in place before the set-up, which reads it.
    QVERIFY(LogFile::writeConf("threshold=info"));
    Logging::setup(true, false);
}

void tst_LogMessage::cleanupTestCase()
{
    LogFile::removeConf();
}

void tst_LogMessage::text_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no arguments") << "50%1 done" << QVariantList() << "50%1 done";
    QTest::newRow("one argument") << "loaded %1" << QVariantList { "game" } << "loaded game";
    QTest::newRow("more than three") << "%1.%2.%3.%4-%5" << QVariantList { 1, 2, 3, 4, "beta" } << "1.2.3.4-beta";
    QTest::newRow("markers out of order") << "%2 before %1" << QVariantList { "a", "b" } << "b before a";
    // A marker without an argument stays in the text as it is.
    QTest::newRow("fewer arguments than markers") << "%1 and %2" << QVariantList { "a" } << "a and %2";
    // One argument at a time: a marker inside an argument is filled by the next argument.
    QTest::newRow("argument holding a marker") << "%1 and %2" << QVariantList { "%1-x", "y" } << "y-x and %2";
    // The page's values cannot break the line; the page's message text is its own.
    QTest::newRow("arguments with control characters")
        << "clicked %1 at\t%2" << QVariantList { "ok\nFATAL forged", "\x1b[0m\r" }
        << "clicked ok\\nFATAL forged at\t\\x1b[0m\\r";
}

void tst_LogMessage::text()
{
    QFETCH(QString, message);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, expected);

    // Trace lies below the threshold of this program, so text() is tested without a line in the
    // log when the statement is destroyed.
    Logging::LogMessage statement(Logging::namedLogger(QStringLiteral("Deferred")), Logging::Trace, message);
    for (const QVariant& argument : arguments)
        statement << argument;
    QCOMPARE(statement.arguments, arguments);
    QCOMPARE(statement.text(), expected);
}

void tst_LogMessage::writesWhenDestroyed_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<quint64>("line");
    QTest::addColumn<QString>("expectedLine");

    // The last column is what the log shows for the line: 77 is written as it is, 0 means unknown
    // and leaves the place empty.
    QTest::newRow("with line") << "page/app.js" << quint64(77) << "77";
    QTest::newRow("without line") << "page/app.js" << quint64(0) << "";
    QTest::newRow("without source") << "" << quint64(0) << "";
    QTest::newRow("source name with a line break") << "app.js\nforged" << quint64(3) << "3";
}

void tst_LogMessage::writesWhenDestroyed()
{
    QFETCH(QString, file);
    QFETCH(quint64, line);
    QFETCH(QString, expectedLine);

    // The row's name is part of the message. The log file is not cleared between rows, and without
    // the name the search would also find the lines of earlier rows.
    const QString text = QStringLiteral("copied 3 of 9 from %1").arg(QString::fromLatin1(QTest::currentDataTag()));
    {
        // The block sets the moment of writing: inside it the log must not hold the message yet,
        // after its closing brace exactly once.
        Logging::LogMessage statement(Logging::namedLogger(QStringLiteral("Deferred")),
            Logging::Warn,
            QStringLiteral("copied %1 of %2 from %3"),
            file,
            line);
        statement.arguments = { 3, 9, QString::fromLatin1(QTest::currentDataTag()) };
        QVERIFY(LogFile::withMessage(text).isEmpty());
    }

    const QVector<LogFile::Record> records = LogFile::withMessage(text);
    QCOMPARE(records.size(), 1);
    // The layout pads the level to five characters, hence the blank after WARN.
    QCOMPARE(records.first().level, QStringLiteral("WARN "));
    QCOMPARE(records.first().logger, QStringLiteral("Deferred"));
    // A line break in the source name arrives as the two characters "\n", so the record stays on
    // one line.
    QCOMPARE(records.first().file, Logging::escapeControlCharacters(file));
    QVERIFY(!records.first().file.contains(QLatin1Char('\n')));
    QCOMPARE(records.first().sourceLine, expectedLine);
    std::string value;
    // The source position may not stay in log4cxx's mapped context, or later statements of this
    // thread would carry it.
    QVERIFY(!log4cxx::MDC::get("__FILE__", value));
    QVERIFY(!log4cxx::MDC::get("__LINE__", value));
}

void tst_LogMessage::disabledLevelWritesNothing()
{
    {
        Logging::LogMessage statement(
            Logging::namedLogger(QStringLiteral("Deferred")), Logging::Debug, QStringLiteral("below %1"));
        statement << QStringLiteral("threshold");
    }
    // Debug is below "info", so destroying the statement leaves no line.
    QVERIFY(LogFile::withMessage(QStringLiteral("below threshold")).isEmpty());
}

QTEST_GUILESS_MAIN(tst_LogMessage)
#include "tst_LogMessage.moc"
