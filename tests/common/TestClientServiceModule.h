#pragma once

// The client's launcher-service module as a test needs it. On its own it answers every call itself: it records the
// starts it is asked for and answers with a process id a test sets, and it can deliver the service's notices about
// the new tree while the start call is still waiting for its answer, as the real service's connection may. In front
// of the real module it forwards every call to it. Either way it records the registry, folder and permission calls
// and refuses a chosen one as the service refuses one: with the module's Exceptions::InternalError. The real service
// refuses none of these calls on its own where the cases need it (the folders of root, a writable uninstall entry).
//
// It adds no signals or slots, so it goes without a meta-object of its own: the registry finds it by its interface.

#include "client/modules/ipc/clientService/IClientServiceModule.h"
#include "client/modules/ipc/clientService/ProcessNotificationService.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class TestClientServiceModule : public IClientServiceModule
{
public:
    explicit TestClientServiceModule(QObject* parent = nullptr)
        : IClientServiceModule(parent)
    {
    }
    TestClientServiceModule(IClientServiceModule* real, QObject* parent)
        : IClientServiceModule(parent)
        , m_real(real)
    {
    }

    // Refuses the call number `call` (from 1) of the method; 0 refuses none.
    void refuse(const QString& method, int call) { m_refused.insert(method, call); }
    // Refuses every call whose "method(argument" starts with the text, e.g. the deletion of a key and of all below
    // it; an empty text refuses none.
    void refuseBelow(const QString& argumentStart) { m_refusedBelow = argumentStart; }

    void startClientService() override;
    ProcessNotificationService* getProcessNotificationService() override
    {
        return m_real ? m_real->getProcessNotificationService() : &notices;
    }
    void writeRegistryKey(const QString& key, const QVariant& content) override;
    void deleteRegistryValue(const QString& key) override;
    void copyRegistryKey(const QString& sourceKey, const QString& destinationKey) override;
    void deleteRegistryKey(const QString& key) override;
    bool doesRegistryKeyExist(const QString& key) override;
    void createDirectory(const QDir& directory) override;
    void removeEmptyDirectory(const QDir& directory) override;
    int startProcess(const ProcessLaunchInfo& launchInfo) override
    {
        return m_real ? m_real->startProcess(launchInfo) : start(launchInfo, false);
    }
    int startElevatedProcess(const ProcessLaunchInfo& launchInfo) override
    {
        return m_real ? m_real->startElevatedProcess(launchInfo) : start(launchInfo, true);
    }
    int startStagedElevatedProcess(const ProcessLaunchInfo& launchInfo, const QString& expectedHash) override
    {
        return m_real ? m_real->startStagedElevatedProcess(launchInfo, expectedHash)
                      : start(launchInfo, true, expectedHash);
    }
    QStringList getCurrentProcessChain(qlonglong rootProcessId) override
    {
        ++chainQuestions;
        return m_real ? m_real->getCurrentProcessChain(rootProcessId) : chain;
    }
    void removeTrackedProcessesFile() override;
    void notifyClientAboutProcessChainTermination() override;
    void grantFullAccessPermissions(const QString& objectPath) override;
    bool isServiceRunning() override { return m_real ? m_real->isServiceRunning() : running; }

    // The registry, folder and permission calls made so far, "method(argument)" each.
    QStringList calls;
    // The paths it was asked to grant full access to, and what a grant does besides.
    QStringList granted;
    std::function<void()> grant;

    // On its own: whether the service counts as running (a call is answered either way).
    bool running = true;
    // On its own: the starts asked for, and how it answers them.
    struct Start
    {
        ProcessLaunchInfo launchInfo;
        bool elevated;
        // A staged start's expected hash; empty for every other start.
        QString expectedHash;
    };
    QList<Start> starts;
    // 0: the start fails with the service's error.
    int processId = 4242;
    // Runs inside the start call, before it answers.
    std::function<void(ProcessNotificationService&)> duringStart;
    QStringList chain;
    // How often it was asked about a tree.
    int chainQuestions = 0;
    ProcessNotificationService notices;

private:
    // Records the call and throws when it is the refused one.
    void pass(const QString& method, const QString& argument);
    int start(const ProcessLaunchInfo& launchInfo, bool elevated, const QString& expectedHash = QString());

    IClientServiceModule* m_real = nullptr;
    QHash<QString, int> m_refused;
    QHash<QString, int> m_counts;
    QString m_refusedBelow;
};
