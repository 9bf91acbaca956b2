#pragma once

#include "shared/logging/Logging.h"

#include <QString>
#include <QVariantList>

namespace Logging {

// A statement with any number of arguments, written when the object is destroyed. Each argument replaces the
// lowest-numbered placeholder left, one argument at a time, with its control characters escaped
// (escapeControlCharacters).
class LogMessage
{
public:
    LogMessage(const Logger& logger, int level, const QString& message, const QString& file = {}, quint64 line = 0);
    ~LogMessage();
    LogMessage(const LogMessage&) = delete;
    LogMessage& operator=(const LogMessage&) = delete;

    LogMessage& operator<<(const QVariant& argument);

    QVariantList arguments;
    int level;
    QString message;
    QString file;
    quint64 line;
    Logger logger;

    // The text the statement writes.
    QString text() const;
};

}
