#pragma once

#include "client/modules/ipc/clientService/ClientServiceModule.h"
#include "tests/common/TestSigning.h"

#include <QDir>
#include <QPointer>
#include <QString>

// The real launcher service for a test program: the built zkservice signed and installed in the test's system
// root, and the client's real module that starts it and talks to it. The test program signs itself, so that the
// service serves it as it serves the client.
class LauncherServiceFixture
{
public:
    // Why the service cannot run here (only root installs and controls it); empty when it can.
    static QString unavailableReason();

    // Installs the service and makes the module (with the parent, e.g. the module registry) that starts it and
    // connects; empty when all went well, else what failed.
    QString start(QObject* moduleParent = nullptr);
    // start() for the test function that calls it (initTestCase, as a rule): skips the test where the service
    // cannot run here, with the test's own reason if it gives one, and fails it when the service does not start.
    // False when the caller must return.
    bool startOrSkip(QObject* moduleParent = nullptr, const QString& skipReason = QString());
    // Deletes the module, kills the service and removes its installation.
    void stop();

    ClientServiceModule* module() const { return m_module; }
    // The certificates the service trusts while it runs (TestSigning::makeTrustedPublisher).
    const TestSigning& signing() const { return m_signing; }

private:
    const TestSigning m_signing { QDir::temp().filePath(QStringLiteral("launcher-service-signing")) };
    const QString m_service = QDir::temp().filePath(QStringLiteral("service/zkservice"));
    QPointer<ClientServiceModule> m_module;
    bool m_installed = false;
};
