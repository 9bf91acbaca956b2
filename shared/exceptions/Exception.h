#pragma once

#include "shared/exceptions/ExceptionMeta.h"

#include <QByteArray>
#include <QException>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QVector>

#include <type_traits>

// The throw site of an exception: function signature, source file and line, in the order the constructors
// take them. Usage: throw Exceptions::InternalError(message, this, ZK_SITE);
#define ZK_SITE Q_FUNC_INFO, __FILE__, __LINE__

// Only carries the gadget meta object at the root of the exception meta objects.
class ExceptionDummyBase
{
    Q_GADGET
};

// Base of every error the programs throw. Records where it was thrown, the stack at that moment and an
// optional cause, and renders itself as text (logs, dialogs), as a map (web page, JSON-RPC error data) and as
// a QVariant of its own type (to travel through signals and be thrown again elsewhere).
class Exception : public ExceptionDummyBase, public QException
{
public:
    Exception();
    Exception(const QString& message, const QObject* thrower, const char* function, const char* file, quint64 line);
    // A thrower that is not a QObject (`this` in a plain class): records no object fields.
    template <typename Thrower, std::enable_if_t<!std::is_base_of_v<QObject, Thrower>, int> = 0>
    Exception(const QString& message, const Thrower* thrower, const char* function, const char* file, quint64 line)
        : Exception(message, static_cast<const QObject*>(nullptr), function, file, line)
    {
        Q_UNUSED(thrower)
    }
    // A slot's throw site: also records the signal (by index into the sender's meta object) that triggered it.
    Exception(const QString& message,
        const QObject* thrower,
        const QObject* sender,
        int signalIndex,
        const char* function,
        const char* file,
        quint64 line);
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);
    ~Exception() override;

    const char* what() const noexcept override;
    void raise() const override { throw *this; }
    Exception* clone() const override { return new Exception(*this); }
    static const QMetaObject staticMetaObject;
    virtual const QMetaObject* metaObject() const { return &staticMetaObject; }
    // The key of the stack trace in toVariantMap(): what leaves the process drops it (code addresses and
    // symbols are no business of another process).
    static const QString stackTraceKey;
    // The keys of the throw site in toVariantMap(): with the stack trace they tell another process how this one
    // is built (and where it may be hit), and nothing it needs to act on an error.
    static const QString functionKey;
    static const QString fileKey;
    static const QString lineKey;
    QString toString(bool includeStackTrace = true, bool includeNested = true) const;
    virtual QVariantMap toVariantMap() const;
    // The map as another process is told it (JSON-RPC error data): toVariantMap() without the throw site and
    // the stack trace, its causes' maps alike. A field a subclass keeps under one of those keys stays (the path
    // an IO error is about). Logs keep the whole map.
    QVariantMap toPeerVariantMap() const;
    virtual QVariant toVariant() const;
    virtual QString details() const;

    // The exception's type name: its class name with namespaces.
    QString typeName() const;
    // Whether this exception is of the class named by the meta object, or derived from it.
    bool inherits(const QMetaObject& type) const;

    void setNestedException(const Exception& cause);
    const Exception* nestedException() const { return m_nestedException; }

    const QString& message() const { return m_message; }
    const QString& function() const { return m_function; }
    const QString& file() const { return m_file; }
    quint64 line() const { return m_line; }
    // The stack where it was made, its symbols looked up now (they are not when it is made, nor when it is
    // rendered without its stack trace).
    QStringList stackTrace() const;
    const QString& objectName() const { return m_objectName; }
    const QString& objectClass() const { return m_objectClass; }
    const QString& senderObjectName() const { return m_senderObjectName; }
    const QString& senderClass() const { return m_senderClass; }
    const QString& senderSignal() const { return m_senderSignal; }

    // Takes back an exception that travelled as a QVariant (from toVariant): a heap copy of its most derived
    // class, or null when the variant holds no exception. The caller owns it.
    static Exception* fromVariant(const QVariant& value);

private:
    QString m_message;
    QString m_function;
    QString m_file;
    quint64 m_line = 0;
    QVector<const void*> m_stackTrace;
    Exception* m_nestedException = nullptr;
    QString m_objectName;
    QString m_objectClass;
    QString m_senderObjectName;
    QString m_senderClass;
    QString m_senderSignal;
    mutable QByteArray m_what;
};

Q_DECLARE_METATYPE(Exception)
