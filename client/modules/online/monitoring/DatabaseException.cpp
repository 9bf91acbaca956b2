/*
 * Implements a database exception that carries the database name and an error text as plain
 * strings. The constructor that gets only a connection passes that connection's last error to the
 * one that takes an explicit error, which copies both texts. toVariantMap and details combine
 * these strings with what the IO base reports.
 */
#include "client/modules/online/monitoring/DatabaseException.h"

#include <QSqlDatabase>
#include <QSqlError>

ZK_DEFINE_EXCEPTION(Exceptions::IO::Database, Exceptions::IO, IODatabase)

namespace Exceptions {

IO::Database::Database() = default;

IO::Database::Database(
    const QString& message, const QObject* thrower, const char* function, const char* file, quint64 line)
    : IO(message, thrower, function, file, line)
{
}

IO::Database::Database(const QString& message,
    const QObject* thrower,
    const char* function,
    const char* file,
    quint64 line,
    const QSqlDatabase& connection)
    : Database(message, thrower, function, file, line, connection, connection.lastError())
{
}

// Only texts are copied, so the exception holds no connection handle and stays usable after the
// connection is closed or removed.
IO::Database::Database(const QString& message,
    const QObject* thrower,
    const char* function,
    const char* file,
    quint64 line,
    const QSqlDatabase& connection,
    const QSqlError& error)
    : IO(message, thrower, function, file, line)
    , m_database(connection.databaseName())
    , m_error(error.text())
{
}

QVariantMap IO::Database::toVariantMap() const
{
    QVariantMap map = IO::toVariantMap();
    map.insert(QStringLiteral("database"), m_database);
    map.insert(QStringLiteral("error"), m_error);
    return map;
}

QString IO::Database::details() const
{
    // The two-argument arg fills both markers in one pass, so a "%2" inside the database name is
    // not replaced.
    return QStringLiteral("database: %1, error: %2").arg(m_database, m_error) + QLatin1Char('\n') + IO::details();
}

}
