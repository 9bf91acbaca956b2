#include "client/modules/ipc/jsonRpc/JsonRpcModule.h"

#include "client/modules/ipc/clientLibrary/IClientLibraryModule.h"
#include "client/modules/ipc/commandLine/CommandLineRpcService.h"
#include "client/modules/ipc/commandLine/ICommandLineModule.h"
#include "shared/constants/Constants.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/jsonrpc/SecureJsonRpcLocalServer.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/PeerIdentity.h"
#include "shared/platform/SystemMutex.h"

#include <QCoreApplication>
#include <QFileInfo>

JsonRpcModule::JsonRpcModule(QObject* parent)
    : IJsonRpcModule(parent)
{
    LOG_TRACE("Creating JSON RPC server");
    m_server = new SecureJsonRpcLocalServer(this);
}

void JsonRpcModule::initialize()
{
    // Only this user's processes can reach the socket: it lies in the user's private runtime folder (checked
    // below), and the server refuses other users' processes as well. No access option is set on purpose: with
    // one, QLocalServer binds elsewhere and renames the socket over the name, taking it even from a client
    // that still serves it.
    m_server->setSocketOptions(QLocalServer::NoOptions);

    ModuleRegistry* registry = ModuleRegistry::instance().data();
    m_server->addService(registry->getModule<IClientLibraryModule>()->getRpcService());
    m_server->addService(registry->getModule<ICommandLineModule>()->getRpcService());

    const QString address = LocalServerAddress::clientServer();
    const QFileInfo folder(QFileInfo(address).absolutePath());
    if (!folder.isDir() || folder.ownerId() != PeerIdentity::currentUserId()
        || (folder.permissions()
            & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                | QFile::ExeOther))) {
        LOG_ERROR("Could not start JSON RPC server on address \"%1\": %2",
            address,
            QStringLiteral("the runtime folder is missing, not ours or open to other users"));
        return;
    }

    // A socket file left by a crashed client is removed only by the one instance that holds the application
    // mutex; any other process would take the name from a client that still runs.
    if (SystemMutex::ownerProcessId(Constants::appMutexNamePattern) == QCoreApplication::applicationPid())
        QLocalServer::removeServer(address);

    if (m_server->listen(address)) {
        LOG_INFO("JSON RPC server listening on address \"%1\" (native address: \"%2\")",
            m_server->serverName(),
            m_server->fullServerName());
        return;
    }
    QString reason = m_server->errorString();
    if (reason.isEmpty())
        reason = QStringLiteral("error code %1").arg(int(m_server->serverError()));
    LOG_ERROR("Could not start JSON RPC server on address \"%1\": %2", address, reason);
}

void JsonRpcModule::addDirectoryToWhitelist(QDir directory)
{
    m_server->addDirectoryToWhitelist(directory.absolutePath());
}

void JsonRpcModule::removeDirectoryFromWhitelist(QDir directory)
{
    m_server->removeDirectoryFromWhitelist(directory.absolutePath());
}

#include "moc_JsonRpcModule.cpp"
