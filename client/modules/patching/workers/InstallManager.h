#pragma once

#include "client/modules/online/platform/InstallersData.h"
#include "client/modules/patching/workers/IInstallManager.h"
#include "shared/logging/ObjectLogContext.h"
#include "shared/promise/Promise.h"

#include <QMap>
#include <QPointer>

namespace Modules::Patching {

class InstallationScriptExecutor;

// Chooses from the platform's list the installers a game's configuration names (in the list's order, each once)
// and has one installation script executor per game install them. A request for a game whose installation runs
// starts nothing new: the running one answers it. The event emitter (the patching telemetry, or null) is told of
// each executor's start and end through its slots installationStarted, installationCompleted and
// installationFailed.
class InstallManager : public IInstallManager
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit InstallManager(QObject* eventEmitter, QObject* parent = nullptr);

    void install(IGame* game, bool afterFullRepair) override;
    bool isInstalling() override;

private:
    QtPromise::Promise::Ptr onRedistributablesListFetched(IGame* game, const QVariant& value);
    void onInstallationChainFailed(IGame* game, const QVariant& error);
    void setUpExecutor(IGame* game, const QList<Platform::InstallerData>& installers);
    void onExecutorCompleted(IGame* game);
    void onExecutorFailed(IGame* game);
    void report(const char* slot, InstallationScriptExecutor* executor);

    QMap<IGame*, InstallationScriptExecutor*> m_executors;
    QPointer<QObject> m_eventEmitter;
};

}
