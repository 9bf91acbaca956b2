#pragma once

#include "shared/module/Module.h"
#include "shared/utils/ProcessLaunchInfo.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <QVariant>

class ProcessNotificationService;

// The client's one road to the launcher service, for the work that needs its rights: registry keys and values,
// folders and their permissions, programs started as the user or elevated, and the trees of the programs it
// started. Every call blocks until the service has answered and must be made on the thread that created the
// module. A call made while the service is stopped starts and connects it again first; when that fails it
// throws Exceptions::ServiceNotStarted or Exceptions::CouldNotConnectToService after serviceUnavailable or
// serviceUntrustable. A call the service answers with an error throws Exceptions::InternalError, except where
// a function says otherwise.
//
// Registry keys are full paths: the root ("HKEY_CLASSES_ROOT", "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER"),
// the sub-key path and, for value operations, the value name, separated by backslashes.
class IClientServiceModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    // Returns when the service runs and is trusted; otherwise emits serviceUnavailable and throws
    // Exceptions::ServiceNotStarted with the same text.
    virtual void startClientService() = 0;
    // Valid from construction on; listeners connect to its signals.
    virtual ProcessNotificationService* getProcessNotificationService() = 0;

    // The service stores the content as text (a list as its lines), except bytes, which stay bytes.
    virtual void writeRegistryKey(const QString& key, const QVariant& content) = 0;
    virtual void deleteRegistryValue(const QString& key) = 0;
    virtual void copyRegistryKey(const QString& sourceKey, const QString& destinationKey) = 0;
    virtual void deleteRegistryKey(const QString& key) = 0;
    // False also when the service could not answer (logged).
    virtual bool doesRegistryKeyExist(const QString& key) = 0;
    virtual void createDirectory(const QDir& directory) = 0;
    // Removes the user's empty folder below the machine's game folder, where the user may not (its parent is
    // root's). Throws Exceptions::InternalError when the service refuses or fails.
    virtual void removeEmptyDirectory(const QDir& directory) = 0;
    // The started program's process id, the root of its tree in the process notifications.
    virtual int startProcess(const ProcessLaunchInfo& launchInfo) = 0;
    virtual int startElevatedProcess(const ProcessLaunchInfo& launchInfo) = 0;
    // A program of the user's own (a download) with administrator rights: the service copies it where root alone
    // can change it, checks the copy's hash (SHA-1, SHA-256 or SHA-512, hexadecimal) and signature, and starts the
    // copy in the copy's folder after an administrator's consent.
    virtual int startStagedElevatedProcess(const ProcessLaunchInfo& launchInfo, const QString& expectedHash) = 0;
    // What the service reports of the tree below the root; empty when it reports nothing.
    virtual QStringList getCurrentProcessChain(qlonglong rootProcessId) = 0;
    // The bookkeeping of the service's tracked processes; failures are only logged.
    virtual void removeTrackedProcessesFile() = 0;
    virtual void notifyClientAboutProcessChainTermination() = 0;
    virtual void grantFullAccessPermissions(const QString& objectPath) = 0;

    // Whether the service runs as far as the service control tells; any thread may ask.
    Q_INVOKABLE virtual bool isServiceRunning() = 0;

signals:
    void serviceStopped();
    void serviceStarted();
    // The service cannot be used: the client cannot go on.
    void serviceUnavailable(const QString& error);
    void serviceUntrustable(const QString& error);
};
