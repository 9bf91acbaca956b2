/*
 * Stores the message as UTF-8 bytes so that what() can return a pointer that lives as long as the
 * exception.
 */
#include "shared/serviceControl/ServiceExceptions.h"

namespace ServiceExceptions {

ServiceException::ServiceException(const QString& message)
    : m_message(message.toUtf8())
{
}

const char* ServiceException::what() const noexcept
{
    return m_message.constData();
}

QString ServiceException::message() const
{
    return QString::fromUtf8(m_message);
}

}
