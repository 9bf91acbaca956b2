#pragma once

#include "shared/utils/IOExceptions.h"

class QSqlDatabase;
class QSqlError;

namespace Exceptions {

// A failure of a database: its file and the connection's last error text, both empty when the failure was not
// the connection's.
class IO::Database : public IO
{
    ZK_EXCEPTION_BODY(Exceptions::IO::Database)
public:
    using BaseException = IO;

    Database();
    Database(const QString& message, const QObject* thrower, const char* function, const char* file, quint64 line);
    Database(const QString& message,
        const QObject* thrower,
        const char* function,
        const char* file,
        quint64 line,
        const QSqlDatabase& connection);
    // A statement's failure on the connection: its error rather than the connection's.
    Database(const QString& message,
        const QObject* thrower,
        const char* function,
        const char* file,
        quint64 line,
        const QSqlDatabase& connection,
        const QSqlError& error);

    const QString& database() const { return m_database; }
    const QString& error() const { return m_error; }

    QVariantMap toVariantMap() const override;
    QString details() const override;

private:
    QString m_database;
    QString m_error;
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::IO::Database)
