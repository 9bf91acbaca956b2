#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The failures of controlling the launcher service. They carry only their message and stand outside the
// programs' Exception family: whoever asks for the service decides alone what such a failure means.
namespace ServiceExceptions {

class ServiceException : public std::exception
{
public:
    explicit ServiceException(const QString& message);
    const char* what() const noexcept override;
    QString message() const;

private:
    QByteArray m_message;
};

// The service program does not carry a valid signature of a trusted signer.
class UntrustedService : public ServiceException
{
public:
    using ServiceException::ServiceException;
};

// The service could not be started, or did not come up.
class CouldNotStartService : public ServiceException
{
public:
    using ServiceException::ServiceException;
};

}
