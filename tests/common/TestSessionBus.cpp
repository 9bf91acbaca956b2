/*
 * Runs a dbus-daemon and a notification service as child processes and learns from their standard
 * output when each is ready. The bus comes first: start() puts the address that the daemon prints
 * into this process's environment, which the service then inherits. Whatever the service prints
 * gathers in m_output, and notifications() parses that text afresh on each call.
 */
#include "tests/common/TestSessionBus.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>

namespace {
constexpr int busStartTimeoutMs = 20000;
}

TestSessionBus::TestSessionBus() = default;

TestSessionBus::~TestSessionBus()
{
    stopNotificationService();
    if (m_bus) {
        m_bus->kill();
        m_bus->waitForFinished();
    }
}

QString TestSessionBus::start()
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        return QStringLiteral("dbus-daemon is missing (package dbus-daemon)");
    m_bus = std::make_unique<QProcess>();
    m_bus->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_bus->start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"),
            QStringLiteral("--nofork"),
            QStringLiteral("--address=unix:path=") + m_folder.filePath(QStringLiteral("bus")),
            QStringLiteral("--print-address=1") });
    // The wait also ends when the daemon exits, so a failed start is reported at once rather than
    // after 20 seconds; the last canReadLine() tells the two outcomes apart.
    if (!m_bus->waitForStarted(busStartTimeoutMs)
        || !QTest::qWaitFor(
            [this] { return m_bus->canReadLine() || m_bus->state() != QProcess::Running; }, busStartTimeoutMs)
        || !m_bus->canReadLine())
        return QStringLiteral("dbus-daemon did not start");
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->readLine().trimmed());
    return QString();
}

QString TestSessionBus::startNotificationService(const QStringList& capabilities)
{
    // A "ready" left from an earlier service would end the wait below before the new one is up.
    m_output.clear();
    m_notifications = std::make_unique<QProcess>();
    m_notifications->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(m_notifications.get(), &QProcess::readyReadStandardOutput, [this] {
        m_output += m_notifications->readAllStandardOutput();
    });
    const QString program = QDir(qEnvironmentVariable("ZK_TEST_BINARY_DIR"))
                                .filePath(QStringLiteral("tests/bin/common/notificationService"));
    m_notifications->start(program, capabilities);
    if (!m_notifications->waitForStarted(busStartTimeoutMs)
        || !QTest::qWaitFor(
            [this] { return m_output.contains("ready\n") || m_notifications->state() != QProcess::Running; },
            busStartTimeoutMs)
        || !m_output.contains("ready\n"))
        return QStringLiteral("the notification service did not start: ") + program;
    return QString();
}

void TestSessionBus::stopNotificationService()
{
    if (!m_notifications)
        return;
    m_notifications->kill();
    m_notifications->waitForFinished();
    m_notifications.reset();
}

QList<QJsonObject> TestSessionBus::notifications()
{
    // Takes output for which the event loop has not yet run the handler.
    if (m_notifications)
        m_output += m_notifications->readAllStandardOutput();
    QList<QJsonObject> result;
    // The "ready" line and a line that has only half arrived are no JSON objects and are skipped;
    // m_output keeps them, so a later call sees the completed line.
    for (const QByteArray& line : m_output.split('\n')) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            result << document.object();
    }
    return result;
}
