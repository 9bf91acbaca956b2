/*
 * Keeps one error at a time, as an owned clone of an Exception or as a map for anything else.
 * guarded() clears both, runs the work and hands what escapes to the matching keep method, which
 * logs it, stores it and emits it as a map.
 */
#include "shared/module/ThrowingObject.h"

#include <QJsonValue>

ThrowingObject::ThrowingObject(QObject* parent)
    : QObject(parent)
{
}

ThrowingObject::~ThrowingObject()
{
    delete m_lastException;
}

QVariant ThrowingObject::getLastException()
{
    if (m_lastException)
        return m_lastException->toVariantMap();
    if (!m_lastExceptionMap.isEmpty())
        return m_lastExceptionMap;
    return QVariant::fromValue(QJsonValue(QJsonValue::Null));
}

void ThrowingObject::clearLastException()
{
    delete m_lastException;
    m_lastException = nullptr;
    m_lastExceptionMap.clear();
}

void ThrowingObject::keepException(const Exception& error)
{
    LOG_ERROR("%1", error.message());
    clearLastException();
    m_lastException = error.clone();
    emit exception(getLastException().toMap());
}

void ThrowingObject::keepStdException(const std::exception& error)
{
    const QString text = QString::fromLocal8Bit(error.what());
    LOG_ERROR("std::exception occurred: %1", text);
    // Without this, the clone of an earlier Exception would remain, and getLastException() would
    // return that instead of the map filled below.
    clearLastException();
    m_lastExceptionMap.insert(QStringLiteral("type"), QStringLiteral("std::exception"));
    m_lastExceptionMap.insert(QStringLiteral("message"), text);
    emit exception(getLastException().toMap());
}

void ThrowingObject::keepUnknownException()
{
    LOG_ERROR("Unexpected exception occurred");
    clearLastException();
    // Entries that hold JSON null still make the map non-empty, so getLastException() reports an
    // error here rather than none.
    m_lastExceptionMap.insert(QStringLiteral("type"), QVariant::fromValue(QJsonValue(QJsonValue::Null)));
    m_lastExceptionMap.insert(QStringLiteral("message"), QVariant::fromValue(QJsonValue(QJsonValue::Null)));
    emit exception(getLastException().toMap());
}

#include "moc_ThrowingObject.cpp"
