#pragma once

#include "client/modules/ipc/clientService/IClientServiceModule.h"
#include "shared/serviceControl/ServiceControl.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QPointer>
#include <QSemaphore>

class JsonRpcLocalClient;
class ProcessNotificationService;
class QThread;

namespace ClientService {
class ServiceWatcher;
}

// Makes sure that the launcher service runs and is the trusted, signed service, connects to its JSON-RPC
// server, follows its life through a ServiceWatcher and connects again when it comes back.
class ClientServiceModule : public IClientServiceModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // How often a start and a connection are tried before the module gives up.
    static constexpr int startTries = 3;
    static constexpr int connectTries = 3;

    explicit ClientServiceModule(QObject* parent = nullptr);
    ~ClientServiceModule() override;

    // How long the service control waits for the service to change its state, and the module for a started
    // service to show that it runs (tests shorten the steps and, for a busy machine, lengthen the limit).
    void setServiceWaitTiming(const ServiceControl::WaitTiming& timing) { m_waitTiming = timing; }

    // Starts and verifies the service, waits until its mutex shows that it runs, connects and sets up the
    // reconnection. Throws Exceptions::ServiceNotStarted or Exceptions::CouldNotConnectToService.
    void initialize() override;

    void startClientService() override;
    ProcessNotificationService* getProcessNotificationService() override;

    void writeRegistryKey(const QString& key, const QVariant& content) override;
    void deleteRegistryValue(const QString& key) override;
    void copyRegistryKey(const QString& sourceKey, const QString& destinationKey) override;
    void deleteRegistryKey(const QString& key) override;
    bool doesRegistryKeyExist(const QString& key) override;
    void createDirectory(const QDir& directory) override;
    void removeEmptyDirectory(const QDir& directory) override;
    int startProcess(const ProcessLaunchInfo& launchInfo) override;
    int startElevatedProcess(const ProcessLaunchInfo& launchInfo) override;
    int startStagedElevatedProcess(const ProcessLaunchInfo& launchInfo, const QString& expectedHash) override;
    QStringList getCurrentProcessChain(qlonglong rootProcessId) override;
    void removeTrackedProcessesFile() override;
    void notifyClientAboutProcessChainTermination() override;
    void grantFullAccessPermissions(const QString& objectPath) override;

    Q_INVOKABLE bool isServiceRunning() override;

signals:
    // After every successful connection.
    void connected();

private slots:
    void connectToRpcServer();
    void disconnectFromRpcServer();
    // Runs on the watcher's thread while initialize() waits for the service.
    void notifyServiceIsReadyToBeConnectedTo();

private:
    void checkThread() const;
    bool isConnected() const;
    void ensureConnected();
    // The watcher's serviceStarted after initialize(): a failure has been signalled already and must not
    // escape into the event loop.
    void reconnect();
    // Sends the request, waits for the answer and returns its result; throws Exceptions::InternalError for an
    // answer that is no valid JSON-RPC message or an error.
    QJsonValue invoke(const QString& method, const QJsonArray& params = QJsonArray());
    int invokeStart(const QString& method, const ProcessLaunchInfo& launchInfo, const QJsonArray& more = {});

    QThread* const m_creatingThread;
    ProcessNotificationService* const m_processNotificationService;
    JsonRpcLocalClient* m_client = nullptr;
    // Released once the watcher has seen the service's mutex held; never taken back afterwards.
    QSemaphore m_serviceStarted;
    QPointer<ClientService::ServiceWatcher> m_watcher;
    ServiceControl::WaitTiming m_waitTiming;
};
