/*
 * Stands in front of a real client service module and can make chosen calls fail. Registry,
 * directory and permission calls go through pass() first, which records them and may throw, so a
 * refused call never reaches the real module. Process, notification and service state calls are
 * forwarded directly and are neither recorded nor refused.
 */
#include "tests/client/modules/gameInstallation/RefusingClientService.h"

#include "shared/exceptions/InternalError.h"

RefusingClientService::RefusingClientService(IClientServiceModule* real, QObject* parent)
    : IClientServiceModule(parent)
    , m_real(real)
{
}

void RefusingClientService::pass(const QString& method, const QString& argument)
{
    // Recorded before the decision, so refused calls appear in the list and count as well.
    calls << method + QLatin1Char('(') + argument + QLatin1Char(')');
    const int call = ++m_counts[method];
    // Refuses by number or by prefix. With 2 stored for deleteRegistryKey, the first call passes,
    // the second throws and the third passes again; a method without an entry yields 0, which the
    // count, starting at 1, never equals. The prefix is matched against the whole record, so it
    // has to begin with the method name, and it refuses every matching call. The isEmpty() check
    // is needed because every string starts with an empty one.
    if (m_refused.value(method) == call || (!m_refusedBelow.isEmpty() && calls.last().startsWith(m_refusedBelow))) {
        throw Exceptions::InternalError(
            QStringLiteral("Error calling method via RPC: refused by the test (1)"), this, ZK_SITE);
    }
}

void RefusingClientService::startClientService()
{
    m_real->startClientService();
}

ProcessNotificationService* RefusingClientService::getProcessNotificationService()
{
    return m_real->getProcessNotificationService();
}

void RefusingClientService::writeRegistryKey(const QString& key, const QVariant& content)
{
    pass(QStringLiteral("writeRegistryKey"), key);
    m_real->writeRegistryKey(key, content);
}

void RefusingClientService::deleteRegistryValue(const QString& key)
{
    pass(QStringLiteral("deleteRegistryValue"), key);
    m_real->deleteRegistryValue(key);
}

void RefusingClientService::copyRegistryKey(const QString& sourceKey, const QString& destinationKey)
{
    // Only the source key is recorded, so a refusal cannot be tied to the destination.
    pass(QStringLiteral("copyRegistryKey"), sourceKey);
    m_real->copyRegistryKey(sourceKey, destinationKey);
}

void RefusingClientService::deleteRegistryKey(const QString& key)
{
    pass(QStringLiteral("deleteRegistryKey"), key);
    m_real->deleteRegistryKey(key);
}

bool RefusingClientService::doesRegistryKeyExist(const QString& key)
{
    pass(QStringLiteral("doesRegistryKeyExist"), key);
    return m_real->doesRegistryKeyExist(key);
}

void RefusingClientService::createDirectory(const QDir& directory)
{
    pass(QStringLiteral("createDirectory"), directory.absolutePath());
    m_real->createDirectory(directory);
}

int RefusingClientService::startProcess(const ProcessLaunchInfo& launchInfo)
{
    return m_real->startProcess(launchInfo);
}

int RefusingClientService::startElevatedProcess(const ProcessLaunchInfo& launchInfo)
{
    return m_real->startElevatedProcess(launchInfo);
}

QStringList RefusingClientService::getCurrentProcessChain(qlonglong rootProcessId)
{
    return m_real->getCurrentProcessChain(rootProcessId);
}

void RefusingClientService::removeTrackedProcessesFile()
{
    m_real->removeTrackedProcessesFile();
}

void RefusingClientService::notifyClientAboutProcessChainTermination()
{
    m_real->notifyClientAboutProcessChainTermination();
}

void RefusingClientService::grantFullAccessPermissions(const QString& objectPath)
{
    pass(QStringLiteral("grantFullAccessPermissions"), objectPath);
    m_real->grantFullAccessPermissions(objectPath);
}

bool RefusingClientService::isServiceRunning()
{
    return m_real->isServiceRunning();
}
