#pragma once

// A launcher-service client for the tests of one game instance: it records the starts it is asked for and
// answers with a process id a test sets, and it can deliver the service's notices about the new tree while the
// start call is still waiting for its answer, as the real service's connection may. The real service runs in
// the running-game module's own test.

#include "client/modules/clientService/IClientServiceModule.h"
#include "client/modules/clientService/ProcessNotificationService.h"
#include "shared/exceptions/InternalError.h"

#include <QList>

#include <functional>

class TestClientServiceModule : public IClientServiceModule
{
    Q_OBJECT
public:
    using IClientServiceModule::IClientServiceModule;

    void startClientService() override { }
    ProcessNotificationService* getProcessNotificationService() override { return &notices; }
    void writeRegistryKey(const QString&, const QVariant&) override { }
    void deleteRegistryValue(const QString&) override { }
    void copyRegistryKey(const QString&, const QString&) override { }
    void deleteRegistryKey(const QString&) override { }
    bool doesRegistryKeyExist(const QString&) override { return false; }
    void createDirectory(const QDir&) override { }
    int startProcess(const ProcessLaunchInfo& launchInfo) override { return start(launchInfo, false); }
    int startElevatedProcess(const ProcessLaunchInfo& launchInfo) override { return start(launchInfo, true); }
    QStringList getCurrentProcessChain(qlonglong) override { return chain; }
    void removeTrackedProcessesFile() override { }
    void notifyClientAboutProcessChainTermination() override { }
    void grantFullAccessPermissions(const QString&) override { }
    bool isServiceRunning() override { return true; }

    struct Start
    {
        ProcessLaunchInfo launchInfo;
        bool elevated;
    };
    QList<Start> starts;
    // 0: the start fails with the service's error.
    int processId = 4242;
    // Runs inside the start call, before it answers.
    std::function<void(ProcessNotificationService&)> duringStart;
    QStringList chain;
    ProcessNotificationService notices;

private:
    int start(const ProcessLaunchInfo& launchInfo, bool elevated)
    {
        starts.append({ launchInfo, elevated });
        if (duringStart)
            duringStart(notices);
        if (processId == 0)
            throw Exceptions::InternalError(QStringLiteral("Error calling method via RPC: refused (1)"), this, ZK_SITE);
        return processId;
    }
};
