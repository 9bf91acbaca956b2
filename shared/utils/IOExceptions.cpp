/*
 * Fills in the exceptions for failed input and output: the macro lines for the five classes, and a
 * file failure that carries its path beside what the IO base records, then adds that path to both
 * the map and the text form.
 */
#include "shared/utils/IOExceptions.h"

ZK_DEFINE_EXCEPTION(Exceptions::IO, Exception, IO)
ZK_DEFINE_EXCEPTION(Exceptions::IO::File, Exceptions::IO, IOFile)
ZK_DEFINE_EXCEPTION(Exceptions::IO::File::Missing, Exceptions::IO::File, IOFileMissing)
ZK_DEFINE_EXCEPTION(Exceptions::IO::File::Read, Exceptions::IO::File, IOFileRead)
ZK_DEFINE_EXCEPTION(Exceptions::IO::File::Write, Exceptions::IO::File, IOFileWrite)

namespace Exceptions {

IO::File::File() = default;

IO::File::File(const QString& message,
    const QObject* thrower,
    const char* function,
    const char* file,
    quint64 line,
    const QString& filePath)
    : IO(message, thrower, function, file, line)
    , m_filePath(filePath)
{
}

IO::File::File(const QString& message,
    const QObject* thrower,
    const QObject* sender,
    int signalIndex,
    const char* function,
    const char* file,
    quint64 line,
    const QString& filePath)
    : IO(message, thrower, sender, signalIndex, function, file, line)
    , m_filePath(filePath)
{
}

QVariantMap IO::File::toVariantMap() const
{
    QVariantMap map = IO::toVariantMap();
    // QVariantMap::insert replaces an entry of the same key, so the path wins over a "file" entry
    // of the base map.
    map.insert(QStringLiteral("file"), m_filePath);
    return map;
}

QString IO::File::details() const
{
    // With an empty path the line "file: " still comes first.
    return QStringLiteral("file: ") + m_filePath + QLatin1Char('\n') + IO::details();
}

}
