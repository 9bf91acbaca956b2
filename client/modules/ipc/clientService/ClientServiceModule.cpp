/*
 * Gets the background service started and checked, connects to its JSON-RPC server and turns each
 * registry, directory and process operation into a blocking request. initialize() has to come
 * first, since it creates the connection object and the watcher whose signals later drive
 * reconnecting and disconnecting. The remote operations meet in invoke(), which restores a lost
 * connection, sends the request and turns an error answer into an exception. Some callers pass
 * that exception on, others log it and carry on. The connection is used on the creating thread
 * only; the watcher's thread merely releases the semaphore that initialize() waits for.
 */
#include "client/modules/ipc/clientService/ClientServiceModule.h"

#include "client/modules/ipc/clientService/CouldNotConnectToService.h"
#include "client/modules/ipc/clientService/ElevationRefused.h"
#include "client/modules/ipc/clientService/ProcessNotificationService.h"
#include "client/modules/ipc/clientService/ServiceNotStarted.h"
#include "client/modules/ipc/clientService/ServiceWatcher.h"
#include "shared/constants/Constants.h"
#include "shared/exceptions/InternalError.h"
#include "shared/jsonrpc/JsonRpcLocalClient.h"
#include "shared/jsonrpc/JsonRpcMessage.h"
#include "shared/jsonrpc/JsonRpcServiceSocket.h"
#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/platform/PeerIdentity.h"
#include "shared/serviceControl/ServiceExceptions.h"

#include <QJsonObject>
#include <QThread>

namespace {

constexpr int startRetryPauseMs = 20;
// If each attempt uses up its timeout, connecting blocks the calling thread for about 3 x (3000 +
// 100) = 9300 ms before it gives up.
constexpr int connectTimeoutMs = 3000;
constexpr int connectRetryPauseMs = 100;
constexpr int disconnectTimeoutMs = 500;

const QString registryService = QStringLiteral("RegistryService.");
const QString permissionService = QStringLiteral("PermissionService.");
const QString processService = QStringLiteral("ProcessService.");

const QString untrustedRunningServiceMessage
    = QStringLiteral("Service has been stopped as the executable registered to it is not authenticode signed");
const QString untrustedStartMessage
    = QStringLiteral("Service could not be started as the executable registered to it is not authenticode signed");
const QString notStartedMessage = QStringLiteral("Service could not be started");
// The class of the service's exception for a start with administrator rights that it did not make.
const QString elevationRefusalType = QStringLiteral("Exceptions::Windows::Elevation");
const QString startTimeoutMessage = QStringLiteral("Service did not start in a timely manner");
const QString notConnectedMessage
    = QStringLiteral("Service seems to be running, but we are not allowed to connect to it");

// Registry values may be secrets of the caller (tokens, ids): the log gets their kind, never their content.
QString describeContent(const QVariant& content)
{
    return QStringLiteral("a value of type %1").arg(QString::fromLatin1(content.typeName()));
}

// JSON has no bytes, and as a text they would not all come through: the service takes them in base64.
QJsonValue serviceContent(const QVariant& content)
{
    if (content.userType() == QMetaType::QByteArray) {
        // The object around the text tells bytes from an ordinary string: the two bytes 01 02
        // travel as "AQI=" under the binary content key.
        return QJsonObject { { Constants::registryBinaryContentKey,
            QString::fromLatin1(content.toByteArray().toBase64()) } };
    }
    return QJsonValue::fromVariant(content);
}

}

// Only remembers the thread and creates the notification service. There is no connection object
// until initialize(), and invoke() throws without one.
ClientServiceModule::ClientServiceModule(QObject* parent)
    : IClientServiceModule(parent)
    , m_creatingThread(QThread::currentThread())
    , m_processNotificationService(new ProcessNotificationService(this))
{
}

ClientServiceModule::~ClientServiceModule()
{
    if (m_client && m_client->localSocket().state() == QLocalSocket::ConnectedState)
        m_client->close();
    if (m_watcher) {
        // The thread has to end before its object is deleted, as Qt aborts the program when a
        // running QThread is destroyed. Doing it here, and not leaving it to the QObject parent,
        // also means that the semaphore still exists if the watcher signals a last time.
        m_watcher->requestStop();
        m_watcher->wait();
        delete m_watcher.data();
    }
    // The client was created without a parent, so nothing else deletes it.
    delete m_client;
}

// qFatal ends the process in release builds too, so a call from the wrong thread never gets as far
// as the socket.
void ClientServiceModule::checkThread() const
{
    // The JSON-RPC connection belongs to the creating thread; a call from elsewhere would race with it.
    if (QThread::currentThread() != m_creatingThread)
        qFatal("Called from invalid thread");
}

void ClientServiceModule::initialize()
{
    checkThread();
    LOG_INFO("Checking for running service");
    delete m_client;
    m_client = new JsonRpcLocalClient;
    // Only the running service itself may hear what the client asks of it.
    m_client->setServerVerifier(
        [](const PeerIdentity& server) { return ServiceControl::isTrustedServiceProcess(server); });

    QMetaObject::Connection readiness;
    if (!m_watcher) {
        m_watcher = new ClientService::ServiceWatcher(Constants::clientServiceMutexName, this);
        // The connection must be direct: this thread is about to block on the semaphore and would
        // not run a queued slot before the wait is over. It is made before the watcher starts, so
        // that the first signal is not missed.
        readiness = connect(m_watcher,
            &ClientService::ServiceWatcher::serviceStarted,
            this,
            &ClientServiceModule::notifyServiceIsReadyToBeConnectedTo,
            Qt::DirectConnection);
        m_watcher->start(m_creatingThread->priority());
    }
    // Connected before the first connection is made, so that connected() already reaches the slot
    // then. The unique connection keeps the slot from being called twice for one signal.
    connect(this,
        &ClientServiceModule::connected,
        this,
        &ClientServiceModule::notifyClientAboutProcessChainTermination,
        Qt::UniqueConnection);

    startClientService();
    // The semaphore keeps a release that came before this line, so it does not matter whether the
    // watcher sees the service before or after startClientService() returns. A timeout is reported
    // by the exception alone, without serviceUnavailable.
    if (!m_serviceStarted.tryAcquire(1, int(m_waitTiming.limit.count())))
        throw Exceptions::ServiceNotStarted(startTimeoutMessage, this, ZK_SITE);
    LOG_INFO("Service is up and running");
    // From here on a start of the service is handled by the queued connections below, no longer on
    // the watcher's thread.
    disconnect(readiness);

    connectToRpcServer();

    // Made only after the first connection, which initialize() sets up itself. These slots are
    // queued because they use the socket, which belongs to the creating thread. Their order counts
    // as well: reconnect() and disconnectFromRpcServer() are connected before the forwarded
    // signals, so whoever hears serviceStarted or serviceStopped finds the connection already
    // dealt with.
    connect(m_watcher,
        &ClientService::ServiceWatcher::serviceStarted,
        this,
        &ClientServiceModule::reconnect,
        Qt::QueuedConnection);
    connect(m_watcher,
        &ClientService::ServiceWatcher::serviceStopped,
        this,
        &ClientServiceModule::disconnectFromRpcServer,
        Qt::QueuedConnection);
    connect(m_watcher,
        &ClientService::ServiceWatcher::serviceStarted,
        this,
        &IClientServiceModule::serviceStarted,
        Qt::QueuedConnection);
    connect(m_watcher,
        &ClientService::ServiceWatcher::serviceStopped,
        this,
        &IClientServiceModule::serviceStopped,
        Qt::QueuedConnection);
    LOG_INFO("Connected to Service and ready to send requests");
}

void ClientServiceModule::startClientService()
{
    checkThread();
    if (ServiceControl::isServiceRunning()) {
        // The running process is checked, not only the registered program: a service started from another
        // program, or whose program was replaced since, is not ours to talk to.
        if (ServiceControl::isRunningServiceTrusted())
            return;
        // The service is stopped but not started again: the call ends with the exception and does
        // not go on to the start loop, so initialize() never reaches the connection.
        ServiceControl::stopService(m_waitTiming);
        emit serviceUnavailable(untrustedRunningServiceMessage);
        throw Exceptions::ServiceNotStarted(untrustedRunningServiceMessage, this, ZK_SITE);
    }

    LOG_INFO("Starting Service with a retry count of %1", startTries);
    for (int attempt = 1; attempt <= startTries; ++attempt) {
        try {
            ServiceControl::startService(m_waitTiming);
            LOG_INFO("Service started with attempt #%1.", attempt);
            return;
        } catch (const ServiceExceptions::UntrustedService&) {
            // An untrusted program ends the loop at once, since another attempt would meet the
            // same registered program. Other failures use up one attempt each.
            emit serviceUnavailable(untrustedStartMessage);
            throw Exceptions::ServiceNotStarted(untrustedStartMessage, this, ZK_SITE);
        } catch (const std::exception& error) {
            LOG_INFO("Failed to start in try %1. Sleeping a bit and will then retry", attempt);
            LOG_DEBUG("Start failure: %1", QString::fromUtf8(error.what()));
            // The pause also follows the last attempt, so three failures add 60 ms to the time the
            // attempts themselves take.
            QThread::msleep(startRetryPauseMs);
        }
    }
    // Reached only after the last attempt has failed. The signal goes out before the throw, so its
    // listeners learn of the failure even if a caller catches the exception.
    emit serviceUnavailable(notStartedMessage);
    throw Exceptions::ServiceNotStarted(notStartedMessage, this, ZK_SITE);
}

ProcessNotificationService* ClientServiceModule::getProcessNotificationService()
{
    return m_processNotificationService;
}

bool ClientServiceModule::isServiceRunning()
{
    return ServiceControl::isServiceRunning();
}

bool ClientServiceModule::isConnected() const
{
    return m_client && m_client->localSocket().state() == QLocalSocket::ConnectedState;
}

void ClientServiceModule::connectToRpcServer()
{
    checkThread();
    // Returns without emitting connected(). This happens, for example, when a remote call has
    // already restored the connection through ensureConnected() before the queued reconnect() gets
    // its turn.
    if (isConnected())
        return;
    LOG_INFO("Connecting to Service with a retry count of %1", connectTries);
    for (int attempt = 1; attempt <= connectTries; ++attempt) {
        if (m_client->connectToServer(LocalServerAddress::serviceServer(), connectTimeoutMs)) {
            // Each connection has a socket of its own; the service's notifications arrive on the newest one.
            JsonRpcServiceSocket* socket = m_client->rpcSocket();
            // Removing the service first leaves it registered exactly once on this socket.
            socket->removeService(m_processNotificationService);
            socket->addService(m_processNotificationService);
            LOG_INFO("Connected to service in attempt #%1", attempt);
            // Emitted only when the notification service is in place: the slot connected in
            // initialize() sends a request from within this emit, and a notification that follows
            // needs its receiver.
            emit connected();
            return;
        }
        LOG_INFO("Failed to connect in try %1. Sleeping a bit and will then retry", attempt);
        QThread::msleep(connectRetryPauseMs);
    }
    emit serviceUntrustable(notConnectedMessage);
    throw Exceptions::CouldNotConnectToService(notConnectedMessage, this, ZK_SITE);
}

void ClientServiceModule::reconnect()
{
    try {
        connectToRpcServer();
    } catch (const Exception& error) {
        // serviceUntrustable has told the application, which closes the client.
        LOG_ERROR("Could not connect to the restarted service: %1", error.message());
    }
}

void ClientServiceModule::disconnectFromRpcServer()
{
    checkThread();
    // The client object stays, so connectToRpcServer() can use it again when the service comes
    // back.
    if (isConnected())
        m_client->disconnectFromServer(disconnectTimeoutMs);
}

void ClientServiceModule::notifyServiceIsReadyToBeConnectedTo()
{
    m_serviceStarted.release();
}

void ClientServiceModule::ensureConnected()
{
    if (isConnected())
        return;
    // Returns at once when a trusted service is running and otherwise tries to start it. Any
    // remote call can therefore block for the start and the connection, and can throw
    // ServiceNotStarted or CouldNotConnectToService.
    startClientService();
    // If the service is gone again by now, no connection is tried and nothing is thrown here; the
    // caller, invoke(), then ends in a connection error.
    if (ServiceControl::isServiceRunning())
        connectToRpcServer();
}

QJsonValue ClientServiceModule::invoke(const QString& method, const QJsonArray& params)
{
    if (!m_client)
        throw Exceptions::InternalError(QStringLiteral("The client service module is not initialized"), this, ZK_SITE);
    ensureConnected();
    // A missing socket gets a locally made error reply, so that this case runs through the same
    // checks below as an answer from the service and ends as an InternalError.
    JsonRpcServiceSocket* socket = m_client ? m_client->rpcSocket() : nullptr;
    // The library answers a request on a lost connection with an error at once; without any connection there
    // is not even a socket to ask.
    const JsonRpcMessage reply = socket
        ? socket->invokeRemoteMethodBlocking(method, params)
        : JsonRpcMessage::createRequest(method, params)
              .createErrorResponse(JsonRpcMessage::ConnectionError,
                  JsonRpcMessage::standardErrorMessage(JsonRpcMessage::ConnectionError));
    // Checked before the type, because neither an error nor a result can be read from an invalid
    // message.
    if (!reply.isValid())
        throw Exceptions::InternalError(QStringLiteral("Received invalid command."), this, ZK_SITE);
    if (reply.type() == JsonRpcMessage::Error) {
        const QString message
            = QStringLiteral("Error calling method via RPC: %1 (%2)").arg(reply.errorMessage()).arg(reply.errorCode());
        // The service names the class of its exception; a refused elevation is one a player can do something
        // about, so it is told apart.
        if (reply.errorData().toObject().value(QStringLiteral("type")).toString() == elevationRefusalType)
            throw Exceptions::ElevationRefused(message, this, ZK_SITE);
        // Error data that is no object, or that names no class, leads here too.
        throw Exceptions::InternalError(message, this, ZK_SITE);
    }
    return reply.result();
}

void ClientServiceModule::writeRegistryKey(const QString& key, const QVariant& content)
{
    checkThread();
    LOG_INFO("Writing to registry: %1 => %2", key, describeContent(content));
    try {
        // Parameters go by position: the call "RegistryService.writeRegistryKey" carries the key
        // first and the converted content second.
        invoke(registryService + QStringLiteral("writeRegistryKey"), { key, serviceContent(content) });
    } catch (const Exceptions::InternalError& error) {
        LOG_ERROR("Error writing to registry: %1", error.message());
        // Logged here and thrown on, so the caller still has to deal with the failed write.
        throw;
    }
}

void ClientServiceModule::deleteRegistryValue(const QString& key)
{
    checkThread();
    LOG_INFO("Deleting registry value %1", key);
    try {
        invoke(registryService + QStringLiteral("deleteRegistryValue"), { key });
    } catch (const Exceptions::InternalError& error) {
        LOG_ERROR("Error deleting registry value: %1", error.message());
        throw;
    }
}

void ClientServiceModule::copyRegistryKey(const QString& sourceKey, const QString& destinationKey)
{
    checkThread();
    LOG_INFO("Copying registry key %1 to %2", sourceKey, destinationKey);
    try {
        // Both parameters are plain strings told apart by position alone, so the compiler would
        // not notice if source and destination were swapped.
        invoke(registryService + QStringLiteral("copyRegistryKey"), { sourceKey, destinationKey });
    } catch (const Exceptions::InternalError& error) {
        LOG_ERROR("Error copying registry key: %1", error.message());
        throw;
    }
}

void ClientServiceModule::deleteRegistryKey(const QString& key)
{
    checkThread();
    LOG_INFO("Deleting registry key %1", key);
    try {
        invoke(registryService + QStringLiteral("deleteRegistryKey"), { key });
    } catch (const Exceptions::InternalError& error) {
        LOG_ERROR("Error deleting registry key: %1", error.message());
        throw;
    }
}

bool ClientServiceModule::doesRegistryKeyExist(const QString& key)
{
    checkThread();
    LOG_INFO("Checking if registry key %1 exists", key);
    try {
        const QJsonValue result = invoke(registryService + QStringLiteral("doesRegistryKeyExist"), { key });
        // Only a JSON true counts as existing; an answer of another type gives false.
        return result.isBool() && result.toBool();
    } catch (const Exceptions::InternalError& error) {
        LOG_ERROR("Could not check whether registry key %1 exists: %2", key, error.message());
        // A failed request looks the same as a missing key, so false means "not found or not
        // known" and is no proof that the key is absent.
        return false;
    }
}

void ClientServiceModule::createDirectory(const QDir& directory)
{
    checkThread();
    // Resolved on this side, because the service is a process with a working directory of its own
    // and could take a relative path to mean another place.
    const QString path = directory.absolutePath();
    LOG_INFO("Creating directory %1", path);
    try {
        invoke(permissionService + QStringLiteral("createDirectory"), { path });
    } catch (const Exceptions::InternalError& error) {
        LOG_ERROR("An exception occurred: %1", error.message());
        throw;
    }
}

void ClientServiceModule::removeEmptyDirectory(const QDir& directory)
{
    checkThread();
    const QString path = directory.absolutePath();
    LOG_INFO("Removing directory %1", path);
    try {
        invoke(permissionService + QStringLiteral("removeEmptyDirectory"), { path });
    } catch (const Exceptions::InternalError& error) {
        LOG_ERROR("An exception occurred: %1", error.message());
        throw;
    }
}

void ClientServiceModule::grantFullAccessPermissions(const QString& objectPath)
{
    checkThread();
    LOG_INFO("ClientServiceModule - calling: grantFullAccessPermissions");
    try {
        // The path goes out as given, whereas the two directory methods above make theirs absolute
        // first.
        invoke(permissionService + QStringLiteral("grantFullAccessPermissions"), { objectPath });
    } catch (const Exceptions::InternalError& error) {
        LOG_ERROR("An exception occurred: %1", error.message());
        throw;
    }
}

int ClientServiceModule::invokeStart(const QString& method, const ProcessLaunchInfo& launchInfo, const QJsonArray& more)
{
    checkThread();
    // The order is the contract with the service: program, arguments, working directory,
    // environment, and then whatever the particular method adds.
    QJsonArray parameters { launchInfo.executablePath,
        QJsonArray::fromStringList(launchInfo.arguments),
        launchInfo.workingDirectory.absolutePath(),
        QJsonObject::fromVariantMap(launchInfo.environmentVariables) };
    for (const QJsonValue& parameter : more)
        parameters.append(parameter);
    const QJsonValue result = invoke(processService + method, parameters);
    // An answer that is no number gives 0, and so does a number with a fraction or outside the
    // range of int. Exceptions from invoke() are not caught, so a refused elevation reaches the
    // caller as ElevationRefused.
    return result.isDouble() ? result.toInt() : 0;
}

int ClientServiceModule::startProcess(const ProcessLaunchInfo& launchInfo)
{
    return invokeStart(QStringLiteral("startProcess"), launchInfo);
}

int ClientServiceModule::startElevatedProcess(const ProcessLaunchInfo& launchInfo)
{
    return invokeStart(QStringLiteral("startElevatedProcess"), launchInfo);
}

int ClientServiceModule::startStagedElevatedProcess(const ProcessLaunchInfo& launchInfo, const QString& expectedHash)
{
    // The hash travels as the fifth parameter, after the four that each start sends.
    return invokeStart(QStringLiteral("startStagedElevatedProcess"), launchInfo, { expectedHash });
}

QStringList ClientServiceModule::getCurrentProcessChain(qlonglong rootProcessId)
{
    checkThread();
    const QJsonValue result = invoke(processService + QStringLiteral("getCurrentProcessChain"), { rootProcessId });
    // An answer of the wrong type and an empty chain both give an empty list and differ only in
    // the log. An error answer throws instead, so callers can tell it from an empty chain.
    if (!result.isArray()) {
        LOG_WARN("Response type is not QJsonValue::Array");
        return {};
    }
    const QJsonArray chain = result.toArray();
    if (chain.isEmpty()) {
        LOG_WARN("Got empty array");
        return {};
    }
    QStringList processes;
    // An entry that is no string becomes an empty text, so the list keeps the length and order of
    // the answer.
    for (const QJsonValue& process : chain)
        processes.append(process.toString());
    return processes;
}

void ClientServiceModule::removeTrackedProcessesFile()
{
    checkThread();
    try {
        invoke(processService + QStringLiteral("removeTrackedProcessesFile"));
    } catch (const Exceptions::InternalError& error) {
        // The error ends here: the caller gets no sign that the file may still be there.
        LOG_ERROR("Error calling ProcessService.removeTrackedProcessesFile : %1", error.message());
    }
}

void ClientServiceModule::notifyClientAboutProcessChainTermination()
{
    checkThread();
    try {
        invoke(processService + QStringLiteral("notifyClientAboutProcessChainTermination"));
    } catch (const Exceptions::InternalError& error) {
        // Not thrown on, because this also runs as a slot of connected(): the exception would
        // leave connectToRpcServer() through its emit and make a connection that was just
        // established look like a failed one.
        LOG_ERROR("Error calling ProcessService.notifyClientAboutProcessChainTermination : %1", error.message());
    }
}

#include "moc_ClientServiceModule.cpp"
