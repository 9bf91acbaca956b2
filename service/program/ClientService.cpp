#include "service/program/ClientService.h"

#include "service/localServiceServer/LocalServiceServer.h"
#include "shared/breakpad/Controller.h"
#include "shared/constants/Constants.h"
#include "shared/jsonrpc/JsonRpcLocalServer.h"
#include "shared/platform/ExecutablePath.h"
#include "shared/platform/ProcessEventSource.h"
#include "shared/platform/ProcessTable.h"
#include "shared/platform/RootOwnedPath.h"
#include "shared/platform/ServiceManager.h"
#include "shared/platform/SharedMemoryChild.h"
#include "shared/platform/StatePaths.h"
#include "shared/platform/SystemMutex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ZKService {

namespace {

const QString logFolderBelowRoot = QStringLiteral("var/log/zkservice");
const QString crashReportProcessType = QStringLiteral("service");
constexpr QFile::Permissions rootOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
// The service's own descriptors besides its connections and the processes that may linger in it: its files and
// databases, its threads' event loops, the connections that wait for their check, with room to spare.
constexpr quint64 ownDescriptors = 2048;
// The starts and reads that hang in the kernel hold a descriptor each: one user's, or all users', must never take
// the service's last ones (a thread that cannot make its event loop ends the service).
static_assert(ServiceManager::serviceDescriptorLimit >= quint64(SharedMemoryChild::maximumStuck)
            + quint64(JsonRpcLocalServer::defaultMaximumConnections) + ownDescriptors,
    "the unit's descriptor limit leaves no room for what the service bounds");

// The log file in the service's own log folder, made root's alone when it is not; empty (no log file) when the
// folder is not a real folder of root's, since then somebody else could read or replace the log.
QString prepareLogFile()
{
    const QString folder = ClientService::logFolder();
    QDir().mkpath(folder);
    const QFileInfo info(folder);
    if (!info.isDir() || info.isSymLink() || info.ownerId() != 0)
        return QString();
    if (!QFile::setPermissions(folder, rootOnly))
        return QString();
    return folder + QLatin1Char('/') + QFileInfo(ExecutablePath::current()).baseName() + QStringLiteral(".log");
}

// Raises the soft descriptor limit to the unit's where the service was started otherwise (by hand, by a test); the
// programs it starts get the soft limit that programs expect. Why it could not; empty when it could.
QString raiseDescriptorLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return qt_error_string(errno);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= ServiceManager::serviceDescriptorLimit)
        return QString();
    limit.rlim_cur = ServiceManager::serviceDescriptorLimit;
    if (limit.rlim_max != RLIM_INFINITY)
        limit.rlim_max = std::max<rlim_t>(limit.rlim_max, limit.rlim_cur);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? QString() : qt_error_string(errno);
}

// Why the program this process runs could be changed by somebody else than root; empty when it cannot. The
// image that runs is examined, not whatever lies at its path by now.
QString whyRunningProgramIsNotRoots()
{
    const int image = ExecutablePath::openCurrent();
    const QString why = RootOwnedPath::whyNot(image, ExecutablePath::current());
    if (image >= 0)
        ::close(image);
    return why;
}

}

ClientService::ClientService(int argc, char** argv)
    : Service(argc, argv, Constants::clientServiceName)
{
    setServiceDescription(Constants::clientServiceDisplayName);
}

ClientService::~ClientService() = default;

QString ClientService::logFolder()
{
    return QDir::cleanPath(StatePaths::systemRoot() + QLatin1Char('/') + logFolderBelowRoot);
}

void ClientService::start()
{
    const QString logFile = prepareLogFile();
    Logging::ensureInitialized();
    Logging::setupWithLogFile(logFile);
    if (logFile.isEmpty())
        LOG_WARN("Not writing a log file: %1 is not a folder of root's alone", logFolder());
    // A service of root's that another user could replace would run that user's code as root.
    if (::geteuid() == 0) {
        const QString notRoots = whyRunningProgramIsNotRoots();
        if (!notRoots.isEmpty()) {
            failStartWith(QStringLiteral("Refusing to run as the service: %1").arg(notRoots));
            return;
        }
    }
    const QString limited = raiseDescriptorLimit();
    if (!limited.isEmpty()) {
        LOG_WARN("Could not raise the descriptor limit to %1 (%2): starts that hang may take the service's last ones",
            ServiceManager::serviceDescriptorLimit,
            limited);
    }
    // From here on, a crash of the service leaves a dump that its next start reports.
    Breakpad::Controller::install(crashReportProcessType, arguments());

    // Owning the mutex comes first: only its owner may clear what an ended service left in the runtime folder
    // (its socket file), and a second service must not take the socket of the one that runs.
    const QString notOwned = takeMutex();
    if (!notOwned.isEmpty()) {
        failStartWith(notOwned);
        return;
    }
    // The programs the service starts leave their orphans to it: it collects them, with their real status, and
    // keeps them in their trees.
    if (!ProcessEventSource::becomeChildSubreaper())
        LOG_WARN("Could not become the child subreaper: orphans of started programs go elsewhere");
    if (!m_server)
        m_server = std::make_unique<LocalServiceServer>();
    LOG_INFO("Starting JSON RPC server");
    if (m_server->start()) {
        LOG_INFO("JSON RPC server is listening");
    } else {
        failStartWith(
            QStringLiteral("JSON RPC server could not start listening on address %1").arg(m_server->serverName()));
    }
}

void ClientService::failStartWith(const QString& why)
{
    LOG_ERROR("%1", why);
    failStart(why);
}

QString ClientService::takeMutex()
{
    m_mutex = std::make_unique<SystemMutex>(Constants::clientServiceMutexName, SystemMutex::CreateAndOwn);
    const SystemMutex::SystemMutexError created = m_mutex->error();
    if (created != SystemMutex::NoError && created != SystemMutex::AlreadyExists) {
        m_mutex.reset();
        return QStringLiteral("Could not create the service mutex %1 (error %2)")
            .arg(Constants::clientServiceMutexName)
            .arg(int(created));
    }
    // Others may hold the mutex open only to watch it; what counts is that nobody owns it.
    if (!m_mutex->wait(0)) {
        m_mutex.reset();
        const qint64 owner = SystemMutex::ownerProcessId(Constants::clientServiceMutexName);
        // The lock goes with the last process that holds it open, which need not be the service.
        if (owner > 0 && !ProcessTable::entry(owner).isValid()) {
            return QStringLiteral("The service's mutex is still held, although the service that owned it (process "
                                  "%1) has ended: another process holds it open")
                .arg(owner);
        }
        return QStringLiteral("The service runs already (process %1)").arg(owner);
    }
    return QString();
}

void ClientService::stop()
{
    if (m_server)
        m_server->close();
    if (m_mutex) {
        m_mutex->release();
        m_mutex.reset();
    }
    LOG_INFO("Service stopped");
}

}
