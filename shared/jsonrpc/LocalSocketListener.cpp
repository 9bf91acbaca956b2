#include "shared/jsonrpc/LocalSocketListener.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

mode_t accessMode(QLocalServer::SocketOptions options)
{
    mode_t mode = 0;
    if (options & QLocalServer::UserAccessOption)
        mode |= S_IRWXU;
    if (options & QLocalServer::GroupAccessOption)
        mode |= S_IRWXG;
    if (options & QLocalServer::OtherAccessOption)
        mode |= S_IRWXO;
    return mode;
}

QString systemError(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

}

LocalSocketListener::LocalSocketListener(QObject* parent)
    : QObject(parent)
{
}

LocalSocketListener::~LocalSocketListener()
{
    close();
}

bool LocalSocketListener::listen(const QString& path, QLocalServer::SocketOptions options)
{
    if (isListening())
        return fail(QAbstractSocket::OperationError, "Listen on", path, EALREADY);
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address {};
    if (encoded.isEmpty() || encoded.size() >= int(sizeof(address.sun_path)))
        return fail(QAbstractSocket::HostNotFoundError, "Listen on", path, ENAMETOOLONG);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));

    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0)
        return fail(QAbstractSocket::SocketResourceError, "Create a socket for", path, errno);
    const auto abandon = [&](QAbstractSocket::SocketError error, const char* action, bool bound) {
        const int errorNumber = errno;
        if (bound)
            ::unlink(encoded.constData());
        ::close(descriptor);
        return fail(error, action, path, errorNumber);
    };

    // bind makes the file with the socket's own mode less the umask: set before, the file is never open to more
    // than the options allow; set again after, it is open to all they allow whatever the umask took away.
    // Nobody can connect in between, because the socket listens only after that.
    const mode_t mode = accessMode(options);
    if (mode != 0 && ::fchmod(descriptor, mode) != 0)
        return abandon(QAbstractSocket::SocketAccessError, "Restrict", false);
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const QAbstractSocket::SocketError error = errno == EADDRINUSE ? QAbstractSocket::AddressInUseError
            : errno == EACCES                                          ? QAbstractSocket::SocketAccessError
                                                                       : QAbstractSocket::SocketResourceError;
        return abandon(error, "Bind", false);
    }
    if (mode != 0 && ::chmod(encoded.constData(), mode) != 0)
        return abandon(QAbstractSocket::SocketAccessError, "Restrict", true);
    struct stat file;
    if (::lstat(encoded.constData(), &file) != 0)
        return abandon(QAbstractSocket::SocketResourceError, "Read", true);
    // As many connects as the kernel allows wait for their accept: a burst of clients starting together (or
    // many idle connects) must not turn later ones away.
    if (::listen(descriptor, SOMAXCONN) != 0)
        return abandon(QAbstractSocket::SocketResourceError, "Listen on", true);

    m_descriptor = descriptor;
    m_path = path;
    m_fileDevice = quint64(file.st_dev);
    m_fileInode = quint64(file.st_ino);
    m_error = QAbstractSocket::UnknownSocketError;
    m_errorString.clear();
    m_notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LocalSocketListener::acceptPending);
    return true;
}

void LocalSocketListener::close()
{
    if (!isListening())
        return;
    // Possibly called from a receiver of accepted(), that is from within the notifier's own signal.
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;

    // Another process may have taken the name since (after removing a file it judged stale); its socket stays.
    const QByteArray encoded = QFile::encodeName(m_path);
    struct stat file;
    if (::lstat(encoded.constData(), &file) == 0 && S_ISSOCK(file.st_mode) && quint64(file.st_dev) == m_fileDevice
        && quint64(file.st_ino) == m_fileInode)
        ::unlink(encoded.constData());
    ::close(m_descriptor);
    m_descriptor = -1;
}

bool LocalSocketListener::peerHasClosed(qintptr descriptor)
{
    pollfd state { int(descriptor), 0, 0 };
    return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void LocalSocketListener::acceptPending()
{
    for (int i = 0; i < acceptBatch && isListening(); ++i) {
        const int connection = ::accept4(m_descriptor, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection >= 0) {
            if (m_acceptFailing) {
                m_acceptFailing = false;
                LOG_INFO("Accepting connections on %1 again", m_path);
            }
            emit accepted(connection);
            continue;
        }
        const int errorNumber = errno;
        if (errorNumber == EINTR || errorNumber == ECONNABORTED)
            continue;
        if (errorNumber == EAGAIN || errorNumber == EWOULDBLOCK)
            return;
        // Out of descriptors or memory: the connect stays queued, and the notifier would wake this again at
        // once. Pause, and try again once something may have been freed.
        if (!m_acceptFailing) {
            m_acceptFailing = true;
            LOG_WARN("Could not accept a connection on %1: %2; trying again every %3 ms",
                m_path,
                systemError(errorNumber),
                retryInterval);
        }
        m_notifier->setEnabled(false);
        QTimer::singleShot(retryInterval, this, [this] {
            if (m_notifier)
                m_notifier->setEnabled(true);
        });
        return;
    }
}

bool LocalSocketListener::fail(
    QAbstractSocket::SocketError error, const char* action, const QString& path, int errorNumber)
{
    m_error = error;
    m_errorString = QStringLiteral("%1 %2: %3").arg(QLatin1String(action), path, systemError(errorNumber));
    return false;
}

#include "moc_LocalSocketListener.cpp"
