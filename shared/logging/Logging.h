#pragma once

// Logging of every program of the system, on log4cxx.
//
// Every statement puts its source file and line into the mapped diagnostic context ("__FILE__", "__LINE__"),
// fills the numbered placeholders "%1", "%2", "%3" from QVariant arguments and writes through the logger of
// the class it stands in (classes that carry a log context, see ZK_LOG_CONTEXT) or through a named,
// function-local logger (LOG_USE_LOGGER) elsewhere:
//
//     LOG_INFO("Loaded %1 games from %2", count, path);

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <log4cxx/logger.h>

namespace Logging {

// The levels with their numeric values as the programs use them (settings, the page's log calls).
enum Level : int {
    All = 32,
    Trace = 64,
    Debug = 96,
    Info = 128,
    Warn = 150,
    Error = 182,
    Fatal = 214,
    Off = 255,
};

using Logger = log4cxx::LoggerPtr;

// Makes log4cxx ready for loggers to be obtained; runs once per process.
void ensureInitialized();

// Configures logging as setup() does, with the log file at the given path instead (empty: no log file). For
// programs whose log must not lie in a folder other users can reach.
void setupWithLogFile(const QString& path);

// Configures logging for the process: the debug appender on stderr, the log file named after the program
// ("_secondary" for a second instance) in the per-user data folder (or the temporary folder), and the
// threshold from "log.conf" next to the program or the setting "MainApp/LogThreshold".
void setup(bool mainInstance, bool useTempFolder);

// The log file path that setup() uses for these arguments.
QString logFilePath(bool mainInstance, bool useTempFolder);

// The threshold text that setup() applies: from "log.conf" in the program folder, else from the settings.
QString thresholdText();

// A value as it goes into a log line: control characters, line and paragraph separators included, are written
// as escapes ("\n", "\r", "\t", "\xNN", "\uNNNN"), so that no value can end its line or forge another one.
// Message texts are the program's own and stay as they are; only what fills them is escaped.
QString escapeControlCharacters(const QString& value);

// The message with its numbered placeholders filled by the values (escaped as above).
QString formatMessage(const QString& message,
                      const QVariant& first = QVariant(),
                      const QVariant& second = QVariant(),
                      const QVariant& third = QVariant());

Logger namedLogger(const QString& name);
log4cxx::LevelPtr toLog4cxxLevel(int level);
int fromLog4cxxLevel(const log4cxx::LevelPtr& level);
// The numeric level of a level name ("debug", "WARN", ...); fallback when the name is unknown.
int levelFromName(const QString& name, int fallback);
QString levelName(int level);

bool isEnabled(const Logger& logger, int level);

// Writes one statement (see the file comment); the placeholders are filled by formatMessage.
void write(const Logger& logger,
           int level,
           const char* file,
           int line,
           const QString& message,
           const QVariant& first = QVariant(),
           const QVariant& second = QVariant(),
           const QVariant& third = QVariant());

// Writes an already formatted text with the given source file and line (0: no line).
void writeFormatted(const Logger& logger, int level, const QString& file, quint64 line, const QString& text);

// Routes Qt's own messages (qDebug, qWarning, ...) into the logger "Qt".
void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

}

// Loggers outside classes that carry a log context: the fallback for free functions.
Logging::Logger zkLogger();

// Declares the logger of the enclosing function (or of the rest of the block) by name.
#define LOG_USE_LOGGER(name)                                                                                       \
    auto zkLogger = [] {                                                                                           \
        static const ::Logging::Logger zkNamedLogger = ::Logging::namedLogger(QStringLiteral(name));              \
        return zkNamedLogger;                                                                                      \
    }

#define LOG_AT(level, ...)                                                                                         \
    do {                                                                                                           \
        const ::Logging::Logger zkStatementLogger = zkLogger();                                                    \
        if (::Logging::isEnabled(zkStatementLogger, level))                                                        \
            ::Logging::write(zkStatementLogger, level, __FILE__, __LINE__, __VA_ARGS__);                           \
    } while (false)

#define LOG_TRACE(...) LOG_AT(::Logging::Trace, __VA_ARGS__)
#define LOG_DEBUG(...) LOG_AT(::Logging::Debug, __VA_ARGS__)
#define LOG_INFO(...) LOG_AT(::Logging::Info, __VA_ARGS__)
#define LOG_WARN(...) LOG_AT(::Logging::Warn, __VA_ARGS__)
#define LOG_ERROR(...) LOG_AT(::Logging::Error, __VA_ARGS__)
#define LOG_FATAL(...) LOG_AT(::Logging::Fatal, __VA_ARGS__)
