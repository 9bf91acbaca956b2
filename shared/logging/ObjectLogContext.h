#pragma once

#include "shared/logging/Logging.h"

#include <QMutex>
#include <QString>

class QObject;
struct QMetaObject;

namespace Logging {

// The log state a logging class carries: its class logger (named after the object's most derived class), and
// the text that an ObjectNDC pushes on the nested diagnostic context while the object works.
class ObjectLogContext
{
public:
    // Logger named after the owner's meta object class name, looked up when first used (so that the most
    // derived class names it, not the class being constructed).
    explicit ObjectLogContext(const QObject* owner);
    // Logger with a fixed name, for classes that are not QObjects.
    explicit ObjectLogContext(const QString& loggerName);

    Logger logger() const;

    void setNdcText(const QString& text);
    QString ndcText() const;

private:
    friend class ObjectNDC;

    QString m_ndcText;
    bool m_pushed = false;
    const QObject* m_owner = nullptr;
    QString m_fixedName;
    mutable const QMetaObject* m_loggerMeta = nullptr;
    mutable Logger m_logger;
    mutable QMutex m_mutex;
};

}

// In a QObject class body: the class's log context; statements inside its members write through the class
// logger.
#define ZK_LOG_CONTEXT                                                                                             \
public:                                                                                                            \
    ::Logging::Logger zkLogger() const { return m_logContext.logger(); }                                           \
    ::Logging::ObjectLogContext& logContext() const { return m_logContext; }                                      \
                                                                                                                   \
private:                                                                                                           \
    mutable ::Logging::ObjectLogContext m_logContext{this};

// In the body of a class that is not a QObject: the same with a fixed logger name.
#define ZK_NAMED_LOG_CONTEXT(name)                                                                                 \
public:                                                                                                            \
    ::Logging::Logger zkLogger() const { return m_logContext.logger(); }                                           \
    ::Logging::ObjectLogContext& logContext() const { return m_logContext; }                                      \
                                                                                                                   \
private:                                                                                                           \
    mutable ::Logging::ObjectLogContext m_logContext{QStringLiteral(name)};
