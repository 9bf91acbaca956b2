#include "service/localServiceServer/LocalServiceServer.h"

#include "service/localServiceServer/BaseService.h"
#include "service/localServiceServer/permissionService/PermissionService.h"
#include "service/localServiceServer/processService/ProcessService.h"
#include "service/localServiceServer/registryService/RegistryService.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/jsonrpc/SecureJsonRpcLocalServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace ZKService {

namespace {

// Leaves mode 0666 of a socket.
constexpr mode_t socketUmask = 0111;

// Only such a folder keeps others from replacing the socket, or from listening there in the service's place.
bool isServiceFolder(const QString& folder)
{
    const QFileInfo info(folder);
    return info.isDir() && !info.isSymLink() && info.ownerId() == 0
        && !(info.permissions() & (QFile::WriteGroup | QFile::WriteOther));
}

}

LocalServiceServer::LocalServiceServer() = default;

LocalServiceServer::~LocalServiceServer() = default;

void LocalServiceServer::addServices(SecureJsonRpcLocalServer& server)
{
    addService(server, new PermissionService);
    addService(server, new ProcessService(&server));
    addService(server, new RegistryService);
}

void LocalServiceServer::addService(SecureJsonRpcLocalServer& server, BaseService* service)
{
    service->setParent(&server);
    server.addService(service);
}

bool LocalServiceServer::start()
{
    m_server = std::make_unique<SecureJsonRpcLocalServer>();
    // World access, as the socket's own mode (see below): Qt's WorldAccessOption would give the socket its
    // mode only after it can be reached.
    m_server->setSocketOptions(QLocalServer::NoOptions);
    m_server->setAcceptOtherUsers(true);
    addServices(*m_server);

    const QString path = serverName();
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    if (!isServiceFolder(folder)) {
        LOG_ERROR("Refusing to listen in %1: it is not a folder that only root can change", folder);
        return false;
    }
    // A socket file left by a service that ended without closing it; only the owner of the service's mutex
    // starts the server, so no live service listens on it.
    QLocalServer::removeServer(path);
    // The socket takes its mode from the umask when it is made: everybody may connect, nobody but root may
    // replace it, since its folder is root's alone.
    const mode_t previousMask = ::umask(socketUmask);
    const bool listening = m_server->listen(path);
    ::umask(previousMask);
    if (!listening) {
        LOG_ERROR("Could not listen on %1: %2", path, m_server->errorString());
        return false;
    }
    return true;
}

void LocalServiceServer::close()
{
    if (m_server)
        m_server->close();
}

bool LocalServiceServer::isListening() const
{
    return m_server && m_server->isListening();
}

QString LocalServiceServer::serverName() const
{
    return LocalServerAddress::serviceServer();
}

}
