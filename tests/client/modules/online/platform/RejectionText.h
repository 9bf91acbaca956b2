#pragma once

#include "client/modules/online/platform/PlatformException.h"
#include "shared/promise/NetworkDeferred.h"

#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <memory>

// A rejection as "Type: message" ("shared " before it for a QSharedPointer<Exception>), a network error as
// "NetworkError <code>", any other value by its type name.
inline QString describeRejection(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QtPromise::NetworkDeferred::Error>())
        return QStringLiteral("NetworkError %1").arg(value.value<QtPromise::NetworkDeferred::Error>().code);
    const std::unique_ptr<Exception> exception(PlatformExceptions::fromRejection(value));
    const QString shared
        = value.userType() == qMetaTypeId<QSharedPointer<Exception>>() ? QStringLiteral("shared ") : QString();
    return exception ? shared + exception->typeName() + QStringLiteral(": ") + exception->message()
                     : QString::fromLatin1(value.typeName());
}
