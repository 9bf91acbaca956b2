/*
 * Configures log4cxx for the process and turns log statements into its events. setupWithLogFile
 * builds a stderr and a file appender on the root logger, installs the Qt message handler and
 * lifts the threshold last. A statement has its values filled in and escaped, its source position
 * put into the mapped context for the length of one log call, and its level translated through one
 * table. The layouts then read position, thread name and nested context back while the line is
 * written. Loggers may be obtained before setup, because namedLogger readies log4cxx itself.
 */
#include "shared/logging/Logging.h"

#include "shared/platform/ProcessTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <log4cxx/consoleappender.h>
#include <log4cxx/fileappender.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/level.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/mdc.h>
#include <log4cxx/pattern/loggingeventpatternconverter.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/spi/loggerrepository.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

const QString debugLayoutName = QStringLiteral("DebugLayout");
// %8.8r pads or cuts the elapsed milliseconds to eight characters and %-5.5p pads WARN to the
// width of ERROR, so the columns line up.
const QString debugLayoutPattern = QStringLiteral("(+%8.8rms) %-5.5p [%t][%c] ##]  %m\n");
const QString debugAppenderName = QStringLiteral("DebugAppender");
const QString fileLayoutName = QStringLiteral("FileLayout");
const QString fileLayoutPattern
    = QStringLiteral("%d{ISO8601} %-5.5p [%t][%c] (%X{__FILE__}:%X{__LINE__}) (%x) ##]  %m\n");
const QString fileAppenderName = QStringLiteral("FileAppender");
const QString logConfFileName = QStringLiteral("log.conf");
const QString thresholdSetting = QStringLiteral("MainApp/LogThreshold");
// Both keys are also spelled out in fileLayoutPattern; renaming them in one place alone leaves the
// position out of the file's lines.
const std::string fileKey = "__FILE__";
const std::string lineKey = "__LINE__";

std::string toStd(const QString& text)
{
    return text.toStdString();
}

// %t: the name of the logging thread as Qt knows it (QThread's object name, so the main thread can be called
// "main" without renaming the process), else the system's name of the thread. log4cxx's own %t is its id.
class ThreadNameConverter : public log4cxx::pattern::LoggingEventPatternConverter
{
public:
    ThreadNameConverter()
        : LoggingEventPatternConverter("Thread", "thread")
    {
    }

    using LoggingEventPatternConverter::format;
    void format(
        const log4cxx::spi::LoggingEventPtr& event, log4cxx::LogString& text, log4cxx::helpers::Pool&) const override
    {
        // Appenders write synchronously, so the current thread is the one that logged.
        const QString name = QThread::currentThread() ? QThread::currentThread()->objectName() : QString();
        if (name.isEmpty())
            text.append(event->getThreadUserName());
        else
            text.append(toStd(name));
    }
};

// %x: the nested diagnostic context, nothing when it is empty (log4cxx would write "null").
class NestedContextConverter : public log4cxx::pattern::LoggingEventPatternConverter
{
public:
    NestedContextConverter()
        : LoggingEventPatternConverter("NDC", "ndc")
    {
    }

    using LoggingEventPatternConverter::format;
    void format(
        const log4cxx::spi::LoggingEventPtr& event, log4cxx::LogString& text, log4cxx::helpers::Pool&) const override
    {
        // Entries are values too (request ids, the page's contexts): one must not end the line.
        log4cxx::LogString stack;
        event->getNDC(stack);
        text.append(toStd(Logging::escapeControlCharacters(QString::fromStdString(stack))));
    }
};

// The programs' pattern layouts, with %t and %x as above.
class ProgramLayout : public log4cxx::PatternLayout
{
public:
    explicit ProgramLayout(const QString& pattern)
        : PatternLayout(toStd(pattern))
    {
    }

protected:
    log4cxx::pattern::PatternMap getFormatSpecifiers() override
    {
        log4cxx::pattern::PatternMap rules = PatternLayout::getFormatSpecifiers();
        const auto threadName = [](const std::vector<log4cxx::LogString>&) -> log4cxx::pattern::PatternConverterPtr {
            return std::make_shared<ThreadNameConverter>();
        };
        const auto nestedContext = [](const std::vector<log4cxx::LogString>&) -> log4cxx::pattern::PatternConverterPtr {
            return std::make_shared<NestedContextConverter>();
        };
        // Short and long spellings are replaced together, so that %t and %thread give the same
        // text. The other specifiers keep log4cxx's converters.
        rules["t"] = threadName;
        rules["thread"] = threadName;
        rules["x"] = nestedContext;
        rules["ndc"] = nestedContext;
        return rules;
    }
};

QString programFilePath()
{
    // applicationFilePath needs an application object. Before one exists, the path is found
    // through the process id, which Qt gives without it.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return ProcessTable::executablePath(QCoreApplication::applicationPid());
}

QString programFolder()
{
    return QFileInfo(programFilePath()).absolutePath();
}

struct LevelRow
{
    int value;
    const char* name;
    // Held as a function, so that building the table during static initialization does not yet
    // call into log4cxx.
    log4cxx::LevelPtr (*log4cxxLevel)();
};

// Rows must stay in ascending order of value, because rowFor takes the first one that reaches the
// level.
const LevelRow levelRows[] = {
    { Logging::All, "ALL", &log4cxx::Level::getAll },
    { Logging::Trace, "TRACE", &log4cxx::Level::getTrace },
    { Logging::Debug, "DEBUG", &log4cxx::Level::getDebug },
    { Logging::Info, "INFO", &log4cxx::Level::getInfo },
    { Logging::Warn, "WARN", &log4cxx::Level::getWarn },
    { Logging::Error, "ERROR", &log4cxx::Level::getError },
    { Logging::Fatal, "FATAL", &log4cxx::Level::getFatal },
    { Logging::Off, "OFF", &log4cxx::Level::getOff },
};

// Rounds a level up to the next row: 100 lies between DEBUG (96) and INFO (128) and becomes INFO.
// Values up to 32 give ALL, and those above 255 fall through to the last row, OFF.
const LevelRow& rowFor(int level)
{
    for (const LevelRow& row : levelRows) {
        if (level <= row.value)
            return row;
    }
    return levelRows[std::size(levelRows) - 1];
}

// Puts the statement's source position into the mapped context for the time of one statement.
class SourcePosition
{
public:
    SourcePosition(const QString& file, const QString& line)
    {
        // The page names its own source files.
        log4cxx::MDC::put(fileKey, toStd(Logging::escapeControlCharacters(file)));
        log4cxx::MDC::put(lineKey, toStd(line));
    }
    ~SourcePosition()
    {
        // The keys are removed, not set back to earlier values, so an object of this class should
        // span just its own log call.
        log4cxx::MDC::remove(fileKey);
        log4cxx::MDC::remove(lineKey);
    }
};

}

namespace Logging {

// Concurrent first callers wait until the one doing the work has finished, so no thread gets a
// logger from a half-prepared repository.
void ensureInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Nothing configures log4cxx behind our back: no default configuration file is looked for.
        log4cxx::LogManager::getLoggerRepository()->setConfigured(true);
        log4cxx::LogManager::resetConfiguration();
    });
}

Logger namedLogger(const QString& name)
{
    ensureInitialized();
    return log4cxx::Logger::getLogger(toStd(name));
}

log4cxx::LevelPtr toLog4cxxLevel(int level)
{
    return rowFor(level).log4cxxLevel();
}

// Needs an exact match, unlike rowFor: a log4cxx level that has no row comes back as Off.
int fromLog4cxxLevel(const log4cxx::LevelPtr& level)
{
    for (const LevelRow& row : levelRows) {
        if (row.log4cxxLevel()->equals(level))
            return row.value;
    }
    return Off;
}

// Compares the whole name after trimming and upper-casing: " warn " gives 150, while "warning"
// gives the fallback.
int levelFromName(const QString& name, int fallback)
{
    const QString upper = name.trimmed().toUpper();
    for (const LevelRow& row : levelRows) {
        if (upper == QLatin1String(row.name))
            return row.value;
    }
    return fallback;
}

// Levels between two rows take the higher name, so 100 reads "INFO" and turning that name back
// with levelFromName gives 128.
QString levelName(int level)
{
    return QLatin1String(rowFor(level).name);
}

// A null logger counts as disabled, so callers need no check of their own.
bool isEnabled(const Logger& logger, int level)
{
    return logger && logger->isEnabledFor(toLog4cxxLevel(level));
}

QString escapeControlCharacters(const QString& value)
{
    // Goes by Unicode category, which takes in DEL and the controls from 0x80 to 0x9f as well as
    // those below 0x20. A backslash is left alone, so the result is meant for reading and cannot
    // be turned back into the value.
    const auto needsEscape = [](QChar character) {
        switch (character.category()) {
        case QChar::Other_Control:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return false;
        }
    };
    // Values without such characters, the usual case, are returned as they are, with no new string
    // built.
    if (std::none_of(value.cbegin(), value.cend(), needsEscape))
        return value;

    QString escaped;
    escaped.reserve(value.size() + 16);
    for (const QChar character : value) {
        if (!needsEscape(character)) {
            escaped += character;
            continue;
        }
        switch (character.unicode()) {
        case '\n':
            escaped += QLatin1String("\\n");
            break;
        case '\r':
            escaped += QLatin1String("\\r");
            break;
        case '\t':
            escaped += QLatin1String("\\t");
            break;
        default:
            if (character.unicode() <= 0xff)
                escaped += QStringLiteral("\\x%1").arg(character.unicode(), 2, 16, QLatin1Char('0'));
            else
                escaped += QStringLiteral("\\u%1").arg(character.unicode(), 4, 16, QLatin1Char('0'));
            break;
        }
    }
    return escaped;
}

QString formatMessage(const QString& message, const QVariant& first, const QVariant& second, const QVariant& third)
{
    // The last valid value decides how many are filled in; an invalid one before it becomes empty
    // text, and an invalid one after it leaves its placeholder standing. All values go into a
    // single arg call, so a "%2" inside the first value is not taken for a placeholder.
    if (third.isValid())
        return message.arg(escapeControlCharacters(first.toString()),
            escapeControlCharacters(second.toString()),
            escapeControlCharacters(third.toString()));
    if (second.isValid())
        return message.arg(escapeControlCharacters(first.toString()), escapeControlCharacters(second.toString()));
    if (first.isValid())
        return message.arg(escapeControlCharacters(first.toString()), 0, QLatin1Char(' '));
    return message;
}

void writeFormatted(const Logger& logger, int level, const QString& file, quint64 line, const QString& text)
{
    if (!logger)
        return;
    // Has to be a named object: a temporary would remove the keys again before the log call below
    // reads them.
    SourcePosition position(file, line == 0 ? QString() : QString::number(line));
    logger->log(toLog4cxxLevel(level), toStd(text));
}

void write(const Logger& logger,
    int level,
    const char* file,
    int line,
    const QString& message,
    const QVariant& first,
    const QVariant& second,
    const QVariant& third)
{
    // The LOG_ macros ask isEnabled before they call this, so for a disabled statement neither the
    // argument expressions nor the formatting are evaluated.
    if (!logger)
        return;
    SourcePosition position(QString::fromUtf8(file), QString::number(line));
    logger->log(toLog4cxxLevel(level), toStd(formatMessage(message, first, second, third)));
}

QString logFilePath(bool mainInstance, bool useTempFolder)
{
    const QString folder = QStandardPaths::writableLocation(
        useTempFolder ? QStandardPaths::TempLocation : QStandardPaths::AppDataLocation);
    // baseName stops at the first dot: "client.exe" gives "client.log", or "client_secondary.log"
    // for a second instance.
    return folder + QLatin1Char('/') + QFileInfo(programFilePath()).baseName()
        + (mainInstance ? QString() : QStringLiteral("_secondary")) + QStringLiteral(".log");
}

// An existing log.conf that can be opened wins over the settings, even when its content is not
// understood.
QString thresholdText()
{
    QFile file(programFolder() + QLatin1Char('/') + logConfFileName);
    if (file.open(QIODevice::ReadOnly)) {
        // simplified() turns line breaks into spaces, so the pattern has to match the file as a
        // whole: "Threshold = warn" and a final newline match, but a second line of text makes it
        // fail.
        const QString content = QString::fromUtf8(file.readAll()).simplified();
        static const QRegularExpression statement(
            QStringLiteral("^threshold *= *(all|trace|debug|info|warn|error|fatal|off)$"),
            QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = statement.match(content);
        if (match.hasMatch())
            return match.captured(1);
        // Keeps the threshold in force. During setup that is OFF, so a log.conf that does not
        // match leaves logging switched off.
        return QString::fromStdString(log4cxx::LogManager::getLoggerRepository()->getThreshold()->toString());
    }
    // Organization and application name select the INI file, so both must be set before this runs.
    // Without the setting, logging is off.
    const QSettings settings(QSettings::IniFormat,
        QSettings::UserScope,
        QCoreApplication::organizationName(),
        QCoreApplication::applicationName());
    return settings.value(thresholdSetting, QStringLiteral("OFF")).toString();
}

void setup(bool mainInstance, bool useTempFolder)
{
    setupWithLogFile(logFilePath(mainInstance, useTempFolder));
}

void setupWithLogFile(const QString& path)
{
    ensureInitialized();
    // Drops the appenders of an earlier setup, so calling this again does not write each line
    // twice.
    log4cxx::LogManager::resetConfiguration();
    const log4cxx::spi::LoggerRepositoryPtr repository = log4cxx::LogManager::getLoggerRepository();
    // Nothing is written while the appenders are half built. This must also come before
    // thresholdText, which may return the current threshold.
    repository->setThreshold(log4cxx::Level::getOff());
    const log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
    // The root lets everything through; filtering is left to the repository's threshold and the
    // appenders' own.
    root->setLevel(log4cxx::Level::getAll());
    log4cxx::helpers::Pool pool;

    auto debugLayout = std::make_shared<ProgramLayout>(debugLayoutPattern);
    // The base constructor cannot reach the getFormatSpecifiers override of a class not yet
    // constructed. Parsing the pattern again on the complete object brings in the program's own %t
    // and %x.
    debugLayout->activateOptions(pool);
    auto debugAppender
        = std::make_shared<log4cxx::ConsoleAppender>(debugLayout, log4cxx::ConsoleAppender::getSystemErr());
    debugAppender->setName(toStd(debugAppenderName));
    debugAppender->setThreshold(log4cxx::Level::getDebug());
    debugAppender->activateOptions(pool);
    root->addAppender(debugAppender);

    auto fileLayout = std::make_shared<ProgramLayout>(fileLayoutPattern);
    fileLayout->activateOptions(pool);
    // Built empty and filled by setters, because the file must not be opened before the threshold
    // is known.
    auto fileAppender = std::make_shared<log4cxx::FileAppender>();
    fileAppender->setLayout(fileLayout);
    fileAppender->setFile(toStd(path));
    // Each start that opens the log file replaces its earlier content.
    fileAppender->setAppend(false);
    fileAppender->setName(toStd(fileAppenderName));
    root->addAppender(fileAppender);

    qInstallMessageHandler(&qtMessageHandler);

    const QString threshold = thresholdText().toUpper();
    // A name log4cxx does not know, possible when the text comes from the settings, becomes DEBUG.
    repository->setThreshold(log4cxx::Level::toLevel(toStd(threshold), log4cxx::Level::getDebug()));

    const log4cxx::LevelPtr global = repository->getThreshold();
    // With the threshold at OFF or an empty path the appender is never activated, so no folder or
    // file is created and an earlier log stays untouched.
    const bool fileActive = !path.isEmpty() && global->toInt() < log4cxx::Level::OFF_INT
        && fileAppender->getThreshold()->toInt() < log4cxx::Level::OFF_INT
        && root->getAppender(toStd(fileAppenderName)) != nullptr;
    if (fileActive) {
        // Comes first because activateOptions opens the file in this folder.
        QDir().mkpath(QFileInfo(path).absolutePath());
        fileAppender->activateOptions(pool);
    }

    // The local zkLogger hides the global one, so the statements below go to "Logging". The TRACE
    // ones do not show on stderr, whose appender starts at DEBUG.
    LOG_USE_LOGGER("Logging");
    LOG_TRACE("rootLogger level: %1", QString::fromStdString(root->getLevel()->toString()));
    LOG_TRACE("Debugger/stderr threshold: %1", QString::fromStdString(debugAppender->getThreshold()->toString()));
    if (fileActive) {
        LOG_TRACE("File threshold: %1", QString::fromStdString(fileAppender->getThreshold()->toString()));
        LOG_TRACE("Log file: %1", path);
    }
    LOG_INFO("Global threshold: %1", QString::fromStdString(global->toString()));
    LOG_INFO("Logging system started");
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    int level = Trace;
    switch (type) {
    case QtDebugMsg:
        level = Debug;
        break;
    case QtWarningMsg:
        level = Warn;
        break;
    case QtCriticalMsg:
        level = Error;
        break;
    case QtFatalMsg:
        level = Fatal;
        break;
    // QtInfoMsg has no case of its own and is therefore written at TRACE.
    default:
        level = Trace;
        break;
    }
    static const Logger qtLogger = namedLogger(QStringLiteral("Qt"));
    {
        const SourcePosition position(
            context.file ? QString::fromUtf8(context.file) : QString(), QString::number(context.line));
        // Qt's texts, and those of the parts of this system that log through Qt, carry values such as file names.
        qtLogger->log(toLog4cxxLevel(level), toStd(escapeControlCharacters(message)));
    }
    // Qt would abort after a fatal message once the handler returns. Leaving through std::exit
    // runs exit handlers and static destructors and ends with code 1. For warnings the variable
    // only has to be set; its value is not looked at.
    if (type == QtFatalMsg || (type == QtWarningMsg && qEnvironmentVariableIsSet("QT_FATAL_WARNINGS")))
        std::exit(1);
}

}

// The LOG_ macros call zkLogger by its plain name, so a class's member or a LOG_USE_LOGGER lambda
// in scope takes precedence over this one.
Logging::Logger zkLogger()
{
    static const Logging::Logger fallback = Logging::namedLogger(QStringLiteral("Default"));
    return fallback;
}
