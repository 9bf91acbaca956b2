#pragma once

#include "client/modules/patching/FailureReason.h"
#include "shared/exceptions/Exception.h"

namespace Exceptions {

// A refusal of the patching engine or of the check of an installation folder. It carries the reason that the
// page and telemetry receive, and travels as the rejection value of patching promises.
class Patching : public Exception
{
    ZK_EXCEPTION_BODY(Exceptions::Patching)
public:
    Patching();
    Patching(const QString& message,
        const QObject* thrower,
        const char* function,
        const char* file,
        quint64 line,
        FailureReason::Reason reason);
    // A thrower that is not a QObject: records no object fields.
    template <typename Thrower, std::enable_if_t<!std::is_base_of_v<QObject, Thrower>, int> = 0>
    Patching(const QString& message,
        const Thrower* thrower,
        const char* function,
        const char* file,
        quint64 line,
        FailureReason::Reason reason)
        : Patching(message, static_cast<const QObject*>(nullptr), function, file, line, reason)
    {
        Q_UNUSED(thrower)
    }

    // Unknown unless a reason was given.
    FailureReason::Reason reason() const { return m_reason; }
    void setReason(FailureReason::Reason reason) { m_reason = reason; }

private:
    FailureReason::Reason m_reason = FailureReason::Unknown;
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Patching)
