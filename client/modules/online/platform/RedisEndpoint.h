#pragma once

#include "shared/logging/ObjectLogContext.h"
#include "shared/promise/Promise.h"

#include <QObject>

// Reads the current environment's list of redistributable installers.
class RedisEndpoint : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit RedisEndpoint(QObject* parent);

    // Resolves with a Platform::InstallersData; one attempt.
    QtPromise::Promise::Ptr fetchRedistributablesList();
};
