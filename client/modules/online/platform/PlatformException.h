#pragma once

#include "shared/exceptions/Exception.h"

#include <QMetaType>
#include <QSharedPointer>

namespace Exceptions {

// The platform API answered, but not with what was asked for. Thrown as itself for an error reply that no
// member below describes, and for an authorisation reply without a code.
class Platform : public Exception
{
    ZK_EXCEPTION(Exceptions::Platform, Exception)
public:
    class MissingInfo;
    class MissingBranch;
    class Unauthorized;
    class InvalidBuildId;
    class InvalidManifest;
};

// The platform has no such content (HTTP 404).
class Platform::MissingInfo : public Platform
{
    ZK_EXCEPTION(Exceptions::Platform::MissingInfo, Platform)
};

// The branch asked for does not exist (HTTP 404 whose body lists "BRANCH_NOT_FOUND").
class Platform::MissingBranch : public Platform
{
    ZK_EXCEPTION(Exceptions::Platform::MissingBranch, Platform)
};

// The platform wants the user authenticated (HTTP 401).
class Platform::Unauthorized : public Platform
{
    ZK_EXCEPTION(Exceptions::Platform::Unauthorized, Platform)
};

// A manifest names build 0.
class Platform::InvalidBuildId : public Platform
{
    ZK_EXCEPTION(Exceptions::Platform::InvalidBuildId, Platform)
};

// A manifest that cannot be used.
class Platform::InvalidManifest : public Platform
{
    ZK_EXCEPTION(Exceptions::Platform::InvalidManifest, Platform)
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Platform)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Platform::MissingInfo)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Platform::MissingBranch)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Platform::Unauthorized)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Platform::InvalidBuildId)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Platform::InvalidManifest)

// Network failures of platform requests travel as a shared pointer to the exception, registered under this name
// (the platform request registers it before its first rejection).
Q_DECLARE_METATYPE(QSharedPointer<Exception>)

namespace PlatformExceptions {

// The exception a rejection value carries, in its own type or behind a QSharedPointer<Exception>, as a heap copy
// the caller owns; null for any other value.
Exception* fromRejection(const QVariant& value);

}
