#pragma once

#include "client/modules/platform/PlatformException.h"
#include "shared/logging/Logging.h"
#include "shared/promise/NetworkDeferred.h"
#include "shared/promise/Promise.h"
#include "tests/common/LogCapture.h"

#include <QSharedPointer>
#include <QStringList>
#include <QVariant>

#include <log4cxx/logger.h>

#include <memory>

// What the platform tests read of a promise chain and of the log while it runs.
namespace PromiseOutcome {

// Every record from TRACE up, for as long as the object lives.
class Capture
{
public:
    Capture()
    {
        Logging::ensureInitialized();
        log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getTrace());
        log4cxx::Logger::getRootLogger()->addAppender(m_appender);
    }
    ~Capture() { log4cxx::Logger::getRootLogger()->removeAppender(m_appender); }
    QStringList lines() const { return m_appender->linesWithLevel(); }

private:
    std::shared_ptr<LogCapture> m_appender = std::make_shared<LogCapture>();
};

struct Outcome
{
    QtPromise::Promise::Ptr chain;
    bool settled = false;
    bool resolved = false;
    QVariant value;
};

inline std::shared_ptr<Outcome> watch(const QtPromise::Promise::Ptr& promise)
{
    auto outcome = std::make_shared<Outcome>();
    outcome->chain = promise->then(
        [outcome](const QVariant& value) {
            outcome->settled = outcome->resolved = true;
            outcome->value = value;
        },
        [outcome](const QVariant& reason) {
            outcome->settled = true;
            outcome->value = reason;
        });
    return outcome;
}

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

}
