/*
 * Gathers arguments for one statement and does the level check and formatting when the object
 * dies.
 */
#include "shared/logging/LogMessage.h"

namespace Logging {

LogMessage::LogMessage(const Logger& logger, int level, const QString& message, const QString& file, quint64 line)
    : level(level)
    , message(message)
    , file(file)
    , line(line)
    , logger(logger)
{
}

LogMessage::~LogMessage()
{
    if (isEnabled(logger, level))
        writeFormatted(logger, level, file, line, text());
}

LogMessage& LogMessage::operator<<(const QVariant& argument)
{
    arguments << argument;
    return *this;
}

QString LogMessage::text() const
{
    QString result = message;
    // With "%1 of %2", 3 and 7 give "3 of %2", then "3 of 7".
    for (const QVariant& argument : arguments)
        result = result.arg(escapeControlCharacters(argument.toString()));
    return result;
}

}
