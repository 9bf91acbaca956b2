/*
 * Writes an nginx configuration into a temporary folder, starts nginx on it and polls the port
 * until it accepts connections. start() either uses the given port once or tries free ones, and
 * startOnPort() does the work of one attempt. useTls() only stores paths, which the configuration
 * and the scheme in url() are built from, so it has to come before start(). A failed attempt
 * leaves its reason in m_error and no running process behind.
 */
#include "tests/common/NginxServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <signal.h>
#include <sys/prctl.h>

namespace {

// Applies separately to the launch of the process and to the wait for its port, so one attempt can
// take about twice this.
constexpr int startTimeoutMs = 10000;
// A port found free can be taken by another process before nginx binds it; then another one is tried.
constexpr int portAttempts = 3;

// Listening on port 0 lets the system pick a free port. The probe closes on return, which frees
// the port for nginx; 0 means that none was found.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// A completed TCP connection is enough; no request is sent, and the socket closes on return.
bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

}

void NginxServer::ParentBoundProcess::setupChildProcess()
{
    // A starter that handles its own stop signals (blocked, read through a descriptor) must not pass that on.
    sigset_t none;
    // This runs in the child before nginx is executed. A signal mask survives exec, so a blocked
    // SIGTERM would reach neither from terminate() nor on the parent's death. That death signal is
    // tied to the thread that started the process, so this thread has to live as long as the
    // server is needed.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

QString NginxServer::program()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (!found.isEmpty())
        return found;
    // An ordinary user's PATH often lacks the sbin folders, where nginx is commonly installed.
    return QStandardPaths::findExecutable(
        QStringLiteral("nginx"), { QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin") });
}

NginxServer::NginxServer(const QString& root)
    : m_root(QDir(root).absolutePath())
{
}

NginxServer::~NginxServer()
{
    // nginx gets five seconds to end on SIGTERM before it is killed. The last wait lets the
    // process end before m_folder is removed along with the object.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void NginxServer::useTls(const QString& certificatePath, const QString& keyPath)
{
    // Made absolute because nginx resolves relative paths against its own folders, not the test's
    // working directory.
    m_certificatePath = QFileInfo(certificatePath).absoluteFilePath();
    m_keyPath = QFileInfo(keyPath).absoluteFilePath();
}

bool NginxServer::start(quint16 port)
{
    if (program().isEmpty()) {
        m_error = QStringLiteral("nginx is not installed");
        return false;
    }
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_folder.errorString());
        return false;
    }
    if (port != 0) {
        if (!startOnPort(port))
            return false;
        m_port = port;
        return true;
    }
    // Each round picks a port anew and rewrites the configuration for it.
    for (int attempt = 0; attempt < portAttempts; ++attempt) {
        const quint16 free = freePort();
        if (free != 0 && startOnPort(free)) {
            m_port = free;
            return true;
        }
    }
    return false;
}

bool NginxServer::startOnPort(quint16 port)
{
    const QString folder = m_folder.path();
    // Fills %5: nothing for plain HTTP, the two certificate lines for HTTPS, when %3 also adds "
    // ssl" to the listen line. The last three values go in with a single arg() call, so a "%5"
    // inside the root's path is not replaced.
    const QString tls = m_certificatePath.isEmpty() ? QString()
                                                    : QStringLiteral("        ssl_certificate %1;\n"
                                                                     "        ssl_certificate_key %2;\n")
                                                          .arg(m_certificatePath, m_keyPath);
    // One process, no daemon, no user switch: it stays this test's child with this test's rights.
    const QString configuration = QStringLiteral("daemon off;\n"
                                                 "master_process off;\n"
                                                 "worker_processes 1;\n"
                                                 "pid %1/nginx.pid;\n"
                                                 "error_log %1/error.log warn;\n"
                                                 "events { worker_connections 1024; }\n"
                                                 "http {\n"
                                                 "    access_log off;\n"
                                                 "    client_body_temp_path %1/client_body;\n"
                                                 "    proxy_temp_path %1/proxy;\n"
                                                 "    fastcgi_temp_path %1/fastcgi;\n"
                                                 "    uwsgi_temp_path %1/uwsgi;\n"
                                                 "    scgi_temp_path %1/scgi;\n"
                                                 "    default_type application/octet-stream;\n"
                                                 "    sendfile on;\n"
                                                 "    keepalive_requests 1000000;\n"
                                                 "    server {\n"
                                                 "        listen 127.0.0.1:%2%3;\n"
                                                 "        root %4;\n"
                                                 "%5"
                                                 "    }\n"
                                                 "}\n")
                                      .arg(folder)
                                      .arg(port)
                                      .arg(tls.isEmpty() ? QString() : QStringLiteral(" ssl"), m_root, tls);
    QFile file(QDir(folder).filePath(QStringLiteral("nginx.conf")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(configuration.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    // Closing flushes the buffered text, which nginx must find on disk when it starts.
    file.close();
    // Standard error joins standard output, so the readAll() in the failure message returns both.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // -e: the log of the start, before the configuration names its own.
    m_process.start(program(),
        { QStringLiteral("-p"),
            folder,
            QStringLiteral("-c"),
            file.fileName(),
            QStringLiteral("-e"),
            QDir(folder).filePath(QStringLiteral("startup.log")) });
    if (!m_process.waitForStarted(startTimeoutMs)) {
        m_error = QStringLiteral("nginx does not start: %1").arg(m_process.errorString());
        return false;
    }
    // A started process does not listen yet. Its early end, for example when the port is taken,
    // also stops the polling, so a failure does not cost the full timeout.
    const bool up
        = QTest::qWaitFor([&] { return m_process.state() != QProcess::Running || accepts(port); }, startTimeoutMs);
    // An accepted connection does not count once nginx has ended, since another process may be the
    // one that holds the port.
    if (up && m_process.state() == QProcess::Running)
        return true;
    QFile log(QDir(folder).filePath(QStringLiteral("error.log")));
    log.open(QIODevice::ReadOnly);
    m_error = QStringLiteral("nginx did not take connections on port %1: %2 %3")
                  .arg(port)
                  .arg(QString::fromLocal8Bit(m_process.readAll()), QString::fromLocal8Bit(log.readAll()));
    // QProcess refuses to start while it is still running, so the process is ended here to let the
    // next attempt reuse it.
    m_process.kill();
    m_process.waitForFinished(5000);
    return false;
}

QUrl NginxServer::url(const QString& path) const
{
    const QString scheme = m_certificatePath.isEmpty() ? QStringLiteral("http") : QStringLiteral("https");
    // No slash is put between port and path, so the path has to bring its own: "/a.bin", not
    // "a.bin".
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(m_port).arg(path));
}
