#pragma once

#include "client/modules/clientService/IClientServiceModule.h"

#include <QDir>
#include <QHash>
#include <QString>

// The client's module as the validator and the uninstall entries meet it, forwarding every call to the real
// module, except that it refuses a chosen call of a method as the service refuses one: with the module's
// Exceptions::InternalError. The real service refuses none of these calls on its own where the cases need it
// (the folders of root, a writable uninstall entry).
class RefusingClientService : public IClientServiceModule
{
    Q_OBJECT
public:
    RefusingClientService(IClientServiceModule* real, QObject* parent);

    // Refuses the call number `call` (from 1) of the method; 0 refuses none.
    void refuse(const QString& method, int call) { m_refused.insert(method, call); }
    // Refuses every call whose "method(argument" starts with the text, e.g. the deletion of a key and of all below
    // it; an empty text refuses none.
    void refuseBelow(const QString& argumentStart) { m_refusedBelow = argumentStart; }
    // The calls made so far, "method(argument)" each.
    QStringList calls;

    void startClientService() override;
    ProcessNotificationService* getProcessNotificationService() override;
    void writeRegistryKey(const QString& key, const QVariant& content) override;
    void deleteRegistryValue(const QString& key) override;
    void copyRegistryKey(const QString& sourceKey, const QString& destinationKey) override;
    void deleteRegistryKey(const QString& key) override;
    bool doesRegistryKeyExist(const QString& key) override;
    void createDirectory(const QDir& directory) override;
    int startProcess(const ProcessLaunchInfo& launchInfo) override;
    int startElevatedProcess(const ProcessLaunchInfo& launchInfo) override;
    QStringList getCurrentProcessChain(qlonglong rootProcessId) override;
    void removeTrackedProcessesFile() override;
    void notifyClientAboutProcessChainTermination() override;
    void grantFullAccessPermissions(const QString& objectPath) override;
    bool isServiceRunning() override;

private:
    // Records the call and throws when it is the refused one.
    void pass(const QString& method, const QString& argument);

    IClientServiceModule* m_real;
    QHash<QString, int> m_refused;
    QHash<QString, int> m_counts;
    QString m_refusedBelow;
};
