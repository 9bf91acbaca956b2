/*
 * Sends the registry, folder and permission calls through pass(), which records each and may
 * throw, and only then on to the real module if there is one. A refused call thus has no effect in
 * the real module. The calls about the service itself are forwarded without a record. Without a
 * real module the start methods meet in start(), which records the request, lets the test deliver
 * notices and then answers.
 */
#include "tests/common/TestClientServiceModule.h"

#include "shared/exceptions/InternalError.h"

#include <QDir>

void TestClientServiceModule::startClientService()
{
    if (m_real)
        m_real->startClientService();
}

void TestClientServiceModule::writeRegistryKey(const QString& key, const QVariant& content)
{
    pass(QStringLiteral("writeRegistryKey"), key);
    if (m_real)
        m_real->writeRegistryKey(key, content);
}

void TestClientServiceModule::deleteRegistryValue(const QString& key)
{
    pass(QStringLiteral("deleteRegistryValue"), key);
    if (m_real)
        m_real->deleteRegistryValue(key);
}

void TestClientServiceModule::copyRegistryKey(const QString& sourceKey, const QString& destinationKey)
{
    // Only the source key is recorded, so refuseBelow() cannot match the destination.
    pass(QStringLiteral("copyRegistryKey"), sourceKey);
    if (m_real)
        m_real->copyRegistryKey(sourceKey, destinationKey);
}

void TestClientServiceModule::deleteRegistryKey(const QString& key)
{
    pass(QStringLiteral("deleteRegistryKey"), key);
    if (m_real)
        m_real->deleteRegistryKey(key);
}

bool TestClientServiceModule::doesRegistryKeyExist(const QString& key)
{
    pass(QStringLiteral("doesRegistryKeyExist"), key);
    // Without a real module no key exists.
    return m_real && m_real->doesRegistryKeyExist(key);
}

void TestClientServiceModule::createDirectory(const QDir& directory)
{
    pass(QStringLiteral("createDirectory"), directory.absolutePath());
    if (m_real)
        m_real->createDirectory(directory);
}

void TestClientServiceModule::removeEmptyDirectory(const QDir& directory)
{
    pass(QStringLiteral("removeEmptyDirectory"), directory.absolutePath());
    if (m_real)
        m_real->removeEmptyDirectory(directory);
}

void TestClientServiceModule::removeTrackedProcessesFile()
{
    if (m_real)
        m_real->removeTrackedProcessesFile();
}

void TestClientServiceModule::notifyClientAboutProcessChainTermination()
{
    if (m_real)
        m_real->notifyClientAboutProcessChainTermination();
}

void TestClientServiceModule::grantFullAccessPermissions(const QString& objectPath)
{
    pass(QStringLiteral("grantFullAccessPermissions"), objectPath);
    // Comes after pass(), so a refused grant is neither listed here nor runs the hook.
    granted << objectPath;
    if (grant)
        grant();
    if (m_real)
        m_real->grantFullAccessPermissions(objectPath);
}

void TestClientServiceModule::pass(const QString& method, const QString& argument)
{
    calls << method + QLatin1Char('(') + argument + QLatin1Char(')');
    // Refused calls count too. With refuse("deleteRegistryKey", 2) the first call passes, the
    // second throws and the third passes again. A method without an entry gives 0, which no count
    // equals.
    const int call = ++m_counts[method];
    if (m_refused.value(method) == call || (!m_refusedBelow.isEmpty() && calls.last().startsWith(m_refusedBelow)))
        throw Exceptions::InternalError(
            QStringLiteral("Error calling method via RPC: refused by the test (1)"), this, ZK_SITE);
}

int TestClientServiceModule::start(const ProcessLaunchInfo& launchInfo, bool elevated, const QString& expectedHash)
{
    starts.append({ launchInfo, elevated, expectedHash });
    // The notices arrive before the caller knows the process id, and also when the start then
    // fails.
    if (duringStart)
        duringStart(notices);
    if (processId == 0)
        throw Exceptions::InternalError(QStringLiteral("Error calling method via RPC: refused (1)"), this, ZK_SITE);
    return processId;
}
