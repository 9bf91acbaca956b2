/*
 * Defines the platform exceptions and turns a rejection value back into an exception the caller
 * owns.
 */
#include "client/modules/online/platform/PlatformException.h"

ZK_DEFINE_EXCEPTION(Exceptions::Platform, Exception, Platform)
ZK_DEFINE_EXCEPTION(Exceptions::Platform::MissingInfo, Exceptions::Platform, PlatformMissingInfo)
ZK_DEFINE_EXCEPTION(Exceptions::Platform::MissingBranch, Exceptions::Platform, PlatformMissingBranch)
ZK_DEFINE_EXCEPTION(Exceptions::Platform::Unauthorized, Exceptions::Platform, PlatformUnauthorized)
ZK_DEFINE_EXCEPTION(Exceptions::Platform::InvalidBuildId, Exceptions::Platform, PlatformInvalidBuildId)
ZK_DEFINE_EXCEPTION(Exceptions::Platform::InvalidManifest, Exceptions::Platform, PlatformInvalidManifest)

namespace {

// Registered during static initialisation; the id is kept for the comparison in fromRejection.
const int sharedExceptionType = qRegisterMetaType<QSharedPointer<Exception>>("QSharedPointer<Exception>");

}

namespace PlatformExceptions {

Exception* fromRejection(const QVariant& value)
{
    // The shared form needs its own branch: a null pointer inside gives null, and a clone leaves
    // the shared exception to its other holders.
    if (value.userType() == sharedExceptionType) {
        const QSharedPointer<Exception> shared = value.value<QSharedPointer<Exception>>();
        return shared ? shared->clone() : nullptr;
    }
    return Exception::fromVariant(value);
}

}
