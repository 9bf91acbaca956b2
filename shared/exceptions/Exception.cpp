#include "shared/exceptions/Exception.h"

#include "shared/exceptions/StackTrace.h"

#include <QHash>
#include <QMetaMethod>
#include <QMutex>
#include <QObject>

ZK_DEFINE_EXCEPTION(Exception, ExceptionDummyBase, Exception)

const QString Exception::stackTraceKey = QStringLiteral("stacktrace");
const QString Exception::functionKey = QStringLiteral("function");
const QString Exception::fileKey = QStringLiteral("file");
const QString Exception::lineKey = QStringLiteral("line");

namespace {

// How many maps for other processes this thread is making (toPeerVariantMap() over a subclass's toVariantMap()).
thread_local int peerMapsBeingMade = 0;

struct PeerMapBeingMade
{
    PeerMapBeingMade() { ++peerMapsBeingMade; }
    ~PeerMapBeingMade() { --peerMapsBeingMade; }
    PeerMapBeingMade(const PeerMapBeingMade&) = delete;
    PeerMapBeingMade& operator=(const PeerMapBeingMade&) = delete;
};

}

Exception::Exception() = default;

Exception::Exception(
    const QString& message, const QObject* thrower, const char* function, const char* file, quint64 line)
    : m_message(message)
    , m_function(QString::fromUtf8(function))
    , m_file(QString::fromUtf8(file))
    , m_line(line)
    , m_stackTrace(StackTrace::addresses(1))
{
    if (thrower) {
        m_objectName = thrower->objectName();
        m_objectClass = QString::fromLatin1(thrower->metaObject()->className());
    }
}

Exception::Exception(const QString& message,
                     const QObject* thrower,
                     const QObject* sender,
                     int signalIndex,
                     const char* function,
                     const char* file,
                     quint64 line)
    : Exception(message, thrower, function, file, line)
{
    if (sender) {
        m_senderObjectName = sender->objectName();
        m_senderClass = QString::fromLatin1(sender->metaObject()->className());
        if (signalIndex >= 0)
            m_senderSignal = QString::fromLatin1(sender->metaObject()->method(signalIndex).methodSignature());
    }
}

Exception::Exception(const Exception& other)
    : ExceptionDummyBase(other)
    , QException(other)
    , m_message(other.m_message)
    , m_function(other.m_function)
    , m_file(other.m_file)
    , m_line(other.m_line)
    , m_stackTrace(other.m_stackTrace)
    , m_nestedException(other.m_nestedException ? other.m_nestedException->clone() : nullptr)
    , m_objectName(other.m_objectName)
    , m_objectClass(other.m_objectClass)
    , m_senderObjectName(other.m_senderObjectName)
    , m_senderClass(other.m_senderClass)
    , m_senderSignal(other.m_senderSignal)
{
}

Exception& Exception::operator=(const Exception& other)
{
    if (this == &other)
        return *this;
    m_message = other.m_message;
    m_function = other.m_function;
    m_file = other.m_file;
    m_line = other.m_line;
    m_stackTrace = other.m_stackTrace;
    delete m_nestedException;
    m_nestedException = other.m_nestedException ? other.m_nestedException->clone() : nullptr;
    m_objectName = other.m_objectName;
    m_objectClass = other.m_objectClass;
    m_senderObjectName = other.m_senderObjectName;
    m_senderClass = other.m_senderClass;
    m_senderSignal = other.m_senderSignal;
    m_what.clear();
    return *this;
}

Exception::~Exception()
{
    delete m_nestedException;
}

QStringList Exception::stackTrace() const
{
    return StackTrace::describe(m_stackTrace);
}

const char* Exception::what() const noexcept
{
    if (m_what.isNull())
        m_what = m_message.toLocal8Bit();
    return m_what.constData();
}

QString Exception::typeName() const
{
    return QString::fromLatin1(metaObject()->className());
}

bool Exception::inherits(const QMetaObject& type) const
{
    for (const QMetaObject* meta = metaObject(); meta; meta = meta->superClass()) {
        if (meta == &type)
            return true;
    }
    return false;
}

QString Exception::toString(bool includeStackTrace, bool includeNested) const
{
    QString text = QStringLiteral("%1: %2").arg(typeName(), m_message);
    const QString origin = details();
    if (!origin.isEmpty())
        text += QLatin1Char('\n') + origin;
    if (includeStackTrace)
        text += QStringLiteral("\nStacktrace:\n\t") + stackTrace().join(QStringLiteral("\n\t"));
    if (includeNested && m_nestedException)
        text += QLatin1Char('\n')
                + QStringLiteral("caused by exception: %1")
                      .arg(m_nestedException->toString(includeStackTrace, includeNested));
    return text;
}

QString Exception::details() const
{
    QString text = QStringLiteral("in %1").arg(m_function);
    if (!m_objectName.isEmpty())
        text += QStringLiteral(" (object '%1')").arg(m_objectName);
    text += QStringLiteral(" [%1:%2]").arg(m_file).arg(m_line);
    if (!m_senderClass.isEmpty()) {
        text += QLatin1Char('\n') + QStringLiteral("triggered by signal %1::%2").arg(m_senderClass, m_senderSignal);
        if (!m_senderObjectName.isEmpty())
            text += QStringLiteral(" from QObject '%1'").arg(m_senderObjectName);
    }
    return text;
}

QVariantMap Exception::toVariantMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("type"), typeName());
    map.insert(QStringLiteral("message"), m_message);
    map.insert(functionKey, m_function);
    map.insert(fileKey, m_file);
    map.insert(lineKey, m_line);
    // A map for another process loses the stack trace: its symbols are not looked up for it.
    map.insert(stackTraceKey, peerMapsBeingMade > 0 ? QStringList() : stackTrace());
    map.insert(QStringLiteral("objectName"), m_objectName);
    map.insert(QStringLiteral("objectClass"), m_objectClass);
    map.insert(QStringLiteral("senderObjectName"), m_senderObjectName);
    map.insert(QStringLiteral("senderClass"), m_senderClass);
    map.insert(QStringLiteral("senderSignal"), m_senderSignal);
    map.insert(QStringLiteral("nestedException"),
               m_nestedException ? QVariant(m_nestedException->toVariantMap()) : QVariant(QString()));
    return map;
}

QVariantMap Exception::toPeerVariantMap() const
{
    QVariantMap map;
    {
        const PeerMapBeingMade making;
        map = toVariantMap();
    }
    map.remove(functionKey);
    map.remove(lineKey);
    map.remove(stackTraceKey);
    const auto file = map.constFind(fileKey);
    if (file != map.constEnd() && file->toString() == m_file)
        map.remove(fileKey);
    if (m_nestedException)
        map.insert(QStringLiteral("nestedException"), m_nestedException->toPeerVariantMap());
    return map;
}

void Exception::setNestedException(const Exception& cause)
{
    Exception* copy = cause.clone();
    delete m_nestedException;
    m_nestedException = copy;
}

Exception* Exception::fromVariant(const QVariant& value)
{
    if (!value.isValid())
        return nullptr;
    const auto cloner = ExceptionTypes::clonerFor(value.userType());
    return cloner ? cloner(value.constData()) : nullptr;
}

namespace ExceptionTypes {

namespace {
QMutex registryMutex;
QHash<int, Cloner>& registry()
{
    static QHash<int, Cloner> types;
    return types;
}
}

void registerType(int metaTypeId, Cloner cloner)
{
    QMutexLocker lock(&registryMutex);
    registry().insert(metaTypeId, cloner);
}

Cloner clonerFor(int metaTypeId)
{
    QMutexLocker lock(&registryMutex);
    return registry().value(metaTypeId, nullptr);
}

}

#include "moc_Exception.cpp"
