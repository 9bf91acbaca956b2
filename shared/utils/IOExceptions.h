#pragma once

#include "shared/exceptions/Exception.h"

namespace Exceptions {

// Root of every input and output failure; the network and database failures derive from it too.
class IO : public Exception
{
    ZK_EXCEPTION(Exceptions::IO, Exception)
public:
    class Database;
    class File;
    class Network;
};

// A failure about one file or folder, with its path. Thrown as itself when a read-only flag cannot be changed.
class IO::File : public IO
{
    ZK_EXCEPTION_BODY(Exceptions::IO::File)
public:
    using BaseException = IO;
    class Missing;
    class Read;
    class Write;

    File();
    File(const QString& message,
        const QObject* thrower,
        const char* function,
        const char* file,
        quint64 line,
        const QString& filePath);
    File(const QString& message,
        const QObject* thrower,
        const QObject* sender,
        int signalIndex,
        const char* function,
        const char* file,
        quint64 line,
        const QString& filePath);

    // The path concerned; may be empty. (file() is the source file of the throw site.)
    const QString& filePath() const { return m_filePath; }

    QVariantMap toVariantMap() const override;
    QString details() const override;

private:
    QString m_filePath;
};

// A file, folder or drive that should exist does not.
class IO::File::Missing : public IO::File
{
    ZK_EXCEPTION(Exceptions::IO::File::Missing, IO::File)
};

// Reading an existing file failed.
class IO::File::Read : public IO::File
{
    ZK_EXCEPTION(Exceptions::IO::File::Read, IO::File)
};

// Creating, writing, copying or moving a file or folder failed.
class IO::File::Write : public IO::File
{
    ZK_EXCEPTION(Exceptions::IO::File::Write, IO::File)
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::IO)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::IO::File)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::IO::File::Missing)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::IO::File::Read)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::IO::File::Write)
