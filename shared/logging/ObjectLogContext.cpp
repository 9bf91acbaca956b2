/*
 * Hands out the logger of one object, by fixed name or by the owner's class, and keeps it for
 * later calls under the mutex that also guards the NDC text.
 */
#include "shared/logging/ObjectLogContext.h"

#include <QMetaObject>
#include <QObject>

namespace Logging {

ObjectLogContext::ObjectLogContext(const QObject* owner)
    : m_owner(owner)
{
    ensureInitialized();
}

ObjectLogContext::ObjectLogContext(const QString& loggerName)
    : m_fixedName(loggerName)
{
    ensureInitialized();
}

Logger ObjectLogContext::logger() const
{
    QMutexLocker lock(&m_mutex);
    if (!m_owner) {
        if (!m_logger)
            m_logger = namedLogger(m_fixedName);
        return m_logger;
    }
    const QMetaObject* meta = m_owner->metaObject();
    // While the owner is being constructed, metaObject() gives the class reached so far; comparing
    // it each time replaces a logger cached too early.
    if (meta != m_loggerMeta) {
        m_logger = namedLogger(QString::fromLatin1(meta->className()));
        m_loggerMeta = meta;
    }
    return m_logger;
}

void ObjectLogContext::setNdcText(const QString& text)
{
    QMutexLocker lock(&m_mutex);
    m_ndcText = text;
}

QString ObjectLogContext::ndcText() const
{
    QMutexLocker lock(&m_mutex);
    return m_ndcText;
}

}
