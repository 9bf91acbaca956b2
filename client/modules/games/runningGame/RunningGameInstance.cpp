/*
 * Runs one game through the launcher service and keeps a record of its process tree. start() hands
 * over the launch data and stores the root's process id, by which the notice slots then pick out
 * the notices of this tree. Notices that arrive during the start are held and replayed afterwards.
 * The end comes either from the service's notice or from the tree watch, and m_terminated lets
 * only the first of them emit terminated. Game, session, launch data and start option have to be
 * set before start().
 */
#include "client/modules/games/runningGame/RunningGameInstance.h"

#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameSession/GameSession.h"
#include "client/modules/ipc/clientService/IClientServiceModule.h"
#include "client/modules/ipc/clientService/ProcessNotificationService.h"
#include "shared/constants/Constants.h"
#include "shared/exceptions/InternalError.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/ProcessTable.h"

#include <QFileInfo>

#include <utility>

namespace {

// The constants exist for the registration they trigger when the program loads: Qt needs both
// types registered by name to carry the arguments of terminated through a queued connection.
const int registeredInstance = qRegisterMetaType<RunningGameInstance*>("RunningGameInstance*");
const int registeredStatus = qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");

IClientServiceModule* clientService()
{
    return ModuleRegistry::instance()->getModule<IClientServiceModule>();
}

// The client product's GUID as 36 lower-case characters.
QString clientApplicationId()
{
    QString id = Constants::productGuid.toLower();
    id.remove(QLatin1Char('{'));
    id.remove(QLatin1Char('}'));
    return id;
}

}

const QString RunningGameInstance::sessionIdVariable = QStringLiteral("_RUX_SESSION_ID");
const QString RunningGameInstance::clientApplicationIdVariable = QStringLiteral("_RUX_CLIENT_APPLICATION_ID");

// Subscribes before any start, so that no notice is missed while start() waits for the service.
// The connections are direct, so a notice is handled at the moment it is emitted and m_starting
// still tells whether it fell into that wait.
RunningGameInstance::RunningGameInstance(QObject* parent)
    : QObject(parent)
{
    ProcessNotificationService* notices = clientService()->getProcessNotificationService();
    connect(notices,
        &ProcessNotificationService::processStarted,
        this,
        &RunningGameInstance::onProcessStarted,
        Qt::DirectConnection);
    connect(notices,
        &ProcessNotificationService::processTerminated,
        this,
        &RunningGameInstance::onProcessTerminated,
        Qt::DirectConnection);
    connect(notices,
        &ProcessNotificationService::processChainTerminated,
        this,
        &RunningGameInstance::onProcessChainTerminated,
        Qt::DirectConnection);
    connect(&m_treeWatch, &ProcessTreeWatch::treeGone, this, &RunningGameInstance::onTreeGone);
}

RunningGameInstance::~RunningGameInstance() = default;

QString RunningGameInstance::sessionId() const
{
    return m_gameSession ? m_gameSession->id() : QString();
}

int RunningGameInstance::elapsedSeconds() const
{
    if (!m_playTimer.isValid())
        return 0;
    // Nanoseconds become microseconds, then seconds, and both divisions round down: 2999000000 ns
    // give 2999000 and then 2. The timer is not stopped at the end of the game, so the play time
    // has to be read when terminated is emitted, not later.
    return int(m_playTimer.nsecsElapsed() / 1000 / 1000000);
}

bool RunningGameInstance::start()
{
    LOG_INFO("Starting game: %1", m_launchInfo.executablePath);
    if (!m_launchInfo.arguments.isEmpty())
        LOG_INFO("With parameters: %1", m_launchInfo.arguments.join(QLatin1Char(' ')));
    LOG_INFO("Working directory: %1", m_launchInfo.workingDirectory.absolutePath());
    // The session id is a secret of the game: the record's variables are logged before it joins them.
    if (!m_launchInfo.environmentVariables.isEmpty())
        LOG_INFO("Environment variables: %1",
            QStringList(m_launchInfo.environmentVariables.keys()).join(QStringLiteral(", ")));

    // Started before the request, so the wait for the service counts as play time.
    m_playTimer.start();

    // The additions below go into a copy; launchInfo() keeps returning the record as it was set,
    // without the session id.
    ProcessLaunchInfo launchInfo = m_launchInfo;
    if (m_gameSession)
        launchInfo.environmentVariables.insert(sessionIdVariable, m_gameSession->id());
    // A default QDir stands for the current directory, so a record that names the client's own
    // current directory counts as unset too. The program's folder is used then: /games/a/bin for
    // /games/a/bin/game.
    if (launchInfo.workingDirectory.path().isEmpty() || launchInfo.workingDirectory == QDir())
        launchInfo.workingDirectory = QFileInfo(launchInfo.executablePath).absoluteDir();
    launchInfo.environmentVariables.insert(clientApplicationIdVariable, clientApplicationId());

    const bool elevated = m_startOption.requiresAdminPrivileges;
    m_starting = true;
    try {
        IClientServiceModule* service = clientService();
        const int processId = elevated ? service->startElevatedProcess(launchInfo) : service->startProcess(launchInfo);
        if (processId <= 0)
            throw Exceptions::InternalError(QStringLiteral("The service started no process"), this, ZK_SITE);
        m_rootProcessId = qint64(processId);
        // The root is entered here without waiting for its notice. Its start time is stored with
        // the id, so that isRunningMember can tell it from a later process that was given the same
        // id.
        m_processes.insert(m_rootProcessId,
            TrackedProcess { m_rootProcessId,
                ProcessTable::startTime(m_rootProcessId),
                QFileInfo(launchInfo.executablePath).fileName(),
                false,
                0 });
    } catch (const Exception& error) {
        // The flag must be reset on this path too, or later notices would be held without end. The
        // held ones are dropped, since there is no root to match them against.
        m_starting = false;
        m_heldNotices.clear();
        LOG_ERROR("Can not start process: %1 (elevated: %2)", m_launchInfo.workingDirectory.absolutePath(), elevated);
        LOG_DEBUG("%1", error.message());
        return false;
    }
    // Cleared before the replay, otherwise each replayed notice would be held again. The list is
    // moved out first and run in order of arrival; notices of other trees are sorted out now that
    // the root is known.
    m_starting = false;
    const QList<std::function<void()>> held = std::exchange(m_heldNotices, {});
    for (const std::function<void()>& replay : held)
        replay();
    // A replayed notice may already have ended the tree, and then there is nothing left to watch.
    // A program that exits at once thus emits terminated before start() returns true, so a slot of
    // that signal must not delete the instance directly: this check still reads it.
    if (!m_terminated)
        m_treeWatch.start(m_rootProcessId);
    return true;
}

void RunningGameInstance::setTreeCheckInterval(std::chrono::milliseconds interval)
{
    m_treeWatch.setInterval(interval);
}

void RunningGameInstance::onTreeGone(const QString& answer)
{
    if (m_terminated)
        return;
    LOG_WARN("The end of game %1 (process %2) was never reported, and the launcher service knows no process of it "
             "(%3); taking it as ended",
        m_game ? m_game->logIdentifier() : QString(),
        m_rootProcessId,
        answer);
    // Set before the emit, so that a late notice from the service cannot announce the end a second
    // time. Processes without a reported end stay marked as running in the record.
    m_terminated = true;
    emit terminated(this, m_game, sessionId(), QProcess::NormalExit);
}

bool RunningGameInstance::isRunningMember(qint64 processId) const
{
    const auto known = m_processes.constFind(processId);
    return known != m_processes.constEnd() && !known->terminated
        && ProcessTable::isRunning(processId, known->startTime);
}

void RunningGameInstance::bringToFront()
{
    if (m_game)
        LOG_INFO("Bringing game %1 to front", m_game->logIdentifier());
    const QStringList chain = clientService()->getCurrentProcessChain(m_rootProcessId);
    if (chain.isEmpty()) {
        LOG_INFO("Failed to bring game %1 to front. Empty process list received from service.",
            m_game ? m_game->logIdentifier() : QString());
        return;
    }
    // Raising another program's window is the window manager's decision on this desktop; what the client can
    // do is name the processes whose windows the user asked for.
    for (const QString& process : chain)
        LOG_DEBUG("Game process %1 asked to the front", process.toLongLong());
}

bool RunningGameInstance::holdWhileStarting(const std::function<void()>& replay)
{
    if (!m_starting)
        return false;
    m_heldNotices.append(replay);
    return true;
}

void RunningGameInstance::onProcessStarted(qlonglong rootProcessId, qlonglong processId, const QString& processName)
{
    // The lambda captures copies, the name included, because the arguments of the signal may be
    // gone by the time of the replay.
    if (holdWhileStarting([=] { onProcessStarted(rootProcessId, processId, processName); }))
        return;
    if (m_rootProcessId == 0 || rootProcessId != m_rootProcessId)
        return;
    // Replaces an entry with the same id, so when the system reuses an id within the tree, the new
    // process gets a fresh record.
    m_processes.insert(
        processId, TrackedProcess { processId, ProcessTable::startTime(processId), processName, false, 0 });
}

void RunningGameInstance::onProcessTerminated(qlonglong rootProcessId, qlonglong processId, int exitCode)
{
    if (holdWhileStarting([=] { onProcessTerminated(rootProcessId, processId, exitCode); }))
        return;
    if (m_rootProcessId == 0 || rootProcessId != m_rootProcessId)
        return;
    // Creates the entry when the start was never reported; its name then stays empty. An ended
    // process is kept in the record, because the crash report needs its exit code.
    TrackedProcess& process = m_processes[processId];
    process.processId = processId;
    process.terminated = true;
    process.exitCode = exitCode;
}

void RunningGameInstance::onProcessChainTerminated(qlonglong processId, int exitCode)
{
    if (holdWhileStarting([=] { onProcessChainTerminated(processId, exitCode); }))
        return;
    if (m_rootProcessId == 0 || processId != m_rootProcessId || m_terminated)
        return;
    m_treeWatch.stop();
    m_terminated = true;
    emit terminated(this, m_game, sessionId(), exitCode != 0 ? QProcess::CrashExit : QProcess::NormalExit);
}

#include "moc_RunningGameInstance.cpp"
