#include "client/modules/patching/PatchingException.h"

ZK_DEFINE_EXCEPTION(Exceptions::Patching, Exception, Patching)

namespace Exceptions {

Patching::Patching() = default;

Patching::Patching(const QString& message,
    const QObject* thrower,
    const char* function,
    const char* file,
    quint64 line,
    FailureReason::Reason reason)
    : Exception(message, thrower, function, file, line)
    , m_reason(reason)
{
}

}
