/*
 * Drives the logging module as the web page does and checks the result in the log file itself.
 * Each test writes a message with a text of its own, finds that line again with logLine(), and
 * compares level, logger name, source position and context with the file layout. Logging has to be
 * set up first, which initTestCase() does once for the whole run.
 */
#include "shared/logging/Logging.h"
#include "client/modules/core/pageLogging/LoggingModule.h"

#include <QFile>
#include <QTest>

namespace {

// The line of the log file that holds the text; empty when there is none.
QString logLine(const QString& text)
{
    // The same two flags go to Logging::setup() in initTestCase(); both have to match, or this
    // would look at a different file than the one being written.
    QFile file(Logging::logFilePath(true, false));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The file is read anew on each call, so lines written since the last call are seen. The first
    // match wins, so a message text must not also occur in an earlier line.
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.contains(text))
            return line;
    }
    return QString();
}

// The level as the file layout writes it ("%-5.5p").
QString levelField(const QString& level)
{
    // Pads short names on the right: "INFO" becomes " INFO  " with two spaces after it, "TRACE"
    // becomes " TRACE " with one. The spaces around it keep a level name inside a message from
    // matching by chance.
    return QLatin1Char(' ') + level.leftJustified(5) + QLatin1Char(' ');
}

}

class tst_LoggingModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void traceFillsPlaceholders_data();
    void traceFillsPlaceholders();
    void logWritesAtThePagesLevel_data();
    void logWritesAtThePagesLevel();
    void customLoggersAreChildrenOfJavaScript_data();
    void customLoggersAreChildrenOfJavaScript();
    void misspeltLevelKeepsTheMessage();
    void nullLevelWritesNothing();
    void contextEntersTheLog();

private:
    // Shared by all test functions, so a context pushed in one test would show up in the next
    // unless it is popped again.
    LoggingModule m_module;
};

void tst_LoggingModule::initTestCase()
{
    // "log.conf" next to the program opens every level.
    Logging::setup(true, false);
    // If this fails, Qt Test runs none of the other test functions, which could not find their
    // lines anyway.
    QVERIFY(!logLine(QStringLiteral("Logging system started")).isEmpty());
}

void tst_LoggingModule::traceFillsPlaceholders_data()
{
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("expected");

    QTest::newRow("one argument") << "trace one %1 done" << QVariantList { "page" } << "trace one page done";
    // With an empty list nothing is replaced, so a literal "%1" in a page's message survives.
    QTest::newRow("no arguments") << "trace none %1 done" << QVariantList() << "trace none %1 done";
    QTest::newRow("numbers and flags") << "trace values %1 %2 %3" << QVariantList { 3, 2.5, true }
                                       << "trace values 3 2.5 true";
    // Each argument takes the lowest number still present: "a" replaces %1 and gives "trace order
    // %2 then a", then "b" replaces %2.
    QTest::newRow("one argument at a time")
        << "trace order %2 then %1" << QVariantList { "a", "b" } << "trace order b then a";
    // Shows the effect of filling one by one. The first argument puts "%1" back in place of %1, so
    // "x" replaces that new %1 and %2 is left over.
    QTest::newRow("placeholder in an argument")
        << "trace nested %1 %2" << QVariantList { "%1", "x" } << "trace nested x %2";
}

void tst_LoggingModule::traceFillsPlaceholders()
{
    QFETCH(QString, msg);
    QFETCH(QVariantList, args);
    QFETCH(QString, expected);

    // As the page calls it: by name, through the meta object.
    QVERIFY(QMetaObject::invokeMethod(&m_module,
        "trace",
        Q_ARG(QString, msg),
        Q_ARG(QVariantList, args),
        Q_ARG(QString, QStringLiteral("app.js")),
        Q_ARG(qulonglong, 12)));
    const QString line = logLine(QStringLiteral("##]  ") + expected);
    // The end of the line is checked too, so nothing may follow the message.
    QVERIFY2(line.endsWith(QStringLiteral("##]  ") + expected), qPrintable(line));
    QVERIFY2(line.contains(levelField(QStringLiteral("TRACE")) + QStringLiteral("[")), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("][JavaScript] (app.js:12)")), qPrintable(line));
}

void tst_LoggingModule::logWritesAtThePagesLevel_data()
{
    QTest::addColumn<QString>("level");

    for (const char* level : { "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL" })
        QTest::newRow(level) << QString::fromLatin1(level);
}

void tst_LoggingModule::logWritesAtThePagesLevel()
{
    QFETCH(QString, level);

    // The level is part of the text, so every data row looks for a line of its own. The "%1" is
    // left for log() to fill.
    const QString text = QStringLiteral("page says %1 at ") + level;
    m_module.log(level, text, { QStringLiteral("hello") }, QStringLiteral("views/store.js"), 7);
    const QString line = logLine(QStringLiteral("page says hello at ") + level);
    QVERIFY2(line.contains(levelField(level)), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("[JavaScript] (views/store.js:7)")), qPrintable(line));
}

void tst_LoggingModule::customLoggersAreChildrenOfJavaScript_data()
{
    QTest::addColumn<QString>("logger");
    QTest::addColumn<QString>("expected");

    QTest::newRow("named") << "store"
                           << "[JavaScript.store]";
    QTest::newRow("nested name") << "store.cart"
                                 << "[JavaScript.store.cart]";
    // An empty name stands for the JavaScript logger itself, without a trailing dot.
    QTest::newRow("empty") << ""
                           << "[JavaScript]";
}

void tst_LoggingModule::customLoggersAreChildrenOfJavaScript()
{
    QFETCH(QString, logger);
    QFETCH(QString, expected);

    // The quotes keep the rows apart. Without them the text of the empty row would be a prefix of
    // the "store" line, and logLine() would return that earlier line.
    const QString traced = QStringLiteral("custom trace through '%1'").arg(logger);
    QVERIFY(QMetaObject::invokeMethod(&m_module, "trace_custom", Q_ARG(QString, logger), Q_ARG(QString, traced)));
    const QString traceLine = logLine(traced);
    QVERIFY2(traceLine.contains(levelField(QStringLiteral("TRACE"))), qPrintable(traceLine));
    // Without file and line, both stay empty.
    QVERIFY2(traceLine.contains(expected + QStringLiteral(" (:)")), qPrintable(traceLine));

    // A different text than the trace above, as both messages go through the same logger into the
    // same file.
    const QString logged = QStringLiteral("custom log through '%1'").arg(logger);
    QVERIFY(QMetaObject::invokeMethod(&m_module,
        "log_custom",
        Q_ARG(QString, logger),
        Q_ARG(QString, QStringLiteral("INFO")),
        Q_ARG(QString, logged),
        Q_ARG(QVariantList, QVariantList()),
        Q_ARG(QString, QStringLiteral("main.js"))));
    const QString logLineText = logLine(logged);
    QVERIFY2(logLineText.contains(levelField(QStringLiteral("INFO"))), qPrintable(logLineText));
    // A line of 0 leaves the line empty.
    QVERIFY2(logLineText.contains(expected + QStringLiteral(" (main.js:)")), qPrintable(logLineText));
}

void tst_LoggingModule::misspeltLevelKeepsTheMessage()
{
    // Level names are case-sensitive: "warn" is not accepted as "WARN". The message is still
    // written, with its argument filled in and a note about the bad level in front.
    m_module.log(QStringLiteral("warn"), QStringLiteral("lower-case level %1"), { 42 }, QStringLiteral("a.js"), 3);
    const QString line = logLine(QStringLiteral("lower-case level"));
    QVERIFY2(
        line.endsWith(QStringLiteral("Use of invalid level string 'warn': lower-case level 42")), qPrintable(line));
    QVERIFY2(line.contains(levelField(QStringLiteral("WARN"))), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("[JavaScript] (a.js:3)")), qPrintable(line));
}

void tst_LoggingModule::nullLevelWritesNothing()
{
    m_module.log(QStringLiteral("NULL"), QStringLiteral("dropped on purpose"));
    // This second message is the control. It is written later and must be in the file, so the
    // absence of the first one means that it was dropped, not that logging had stopped.
    m_module.log(QStringLiteral("INFO"), QStringLiteral("after the dropped one"));
    QVERIFY(!logLine(QStringLiteral("after the dropped one")).isEmpty());
    QVERIFY(logLine(QStringLiteral("dropped on purpose")).isEmpty());
}

void tst_LoggingModule::contextEntersTheLog()
{
    // Contexts form a stack: the log joins them with a space, outermost first, and popContext()
    // removes the latest. After one pop "(checkout payment)" becomes "(checkout)".
    m_module.pushContext(QStringLiteral("checkout"));
    m_module.pushContext(QStringLiteral("payment"));
    m_module.trace(QStringLiteral("inside two contexts"));
    m_module.popContext();
    m_module.trace(QStringLiteral("inside one context"));
    m_module.popContext();
    m_module.trace(QStringLiteral("outside every context"));
    // More pops than pushes leave the context empty.
    m_module.popContext();
    // Tracing once more shows that the extra pop did no lasting harm and the context is still
    // printed as "()".
    m_module.trace(QStringLiteral("after an extra pop"));

    QVERIFY2(logLine(QStringLiteral("inside two contexts")).contains(QStringLiteral("(checkout payment) ##]")),
        qPrintable(logLine(QStringLiteral("inside two contexts"))));
    QVERIFY(logLine(QStringLiteral("inside one context")).contains(QStringLiteral("(checkout) ##]")));
    QVERIFY(logLine(QStringLiteral("outside every context")).contains(QStringLiteral(" () ##]")));
    QVERIFY(logLine(QStringLiteral("after an extra pop")).contains(QStringLiteral(" () ##]")));
}

QTEST_GUILESS_MAIN(tst_LoggingModule)
#include "tst_LoggingModule.moc"
