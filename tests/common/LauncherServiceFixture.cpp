/*
 * Places the built service in the test's system root, signs it and the test program as the same
 * publisher, installs it by running it with -install and then creates the client module. start()
 * returns the first failure as text, which startOrSkip() turns into a failed test. stop() goes the
 * other way: first the module, then the process, then the installation.
 */
#include "tests/common/LauncherServiceFixture.h"

#include "shared/constants/Constants.h"
#include "shared/platform/ServiceManager.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TestSystemRoot.h"

#include <QCoreApplication>
#include <QTest>

#include <unistd.h>

using namespace std::chrono_literals;

QString LauncherServiceFixture::unavailableReason()
{
    return ::geteuid() == 0 ? QString()
                            : QStringLiteral("The launcher service is installed and controlled by root only");
}

QString LauncherServiceFixture::start(QObject* moduleParent)
{
    TestSystemRoot::require("The launcher service fixture");
    if (!unavailableReason().isEmpty())
        return unavailableReason();
    if (!QDir().mkpath(m_signing.directory()) || !m_signing.makeTrustedPublisher())
        return QStringLiteral("Could not make the test's signing certificates");
    // The service has to be in place before it can be signed; the || chain keeps that order and
    // stops at the first failure.
    if (!TestServiceProgram::place(TestServiceProgram::builtProgram(), m_service)
        || !m_signing.signAsPublisher(m_service) || !m_signing.signAsPublisher(QCoreApplication::applicationFilePath()))
        return QStringLiteral("Could not place and sign the service and the test program");
    const TestServiceProgram::Run run = TestServiceProgram::run(m_service, { QStringLiteral("-install") });
    if (run.exitCode != 0)
        return QStringLiteral("The service did not install: ") + QString::fromLocal8Bit(run.errors);
    // Set as soon as the installation exists, so that stop() knows to remove it.
    m_installed = true;
    m_module = new ClientServiceModule(moduleParent);
    m_module->setServiceWaitTiming({ 20ms, 10000ms });
    m_module->initialize();
    return QString();
}

bool LauncherServiceFixture::startOrSkip(QObject* moduleParent, const QString& skipReason)
{
    const QString reason = unavailableReason();
    if (!reason.isEmpty()) {
        // The QSKIP and QVERIFY macros leave their function with a bare return, which does not fit
        // one that returns bool; hence the direct calls.
        QTest::qSkip(qPrintable(skipReason.isEmpty() ? reason : skipReason), __FILE__, __LINE__);
        return false;
    }
    const QString failure = start(moduleParent);
    return QTest::qVerify(failure.isEmpty(), "start()", qPrintable(failure), __FILE__, __LINE__);
}

void LauncherServiceFixture::stop()
{
    // If the parent has deleted the module already, the QPointer is null and this does nothing.
    delete m_module.data();
    if (!m_installed)
        return;
    TestServiceProgram::killRunning();
    QTRY_COMPARE(TestServiceProgram::runningProcessId(), 0);
    ServiceManager::remove(Constants::clientServiceName);
    m_installed = false;
}
