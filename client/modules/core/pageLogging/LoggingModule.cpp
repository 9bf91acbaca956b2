/*
 * Turns the page's log calls into statements in the client's log. The four logging calls differ
 * only in what they fill in, an empty logger name or the level TRACE, and meet in write(), which
 * picks the logger, translates the level name and passes the message and its arguments to a
 * LogMessage. The context calls bypass write() and go to log4cxx directly.
 */
#include "client/modules/core/pageLogging/LoggingModule.h"

#include "shared/logging/LogMessage.h"

#include <QHash>

#include <log4cxx/ndc.h>

#include <optional>

const QString LoggingModule::javaScriptLoggerName = QStringLiteral("JavaScript");

namespace {

const QString traceLevelName = QStringLiteral("TRACE");
// Log4j's level that nothing is ever written at: a statement at it is dropped on purpose.
const QString nullLevelName = QStringLiteral("NULL");

Logging::Logger javaScriptLogger()
{
    // Looked up on first use, after logging is set up; the language runs this initializer once
    // even when several threads arrive together.
    static const Logging::Logger logger = [] {
        Logging::ensureInitialized();
        return Logging::namedLogger(LoggingModule::javaScriptLoggerName);
    }();
    return logger;
}

Logging::Logger loggerNamed(const QString& child)
{
    if (child.isEmpty())
        return javaScriptLogger();
    // The dot makes a child in log4cxx's hierarchy: "net" gives "JavaScript.net", which inherits
    // the level of "JavaScript" unless it is configured itself.
    return Logging::namedLogger(LoggingModule::javaScriptLoggerName + QLatin1Char('.') + child);
}

// The page names levels as log4j does, in upper case; other spellings are no levels.
std::optional<int> levelNamed(const QString& name)
{
    static const QHash<QString, int> levels = {
        { QStringLiteral("ALL"), Logging::All },
        { QStringLiteral("TRACE"), Logging::Trace },
        { QStringLiteral("DEBUG"), Logging::Debug },
        { QStringLiteral("INFO"), Logging::Info },
        { QStringLiteral("WARN"), Logging::Warn },
        { QStringLiteral("ERROR"), Logging::Error },
        { QStringLiteral("FATAL"), Logging::Fatal },
        { QStringLiteral("OFF"), Logging::Off },
    };
    // An unknown name must stay distinguishable from a level, and value() would return 0 for it.
    const auto found = levels.constFind(name);
    if (found == levels.constEnd())
        return std::nullopt;
    return found.value();
}

}

LoggingModule::LoggingModule(QObject* parent)
    : ILoggingModule(parent)
{
}

void LoggingModule::trace(const QString& msg, const QVariantList& args, const QString& file, qulonglong line)
{
    write(QString(), traceLevelName, msg, args, file, line);
}

void LoggingModule::trace_custom(
    const QString& logger, const QString& msg, const QVariantList& args, const QString& file, qulonglong line)
{
    write(logger, traceLevelName, msg, args, file, line);
}

void LoggingModule::log(
    const QString& level, const QString& msg, const QVariantList& args, const QString& file, qulonglong line)
{
    write(QString(), level, msg, args, file, line);
}

void LoggingModule::log_custom(const QString& logger,
    const QString& level,
    const QString& msg,
    const QVariantList& args,
    const QString& file,
    qulonglong line)
{
    write(logger, level, msg, args, file, line);
}

void LoggingModule::pushContext(const QString& context)
{
    Logging::ensureInitialized();
    log4cxx::NDC::push(context.toStdString());
}

void LoggingModule::popContext()
{
    Logging::ensureInitialized();
    // Drops the context pushed last on the calling thread, so a push and its pop must run on the
    // same thread.
    log4cxx::NDC::pop();
}

void LoggingModule::write(const QString& logger,
    const QString& level,
    const QString& msg,
    const QVariantList& args,
    const QString& file,
    qulonglong line)
{
    // Tested before the lookup because "NULL" is not in the level table and would be reported as
    // an invalid level.
    if (level == nullLevelName)
        return;
    const Logging::Logger target = loggerNamed(logger);
    const std::optional<int> known = levelNamed(level);
    if (known) {
        Logging::LogMessage message(target, *known, msg, file, line);
        for (const QVariant& argument : args)
            message << argument;
        return;
    }

    // A level the page misspelt must not swallow its message: say so and keep the message.
    Logging::LogMessage unlogged(Logging::Logger(), Logging::Warn, msg);
    // Serves only to fill the placeholders of the page's message before it is embedded below. With
    // level "Warn", message "Lost %1" and argument "x", the log gets "Use of invalid level string
    // 'Warn': Lost x" at WARN.
    unlogged.arguments = args;
    Logging::LogMessage(target,
        Logging::Warn,
        QStringLiteral("Use of invalid level string '%1': %2").arg(level, unlogged.text()),
        file,
        line);
}

#include "moc_LoggingModule.cpp"
