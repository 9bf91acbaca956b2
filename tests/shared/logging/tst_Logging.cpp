/*
 * Checks the logging set-up from end to end: where the threshold comes from, where the file lies,
 * what a line looks like and how Qt's own messages are routed. A test typically writes "log.conf",
 * calls Logging::setup, logs something and reads the file back as records. The settings,
 * "log.conf", the log file and log4cxx's loggers are shared by all tests, so init clears the first
 * three before each of them. Cases that end the process or need another user run in a child, which
 * main recognises by its arguments.
 */
#include "shared/logging/Logging.h"

#include "tests/common/ChildProcess.h"
#include "tests/common/UnprivilegedUser.h"
#include "tests/shared/logging/LogFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/mdc.h>
#include <log4cxx/spi/loggerrepository.h>

#include <cstdio>
#include <unistd.h>

namespace {

// These two names decide both where the settings are stored and where the log file lies. The tests
// and their children must use the same ones.
const QString organization = QStringLiteral("Zerkanhq");
const QString application = QStringLiteral("ZerkanClient");
const QString thresholdKey = QStringLiteral("MainApp/LogThreshold");

QString globalThreshold()
{
    // Asks log4cxx itself, so the tests see the threshold in force and not only the text it was
    // read from.
    return QString::fromStdString(log4cxx::LogManager::getLoggerRepository()->getThreshold()->toString());
}

void setThresholdSetting(const QVariant& value)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, organization, application);
    // An invalid QVariant stands for "no setting" and removes the key, so a value from an earlier
    // row cannot leak into the next.
    if (value.isValid())
        settings.setValue(thresholdKey, value);
    else
        settings.remove(thresholdKey);
    // Writes the file at once, since another QSettings object or a child process reads it next.
    settings.sync();
}

QString mainLogPath()
{
    return Logging::logFilePath(true, false);
}

// The program needs its names for the settings' file before it reads a threshold, child or not.
void nameTheProgram()
{
    QCoreApplication::setOrganizationName(organization);
    QCoreApplication::setApplicationName(application);
}

// Children: one prints the threshold text, one sets logging up and sends Qt a message.
int printThreshold(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    nameTheProgram();
    std::printf("%s\n", qPrintable(Logging::thresholdText()));
    return 0;
}

int sendQtMessage(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    nameTheProgram();
    // Sets up as a second instance. The child then writes to a log of its own and leaves the
    // parent's file alone.
    Logging::setup(false, false);
    if (ChildProcess::ownArguments().value(0) == QLatin1String("fatal"))
        qFatal("fatal probe");
    else
        qWarning("warning probe");
    // Reached only if the message above returned. The parent takes the missing word as proof that
    // the process ended inside the call.
    std::printf("survived\n");
    std::fflush(stdout);
    return 0;
}

}

class tst_Logging : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void levelValues_data();
    void levelValues();
    void formatMessage_data();
    void formatMessage();
    void logFilePath_data();
    void logFilePath();
    void statementMatchesFileLayout();
    void valuesCannotForgeLogLines();
    void threadNameIsQtThreadName();
    void setupAnnouncesItself();
    void thresholdFiltersStatements_data();
    void thresholdFiltersStatements();
    void thresholdSources_data();
    void thresholdSources();
    void unreadableConfFallsBackToSetting();
    void offThresholdCreatesNoFile();
    void secondSetupStartsAfresh();
    void qtMessagesGoToQtLogger_data();
    void qtMessagesGoToQtLogger();
    void fatalMessagesEndProcess_data();
    void fatalMessagesEndProcess();
};

void tst_Logging::initTestCase()
{
    // The thread column of the log shows this name, and the layout test expects "main" there.
    QThread::currentThread()->setObjectName(QStringLiteral("main"));
    // The tests delete log files below this folder, so they start only if it lies under
    // XDG_DATA_HOME.
    QVERIFY(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                .startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
}

// Qt Test runs this before each test function and also before each row of its data, so a row
// starts without "log.conf", without a setting and without the main log file.
void tst_Logging::init()
{
    LogFile::removeConf();
    setThresholdSetting(QVariant());
    QFile::remove(mainLogPath());
}

void tst_Logging::cleanupTestCase()
{
    LogFile::removeConf();
}

void tst_Logging::levelValues_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("name");

    // The values are part of what is tested: the gaps between them are uneven, so they cannot be
    // worked out from the order of the levels.
    QTest::newRow("ALL") << 32 << "ALL";
    QTest::newRow("TRACE") << 64 << "TRACE";
    QTest::newRow("DEBUG") << 96 << "DEBUG";
    QTest::newRow("INFO") << 128 << "INFO";
    QTest::newRow("WARN") << 150 << "WARN";
    QTest::newRow("ERROR") << 182 << "ERROR";
    QTest::newRow("FATAL") << 214 << "FATAL";
    QTest::newRow("OFF") << 255 << "OFF";
}

void tst_Logging::levelValues()
{
    QFETCH(int, value);
    QFETCH(QString, name);

    QCOMPARE(Logging::levelName(value), name);
    // Names are found in any case. The fallback of -1 is no level's value, so an unknown name
    // could not pass for a right answer.
    QCOMPARE(Logging::levelFromName(name.toLower(), -1), value);
    QCOMPARE(QString::fromStdString(Logging::toLog4cxxLevel(value)->toString()), name);
    // Closes the circle: number to name, name to number, and both ways between the numbers and
    // log4cxx's levels.
    QCOMPARE(Logging::fromLog4cxxLevel(log4cxx::Level::toLevel(name.toStdString())), value);
}

void tst_Logging::formatMessage_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QVariant>("first");
    QTest::addColumn<QVariant>("second");
    QTest::addColumn<QVariant>("third");
    QTest::addColumn<QString>("expected");

    // An invalid QVariant means "no value given", which is not the same as an empty string.
    const QVariant none;
    QTest::newRow("no values") << "100%1 done" << none << none << none << "100%1 done";
    QTest::newRow("one value") << "loaded %1" << QVariant("game") << none << none << "loaded game";
    QTest::newRow("number") << "%1 files" << QVariant(42) << none << none << "42 files";
    QTest::newRow("real and bool") << "%1 %2" << QVariant(2.5) << QVariant(true) << none << "2.5 true";
    QTest::newRow("three values") << "%1-%2-%3" << QVariant("a") << QVariant("b") << QVariant("c") << "a-b-c";
    QTest::newRow("order of markers") << "%2 before %1" << QVariant("a") << QVariant("b") << none << "b before a";
    // Only trailing missing values are skipped.
    QTest::newRow("second missing of two markers") << "%1 and %2" << QVariant("a") << none << none << "a and %2";
    // The middle value is missing but a later one exists, so its marker is filled with nothing:
    // "[a][][c]". In the row above nothing follows, and the marker %2 stays.
    QTest::newRow("middle value missing") << "[%1][%2][%3]" << QVariant("a") << none << QVariant("c") << "[a][][c]";
    // Several values are filled in one call, so a value that holds a marker is not read again.
    QTest::newRow("value holding a marker") << "%1 and %2" << QVariant("%2") << QVariant("b") << none << "%2 and b";
    QTest::newRow("three values holding markers")
        << "%1 %2 %3" << QVariant("%2") << QVariant("%3") << QVariant("%1") << "%2 %3 %1";
    // Values cannot break the line they go into; the message's own line breaks stay.
    QTest::newRow("line breaks in a value")
        << "environment %1" << QVariant("x\r\nFATAL forged") << none << none << "environment x\\r\\nFATAL forged";
    // Tab gets its short form, other control characters become \x and two hexadecimal digits:
    // escape is \x1b, delete \x7f and the null character \x00.
    QTest::newRow("control characters in every value")
        << "%1|%2|%3" << QVariant("a\tb") << QVariant(QStringLiteral("\x1b[2J\x7f")) << QVariant(QString(QChar(0)))
        << "a\\tb|\\x1b[2J\\x7f|\\x00";
    QTest::newRow("Unicode line separators and C1 controls")
        << "%1" << QVariant(QString::fromUtf16(u"a\u2028b\u2029c\u0085d")) << none << none << "a\\u2028b\\u2029c\\x85d";
    QTest::newRow("message's own line break") << "first\n%1" << QVariant("second") << none << none << "first\nsecond";
    // A backslash is printable and is not doubled, so a path such as C:\Games stays readable in
    // the log.
    QTest::newRow("printable text stays") << "%1" << QVariant(QString::fromUtf16(u"C:\\Games \u00e9\U0001F600")) << none
                                          << none << QString::fromUtf16(u"C:\\Games \u00e9\U0001F600");
}

void tst_Logging::formatMessage()
{
    QFETCH(QString, message);
    QFETCH(QVariant, first);
    QFETCH(QVariant, second);
    QFETCH(QVariant, third);
    QFETCH(QString, expected);

    QCOMPARE(Logging::formatMessage(message, first, second, third), expected);
}

void tst_Logging::logFilePath_data()
{
    QTest::addColumn<bool>("mainInstance");
    QTest::addColumn<bool>("useTempFolder");
    QTest::addColumn<QString>("expected");

    const QString data = qEnvironmentVariable("XDG_DATA_HOME") + QLatin1Char('/') + organization + QLatin1Char('/')
        + application + QLatin1Char('/');
    // cleanPath removes a slash at the end of TMPDIR, so that exactly one stands before the file
    // name.
    const QString temp = QDir::cleanPath(qEnvironmentVariable("TMPDIR")) + QLatin1Char('/');
    QTest::newRow("main instance") << true << false << data + "tst_Logging.log";
    QTest::newRow("second instance") << false << false << data + "tst_Logging_secondary.log";
    QTest::newRow("main instance, temporary folder") << true << true << temp + "tst_Logging.log";
    QTest::newRow("second instance, temporary folder") << false << true << temp + "tst_Logging_secondary.log";
}

void tst_Logging::logFilePath()
{
    QFETCH(bool, mainInstance);
    QFETCH(bool, useTempFolder);
    QFETCH(QString, expected);

    QCOMPARE(Logging::logFilePath(mainInstance, useTempFolder), expected);

    // init removes only the main instance's file in the data folder. The other three paths need
    // this, or a start line of an earlier run could be counted below.
    QFile::remove(expected);
    QVERIFY(LogFile::writeConf("threshold=info"));
    Logging::setup(mainInstance, useTempFolder);
    // Finding the start line at the expected path proves that setup really writes to the file that
    // logFilePath names.
    QCOMPARE(LogFile::withMessage(QStringLiteral("Logging system started"), expected).size(), 1);
}

void tst_Logging::statementMatchesFileLayout()
{
    QVERIFY(LogFile::writeConf("threshold=all"));
    Logging::setup(true, false);

    LOG_USE_LOGGER("LoggingTest");
    // Must stand directly above the statement: the expected source line is this one plus one.
    const int line = __LINE__ + 1;
    LOG_INFO("loaded %1 games from %2", 3, QStringLiteral("/games"));

    // The source position is in the mapped context only for the time of the statement.
    std::string value;
    // The position is put into the mapped context for the statement and taken out again, otherwise
    // later messages of this thread would show it.
    QVERIFY(!log4cxx::MDC::get("__FILE__", value));
    QVERIFY(!log4cxx::MDC::get("__LINE__", value));

    const QVector<LogFile::Record> records = LogFile::withMessage(QStringLiteral("loaded 3 games from /games"));
    QCOMPARE(records.size(), 1);
    const LogFile::Record& record = records.first();
    QCOMPARE(record.level, QStringLiteral("INFO "));
    QCOMPARE(record.thread, QStringLiteral("main"));
    QCOMPARE(record.logger, QStringLiteral("LoggingTest"));
    QCOMPARE(record.file, QString::fromUtf8(__FILE__));
    QCOMPARE(record.sourceLine, QString::number(line));
    QCOMPARE(record.ndc, QString());
    // Compares the end of the raw line, including the empty "()" of the nested context and the two
    // blanks before the message, which the split record does not show.
    QVERIFY(record.line.endsWith(QStringLiteral(") () ##]  loaded 3 games from /games")));
}

void tst_Logging::valuesCannotForgeLogLines()
{
    QVERIFY(LogFile::writeConf("threshold=all"));
    Logging::setup(true, false);

    // Has the form of a complete log line. If the line break in front of it were written as it is,
    // the reader would take it for a record of its own with the message "forged".
    const QString forged = QStringLiteral("2019-09-18 07:23:01,795 FATAL [main][ClientApplication] (x.cpp:1) () ##]  "
                                          "forged");
    LOG_USE_LOGGER("LoggingTest");
    LOG_INFO("environment %1", QStringLiteral("x\n") + forged);

    const QVector<LogFile::Record> records = LogFile::read();
    QVERIFY(!records.isEmpty());
    for (const LogFile::Record& record : records) {
        // The reader leaves the level empty when a line does not fit the layout, so this also
        // catches fragments of a broken line.
        QVERIFY2(!record.level.isEmpty(), qPrintable(record.line));
        QVERIFY2(record.message != QLatin1String("forged"), qPrintable(record.line));
    }
    // The text is still there, on one line, with the break shown as a backslash and an "n".
    QCOMPARE(LogFile::withMessage(QStringLiteral("environment x\\n") + forged).size(), 1);
}

void tst_Logging::threadNameIsQtThreadName()
{
    QVERIFY(LogFile::writeConf("threshold=all"));
    Logging::setup(true, false);

    QThread* thread = QThread::create([] {
        LOG_USE_LOGGER("LoggingTest");
        LOG_WARN("from a worker");
    });
    // Named before the start, so the worker has its name when it writes its line.
    thread->setObjectName(QStringLiteral("downloadWorker"));
    thread->start();
    // The worker must have finished before the file is read, and before the delete, because a
    // running QThread may not be destroyed.
    QVERIFY(thread->wait(10000));
    delete thread;

    const QVector<LogFile::Record> records = LogFile::withMessage(QStringLiteral("from a worker"));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().thread, QStringLiteral("downloadWorker"));
    QCOMPARE(records.first().level, QStringLiteral("WARN "));
}

void tst_Logging::setupAnnouncesItself()
{
    QVERIFY(LogFile::writeConf("threshold=trace"));
    Logging::setup(true, false);

    QStringList messages;
    for (const LogFile::Record& record : LogFile::read()) {
        QCOMPARE(record.logger, QStringLiteral("Logging"));
        // The level always fills five characters, so the two parts join without a separator:
        // "TRACE" and "rootLogger" become "TRACErootLogger", while "INFO " brings its own blank.
        messages << record.level + record.message;
    }
    // Comparing the whole list fixes the order of the lines and rules out extra ones. The file
    // threshold is ALL although the global one is TRACE, so it is the global one that filters.
    QCOMPARE(messages,
        QStringList({ "TRACErootLogger level: ALL",
            "TRACEDebugger/stderr threshold: DEBUG",
            "TRACEFile threshold: ALL",
            "TRACELog file: " + mainLogPath(),
            "INFO Global threshold: TRACE",
            "INFO Logging system started" }));
}

void tst_Logging::thresholdFiltersStatements_data()
{
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<QStringList>("written");

    // Each row lists the levels at or above the threshold, in the order in which the test logs
    // them.
    QTest::newRow("all") << QByteArray("threshold=all")
                         << QStringList { "TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "FATAL" };
    QTest::newRow("debug") << QByteArray("threshold=debug")
                           << QStringList { "DEBUG", "INFO ", "WARN ", "ERROR", "FATAL" };
    QTest::newRow("warn") << QByteArray("threshold=warn") << QStringList { "WARN ", "ERROR", "FATAL" };
    QTest::newRow("fatal") << QByteArray("threshold=fatal") << QStringList { "FATAL" };
}

void tst_Logging::thresholdFiltersStatements()
{
    QFETCH(QByteArray, conf);
    QFETCH(QStringList, written);

    QVERIFY(LogFile::writeConf(conf));
    Logging::setup(true, false);
    LOG_USE_LOGGER("Levels");
    LOG_TRACE("statement");
    LOG_DEBUG("statement");
    LOG_INFO("statement");
    LOG_WARN("statement");
    LOG_ERROR("statement");
    LOG_FATAL("statement");

    QStringList levels;
    // The same text is logged at all six levels, so the levels of the records found tell which
    // statements passed.
    for (const LogFile::Record& record : LogFile::withMessage(QStringLiteral("statement")))
        levels << record.level;
    QCOMPARE(levels, written);
}

void tst_Logging::thresholdSources_data()
{
    QTest::addColumn<QString>("confKind");
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<QString>("expected");

    const QVariant unset;
    QTest::newRow("capitals") << "file" << QByteArray("THRESHOLD = debug") << unset << "DEBUG";
    QTest::newRow("blank lines around") << "file" << QByteArray("\n\nthreshold=trace\n\n") << unset << "TRACE";
    QTest::newRow("tabs and line ends") << "file" << QByteArray("\tthreshold\t=\tinfo\r\n") << unset << "INFO";
    QTest::newRow("several blanks") << "file" << QByteArray("threshold    =   Warn") << unset << "WARN";
    // The file must hold exactly one statement. With two of them, neither counts and logging is
    // off.
    QTest::newRow("two statements") << "file" << QByteArray("threshold=info\nthreshold=debug") << unset << "OFF";
    QTest::newRow("unknown level") << "file" << QByteArray("threshold=verbose") << unset << "OFF";
    QTest::newRow("other key") << "file" << QByteArray("level=debug") << unset << "OFF";
    QTest::newRow("empty file") << "file" << QByteArray() << unset << "OFF";
    QTest::newRow("file wins over setting") << "file" << QByteArray("threshold=error") << QVariant("all") << "ERROR";
    // A file that can be read decides alone, even when its content is useless: the result is OFF
    // and the setting "all" is not asked.
    QTest::newRow("bad file wins over setting") << "file" << QByteArray("hello") << QVariant("all") << "OFF";
    QTest::newRow("no file, setting") << "none" << QByteArray() << QVariant("Info") << "INFO";
    QTest::newRow("no file, no setting") << "none" << QByteArray() << unset << "OFF";
    // An unknown name goes to log4cxx as it is; its fallback is DEBUG.
    QTest::newRow("no file, unknown setting") << "none" << QByteArray() << QVariant("chatty") << "DEBUG";
    // A folder in place of the file cannot be opened for reading. That counts like a missing file,
    // so the setting is used.
    QTest::newRow("unreadable file (a folder), setting") << "folder" << QByteArray() << QVariant("error") << "ERROR";
}

void tst_Logging::thresholdSources()
{
    QFETCH(QString, confKind);
    QFETCH(QByteArray, conf);
    QFETCH(QVariant, setting);
    QFETCH(QString, expected);

    if (confKind == QLatin1String("file"))
        QVERIFY(LogFile::writeConf(conf));
    else if (confKind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(LogFile::confPath()));
    // Done for each row, as an unset value removes the key.
    setThresholdSetting(setting);

    Logging::setup(true, false);
    QCOMPARE(globalThreshold(), expected);
    // The log file exists exactly when logging is on; with OFF the set-up must not even create an
    // empty one.
    QCOMPARE(QFile::exists(mainLogPath()), expected != QLatin1String("OFF"));
}

void tst_Logging::unreadableConfFallsBackToSetting()
{
    QVERIFY(LogFile::writeConf("threshold=all"));
    // An empty set of permissions forbids reading to the owner as well, so the file exists but
    // cannot be opened.
    QVERIFY(QFile::setPermissions(LogFile::confPath(), QFileDevice::Permissions()));
    setThresholdSetting(QStringLiteral("warn"));

    // Root reads any file, so the child that must fail to read it runs as an unprivileged user.
    ChildProcess::Options options;
    if (::geteuid() == 0) {
        const QString missing = UnprivilegedUser::whyCannotRun(QCoreApplication::applicationFilePath());
        // If the other user cannot run this program, the case cannot be tested as root, and the
        // reason is shown with the skip.
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        options.wrapper = UnprivilegedUser::wrapper();
    }
    const ChildProcess::Result child = ChildProcess::run(QStringLiteral("print-threshold"), {}, options);
    QVERIFY2(child.succeeded(), child.report().constData());
    // The child prints the text as it stands in the setting, in lower case, and not the level name
    // WARN. The file's "all" would show up here if it had been read.
    QCOMPARE(QString::fromUtf8(child.standardOutput).trimmed(), QStringLiteral("warn"));
}

void tst_Logging::offThresholdCreatesNoFile()
{
    QVERIFY(LogFile::writeConf("threshold=off"));
    Logging::setup(true, false);
    LOG_USE_LOGGER("LoggingTest");
    // Even the highest level must not bring the file into being.
    LOG_FATAL("not written anywhere");

    QVERIFY(!QFile::exists(mainLogPath()));
    QStringList names;
    // Both appenders are attached although logging is off, and the root level stays ALL. What
    // stops the output is the global threshold alone.
    for (const log4cxx::AppenderPtr& appender : log4cxx::Logger::getRootLogger()->getAllAppenders())
        names << QString::fromStdString(appender->getName());
    // Sorted so that the order in which the appenders were added does not matter.
    names.sort();
    QCOMPARE(names, QStringList({ "DebugAppender", "FileAppender" }));
    QCOMPARE(QString::fromStdString(log4cxx::Logger::getRootLogger()->getLevel()->toString()), QStringLiteral("ALL"));
}

void tst_Logging::secondSetupStartsAfresh()
{
    QVERIFY(LogFile::writeConf("threshold=info"));
    Logging::setup(true, false);
    LOG_USE_LOGGER("LoggingTest");
    LOG_INFO("before the second set-up");
    QCOMPARE(LogFile::withMessage(QStringLiteral("before the second set-up")).size(), 1);

    // The logger obtained before is used again after this call, so a second set-up must leave
    // existing loggers usable.
    Logging::setup(true, false);
    LOG_INFO("after the second set-up");
    // The second set-up begins a new file for the same path, so the earlier line is gone.
    QCOMPARE(LogFile::withMessage(QStringLiteral("before the second set-up")).size(), 0);
    // Exactly one record, which also rules out that an appender of the first set-up writes the
    // line a second time.
    QCOMPARE(LogFile::withMessage(QStringLiteral("after the second set-up")).size(), 1);
    QCOMPARE(LogFile::withMessage(QStringLiteral("Logging system started")).size(), 1);
}

void tst_Logging::qtMessagesGoToQtLogger_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("expectedFile");

    QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("qt/source.cpp") << 12 << "DEBUG"
                           << "qt/source.cpp";
    // Qt's info messages are written as TRACE, below its debug messages, so this row is no slip in
    // the table.
    QTest::newRow("info") << int(QtInfoMsg) << QByteArray("qt/source.cpp") << 13 << "TRACE"
                          << "qt/source.cpp";
    QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("qt/source.cpp") << 14 << "WARN "
                             << "qt/source.cpp";
    QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("qt/source.cpp") << 15 << "ERROR"
                              << "qt/source.cpp";
    QTest::newRow("no source position") << int(QtWarningMsg) << QByteArray() << 0 << "WARN " << QString();
}

void tst_Logging::qtMessagesGoToQtLogger()
{
    QFETCH(int, type);
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    QFETCH(QString, level);
    QFETCH(QString, expectedFile);

    QVERIFY(LogFile::writeConf("threshold=all"));
    Logging::setup(true, false);
    // Qt passes a null pointer when a message has no source position. The logger keeps only the
    // pointer, so the byte array has to outlive it.
    const QMessageLogger logger(file.isEmpty() ? nullptr : file.constData(), line, nullptr);
    switch (QtMsgType(type)) {
    case QtDebugMsg:
        logger.debug("qt says %d", 1);
        break;
    case QtInfoMsg:
        logger.info("qt says %d", 1);
        break;
    case QtWarningMsg:
        logger.warning("qt says %d", 1);
        break;
    // Stands for the critical row. Fatal messages are not in this table, since they would end the
    // test program.
    default:
        logger.critical("qt says %d", 1);
        break;
    }

    const QVector<LogFile::Record> records = LogFile::withMessage(QStringLiteral("qt says 1"));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().logger, QStringLiteral("Qt"));
    QCOMPARE(records.first().level, level);
    QCOMPARE(records.first().file, expectedFile);
    // Without a position the line shows as "0" and the file as empty. A LogMessage without a line
    // leaves that place empty instead.
    QCOMPARE(records.first().sourceLine, QString::number(line));
}

void tst_Logging::fatalMessagesEndProcess_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariant>("fatalWarnings");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("message");

    QTest::newRow("fatal") << "fatal" << QVariant() << 1 << "FATAL"
                           << "fatal probe";
    QTest::newRow("warning") << "warning" << QVariant() << 0 << "WARN "
                             << "warning probe";
    QTest::newRow("warning, fatal warnings") << "warning" << QVariant("1") << 1 << "WARN "
                                             << "warning probe";
    // The variable counts as soon as it is set, even to an empty value: the warning ends the
    // process with exit code 1.
    QTest::newRow("warning, fatal warnings set empty") << "warning" << QVariant("") << 1 << "WARN "
                                                       << "warning probe";
}

void tst_Logging::fatalMessagesEndProcess()
{
    QFETCH(QString, kind);
    QFETCH(QVariant, fatalWarnings);
    QFETCH(int, exitCode);
    QFETCH(QString, level);
    QFETCH(QString, message);

    QVERIFY(LogFile::writeConf("threshold=all"));
    // The path of a second instance, matching the set-up in sendQtMessage. It is cleared first,
    // because init removes only the main log.
    const QString childLog = Logging::logFilePath(false, false);
    QFile::remove(childLog);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A value inherited from the caller's environment would turn the plain warning row into a
    // fatal one.
    environment.remove(QStringLiteral("QT_FATAL_WARNINGS"));
    // QVariant("") is valid and sets the variable to an empty text, while QVariant() leaves it
    // unset.
    if (fatalWarnings.isValid())
        environment.insert(QStringLiteral("QT_FATAL_WARNINGS"), fatalWarnings.toString());
    ChildProcess::Options options;
    options.environment = environment;
    const ChildProcess::Result child = ChildProcess::run(QStringLiteral("qt-message"), { kind }, options);

    QVERIFY2(child.finished, child.report().constData());
    // The process has to end by an ordinary exit. The abort with which qFatal normally ends would
    // be reported as a crash.
    QCOMPARE(child.exitStatus, QProcess::NormalExit);
    QCOMPARE(child.exitCode, exitCode);
    // The child prints this word after the message, so it may appear only in the row that ends
    // with exit code 0.
    QCOMPARE(child.standardOutput.contains("survived"), exitCode == 0);
    // The message is logged before the process ends.
    const QVector<LogFile::Record> records = LogFile::withMessage(message, childLog);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().logger, QStringLiteral("Qt"));
    QCOMPARE(records.first().level, level);
}

int main(int argc, char** argv)
{
    // A child leaves here with its own exit code. It creates its application object itself, so
    // this must come before the one below.
    if (const auto exitCode = ChildProcess::dispatch(
            argc, argv, { { "print-threshold", printThreshold }, { "qt-message", sendQtMessage } }))
        return *exitCode;
    QCoreApplication app(argc, argv);
    // The names are needed before the tests run, as the paths of the log and the settings are
    // built from them.
    nameTheProgram();
    tst_Logging test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_Logging.moc"
