#include "service/localServiceServer/processService/ProcessService.h"

#include "service/impersonation/ProgramStarter.h"
#include "service/impersonation/UserImpersonator.h"
#include "service/impersonation/WindowsExceptions.h"
#include "service/localServiceServer/processService/ProcessChainRouter.h"
#include "service/localServiceServer/processService/ProcessInfoChain.h"
#include "service/localServiceServer/processService/ProgramStaging.h"
#include "service/localServiceServer/processService/QLNRestarter.h"
#include "shared/commandLine/ReadableText.h"
#include "shared/constants/Constants.h"
#include "shared/exceptions/Parameter.h"
#include "shared/jsonrpc/JsonRpcLocalServer.h"
#include "shared/logging/Logging.h"
#include "shared/platform/ExecutableFile.h"
#include "shared/platform/ProcessTable.h"
#include "shared/platform/RootOwnedPath.h"
#include "shared/platform/SignatureCheck.h"
#include "shared/utils/IOExceptions.h"
#include "shared/utils/ProcessLaunchInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QtConcurrent>

#include <algorithm>
#include <cerrno>
#include <exception>

#include <sys/stat.h>

namespace ZKService {

namespace {

const QString notificationPrefix = QStringLiteral("ProcessNotificationService.");
const QString processStartedMethod = notificationPrefix + QStringLiteral("processStarted");
const QString processTerminatedMethod = notificationPrefix + QStringLiteral("processTerminated");
const QString processChainTerminatedMethod = notificationPrefix + QStringLiteral("processChainTerminated");

const QString exceptionMessage = QStringLiteral("Exception occurred: ");
const QString standardExceptionMessage = QStringLiteral("std::exception occurred: ");
const QString unknownExceptionMessage = QStringLiteral("Unknown exception occurred");

constexpr int failedCode = 1;
// A tree taken up from a file that recorded no owner: root's, the one user who may see all.
constexpr uint unrecordedOwner = 0;
constexpr int notFoundCode = 2;
constexpr int invalidGameCode = 4;

// Exit codes travel as signed 32-bit numbers.
qint32 asSigned(ulong code)
{
    return qint32(quint32(code));
}

// Users whose starts may run at once: one start a user at a time, for more users than start programs at once on a
// machine.
constexpr int concurrentStartingUsers = 32;
// Stagings that may run at once: one a user (the rest of a user's wait their turn), for more users than stage
// programs at once on a machine.
constexpr int concurrentStagings = 16;

ProcessLaunchInfo launchInfoOf(const JsonRpcService::Call& call)
{
    ProcessLaunchInfo launchInfo;
    launchInfo.executablePath = call.arguments.at(0).toString();
    launchInfo.arguments = call.arguments.at(1).toStringList();
    launchInfo.workingDirectory = QDir(call.arguments.at(2).toString());
    launchInfo.environmentVariables = call.arguments.at(3).toMap();
    return launchInfo;
}

void logStart(const JsonRpcService::Call& call, bool elevated)
{
    LOG_USE_LOGGER("ProcessService");
    LOG_INFO(elevated ? QStringLiteral("Starting elevated process in working directory %3:\n%1 %2")
                      : QStringLiteral("Starting process in working directory %3:\n%1 %2"),
        call.arguments.at(0).toString(),
        call.arguments.at(1).toStringList().join(QLatin1Char(' ')),
        call.arguments.at(2).toString());
}

const QString elevationRefusal = QStringLiteral("Refusing to start %1 with administrator rights: %2");
const QString unsignedReason = QStringLiteral("it carries no valid signature of the publisher");
// As long as the check of a program's signature may take: hashing the largest program that may be signed.
constexpr qint64 signatureCheckTimeoutMs = 60 * 1000;

// The calling process as polkit names it. Its id alone could name another process by now: the process must run
// as the caller's user, the same one before and after its start time was read; otherwise the subject names
// no process, and polkit is not asked.
PolkitAuthority::Subject subjectOf(quint32 processId, quint64 userId)
{
    PolkitAuthority::Subject subject;
    subject.processId = processId;
    subject.userId = uint(userId);
    const quint64 before = ProcessTable::startTime(processId);
    if (before == 0 || ProcessTable::userId(processId) != qint64(userId)
        || ProcessTable::startTime(processId) != before)
        return subject;
    subject.startTime = before;
    return subject;
}

}

ProcessService::ProcessService(JsonRpcLocalServer* server, ProcessEventSource::Mode mode, QObject* parent)
    : BaseService(parent)
    , m_server(server)
    , m_events(new ProcessEventSource(mode, this))
    , m_router(new ProcessChainRouter(m_events, this))
{
    m_starts.setMaxThreadCount(concurrentStartingUsers);
    m_stagings.setMaxThreadCount(concurrentStagings);
    // A copy staged by an earlier run belongs to no start of this one.
    ProgramStaging::clearStale();
    const Parameter executablePath { QStringLiteral("executablePath"), QMetaType::QString };
    const Parameter arguments { QStringLiteral("arguments"), QMetaType::QStringList };
    const Parameter workingDirectory { QStringLiteral("workingDirectory"), QMetaType::QString };
    const Parameter environmentVariables { QStringLiteral("environmentVariables"), QMetaType::QVariantMap };
    const QVector<Parameter> start = { executablePath, arguments, workingDirectory, environmentVariables };
    addServiceMethod(
        QStringLiteral("startProcess"), start, [this](const Call& call) { return startProcess(call, false); });
    addDelayedMethod(
        QStringLiteral("startElevatedProcess"), start, [this](const Call& call) { startElevatedProcess(call); });
    addDelayedMethod(QStringLiteral("startStagedElevatedProcess"),
        start + QVector<Parameter> { { QStringLiteral("expectedHash"), QMetaType::QString } },
        [this](const Call& call) { startStagedElevatedProcess(call); });
    addServiceMethod(QStringLiteral("getCurrentProcessChain"),
        { { QStringLiteral("rootProcessId"), QMetaType::LongLong } },
        [this](const Call& call) { return getCurrentProcessChain(call); });
    addServiceMethod(QStringLiteral("removeTrackedProcessesFile"), {}, [this](const Call& call) {
        return removeTrackedProcessesFile(call);
    });
    addServiceMethod(QStringLiteral("notifyClientAboutProcessChainTermination"), {}, [this](const Call& call) {
        return notifyClientAboutProcessChainTermination(call);
    });
    addDelayedMethod(QStringLiteral("startQlnForGameId"),
        { { QStringLiteral("params"), QMetaType::QString } },
        [this](const Call& call) { startQlnForGameId(call); });

    LOG_INFO("Following processes through %1",
        m_events->usesKernelEvents() ? QStringLiteral("the kernel's process events") : QStringLiteral("/proc"));

    const auto savedOwner = [this](qlonglong pid) {
        const qint64 owner = m_savedProcesses.ownerOf(pid);
        return owner >= 0 ? uint(owner) : unrecordedOwner;
    };
    connect(&m_savedProcesses,
        &SavedProcessesHandler::foundSavedProcessToBeTracked,
        this,
        [this, savedOwner](qlonglong pid, const QString& exePath) { trackProcess(pid, exePath, savedOwner(pid)); });
    connect(&m_savedProcesses,
        &SavedProcessesHandler::foundSavedEndedRootToBeTracked,
        this,
        [this, savedOwner](
            qlonglong pid, const QString& exePath) { trackProcess(pid, exePath, savedOwner(pid), false); });
    connect(&m_savedProcesses,
        &SavedProcessesHandler::foundSavedChildProcessToBeTracked,
        this,
        [this](qlonglong rootPid, qlonglong childPid, qlonglong parentPid) {
            ProcessInfoChain* chain = m_trackedChains.value(rootPid);
            if (!chain)
                return;
            chain->addProcess(ulong(childPid), ulong(parentPid));
            recordOutsideRequest([&] {
                m_savedProcesses.addProcess({ parentPid, childPid }, processFilePath(childPid));
            });
        });
    connect(&m_savedProcesses,
        &SavedProcessesHandler::foundSavedEndedProcessToBeNotified,
        this,
        [this, savedOwner](qlonglong pid) {
            m_pendingChainTerminations.append({ savedOwner(pid), quint32(pid), 0 });
        });
    m_savedProcesses.restoreSavedProcesses();
    // A tree that forks in a loop changes the file as often as it likes: the service writes it no more often than
    // this, off its thread.
    m_savedProcesses.deferWrites(trackedProcessesWriteIntervalMs);
}

ProcessService::~ProcessService() = default;

template <typename Work> bool ProcessService::guarded(const Work& work)
{
    try {
        work();
        return true;
    } catch (const Exception& error) {
        respondError(failedCode, exceptionMessage + error.message(), error.toPeerVariantMap());
    } catch (const std::exception& error) {
        respondError(failedCode, standardExceptionMessage + QString::fromLocal8Bit(error.what()));
    } catch (...) {
        respondError(failedCode, unknownExceptionMessage);
    }
    return false;
}

template <typename Change> void ProcessService::recordOutsideRequest(const Change& change)
{
    try {
        change();
    } catch (const Exception& error) {
        LOG_ERROR("Could not record the tracked processes: %1", error.message());
    }
}

template <typename Change> void ProcessService::recordChangeOf(uint ownerId, const Change& change)
{
    recordOutsideRequest(change);
    m_lastChangeOf.insert(ownerId, m_savedProcesses.changes());
}

QVariant ProcessService::startProcess(const Call& call, bool elevated)
{
    logStart(call, elevated);
    guarded([&] {
        const ProcessLaunchInfo launchInfo = launchInfoOf(call);
        const quint32 caller = callerProcessId(call.request);
        const quint64 session = callerSessionId(call.request);
        ensureRoomToTrack(uint(session));
        // The start waits for the new process to enter its folder and execute its program, all of it the
        // caller's to make wait: off the service's thread.
        startOffThread(
            uint(session),
            [launchInfo, caller, session, elevated] {
                UserImpersonator impersonator(session);
                if (elevated)
                    impersonator.elevatePrivileges();
                return qint64(impersonator.startProcess(launchInfo, caller));
            },
            [this, call, launchInfo, session](const StartOutcome& outcome) {
                followStarted(call, outcome, launchInfo.executablePath, uint(session));
            });
        answerLater();
    });
    return QVariant();
}

void ProcessService::followStarted(const Call& call,
    const StartOutcome& outcome,
    const QString& executablePath,
    uint ownerId,
    const std::function<void(int)>& followed)
{
    answer(call.request, [&]() -> QVariant {
        int processId = 0;
        guarded([&] {
            if (outcome.error)
                std::rethrow_exception(outcome.error);
            m_events->collectChild(outcome.processId);
            if (!trackProcess(outcome.processId, executablePath, ownerId))
                return;
            // A program that ended at once can no longer tell its name: it is the program the service started.
            notifyProcessStarted(ownerId, outcome.processId, outcome.processId, QFileInfo(executablePath).fileName());
            if (ProcessInfoChain* chain = m_trackedChains.value(outcome.processId))
                catchUpWith(chain);
            processId = int(outcome.processId);
        });
        if (followed)
            followed(processId);
        // Answered once the tree is in the tracked-process file: a service killed after the answer takes it up again.
        // What the owner hears of its trees meanwhile comes after the answer, as it would have without the wait.
        const auto recorded = [this, call, processId, ownerId](bool) {
            answer(call.request, [processId] { return processId; });
            releaseNotices(ownerId);
        };
        if (processId <= 0 || !m_savedProcesses.whenWritten(recorded))
            return processId;
        ++m_noticeHolds[ownerId];
        answerLater();
        return QVariant();
    });
}

void ProcessService::catchUpWith(ProcessInfoChain* chain)
{
    // What the tree did before it was followed: the kernel's events of that time wait in their socket, or are
    // held while the start was made on another thread, and are told now in their order.
    m_events->catchUp();
    // The scan of /proc instead told of its processes maybe before the tree was followed, and never again: the
    // tree looks at what is there itself (up to its end).
    if (!m_events->usesKernelEvents())
        chain->catchUp();
}

void ProcessService::startElevatedProcess(const Call& call)
{
    answer(call.request, [&]() -> QVariant {
        quint32 caller = 0;
        quint64 session = 0;
        ProcessLaunchInfo launchInfo;
        if (!guarded([&] {
                caller = callerProcessId(call.request);
                session = callerSessionId(call.request);
                // Nobody is asked for consent to a start that could not be followed.
                ensureRoomToTrack(uint(session));
                launchInfo = launchInfoOf(call);
            }))
            return QVariant();
        if (session == 0)
            return startProcess(call, true);
        logStart(call, true);
        // The program and its folders are looked at, and nobody is asked for consent to a program that is not the
        // publisher's either: all of it reads what the caller may have put on a file system that makes it wait,
        // and hashing takes a while. Off the service's thread, on the caller's queue. The start checks the image
        // that runs once more.
        const auto start = std::make_shared<ElevatedStart>();
        startOffThread(
            uint(session),
            [start, launchInfo] {
                *start = elevatedStartOf(launchInfo);
                const ExecutableFile& file = *start->file;
                SignatureCheck::ReadOptions options;
                options.deadline = QDeadlineTimer(signatureCheckTimeoutMs);
                if (!AuthenticodeVerifier::verifyOpenFile(file.descriptor(), file.path(), QString(), options)) {
                    throw Exceptions::Windows::Elevation(
                        elevationRefusal.arg(file.path(), unsignedReason), nullptr, ZK_SITE, quint64(EPERM));
                }
                return qint64(0);
            },
            [this, call, caller, session, start](const StartOutcome& checked) {
                if (checked.error) {
                    answer(call.request, [&]() -> QVariant {
                        guarded([&] { std::rethrow_exception(checked.error); });
                        return QVariant();
                    });
                    return;
                }
                askElevationConsent(call, caller, session, *start, [this, call, caller, session, start] {
                    startConsented(call, caller, session, *start);
                });
            });
        answerLater();
        return QVariant();
    });
}

ProcessService::ElevatedStart ProcessService::elevatedStartOf(const ProcessLaunchInfo& launchInfo)
{
    ElevatedStart start;
    start.launchInfo = launchInfo;
    start.requested = launchInfo.executablePath;
    const QString& program = launchInfo.executablePath;
    const auto refuse = [&](const QString& why) {
        throw Exceptions::Windows::Elevation(elevationRefusal.arg(program, why), nullptr, ZK_SITE, quint64(EPERM));
    };
    UserImpersonator::checkElevatedRequest(launchInfo);
    // What the administrator is asked about is the file that runs: held open from here to its start.
    std::shared_ptr<ExecutableFile> file = ExecutableFile::open(program);
    if (!file->isOpen())
        refuse(file->whyNot());
    // Refused before anybody is asked: a consent to this start would be given for nothing.
    const QString notRoots = RootOwnedPath::whyNot(file->descriptor(), file->path());
    if (!notRoots.isEmpty())
        refuse(notRoots);
    const QString starter = ProgramStarter::whyStarter(file->descriptor(), file->path());
    if (!starter.isEmpty())
        refuse(starter);
    // A folder the user can change would let root's program write where the user's links lead.
    const QString requested = launchInfo.workingDirectory.absolutePath();
    if (!RootOwnedPath::whyNotFolder(requested).isEmpty())
        start.launchInfo.workingDirectory = QDir(QFileInfo(file->path()).path());
    start.file = file;
    return start;
}

void ProcessService::startStagedElevatedProcess(const Call& call)
{
    answer(call.request, [&]() -> QVariant {
        quint32 caller = 0;
        quint64 session = 0;
        ElevatedStart start;
        const QString expectedHash = call.arguments.at(4).toString();
        if (!guarded([&] {
                caller = callerProcessId(call.request);
                session = callerSessionId(call.request);
                ensureRoomToTrack(uint(session));
                start.launchInfo = launchInfoOf(call);
                start.requested = start.launchInfo.executablePath;
                if (m_stagedCount.value(uint(session)) >= ProgramStaging::maximumStagedPerUser) {
                    throw Exceptions::Windows::Elevation(elevationRefusal.arg(start.launchInfo.executablePath,
                                                             QStringLiteral("user %1 has %2 programs staged already")
                                                                 .arg(session)
                                                                 .arg(ProgramStaging::maximumStagedPerUser)),
                        this,
                        ZK_SITE,
                        quint64(EBUSY));
                }
                if (session != 0)
                    UserImpersonator::checkElevatedRequest(start.launchInfo);
            }))
            return QVariant();
        // Root's own program needs no copy out of anybody's reach.
        if (session == 0)
            return startProcess(call, true);
        logStart(call, true);
        const uint owner = uint(session);
        ++m_stagedCount[owner];
        const QString requested = start.launchInfo.executablePath;
        // Copying and hashing take a while: off the service's thread, as the start's own check.
        m_stagingQueues.enqueue(owner, [this, start, call, caller, session, owner, requested, expectedHash] {
            auto* watcher = new QFutureWatcher<ElevatedStart>(this);
            connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, call, caller, session, owner] {
                m_stagingQueues.done(owner);
                ElevatedStart staged;
                try {
                    staged = watcher->result();
                } catch (...) {
                    staged.error = std::current_exception();
                }
                watcher->deleteLater();
                if (staged.error) {
                    // Staging left nothing behind.
                    unstage(owner, QString());
                    answer(call.request, [&]() -> QVariant {
                        guarded([&] { std::rethrow_exception(staged.error); });
                        return QVariant();
                    });
                    return;
                }
                askElevationConsent(
                    call,
                    caller,
                    session,
                    staged,
                    [this, call, caller, session, staged] { startConsented(call, caller, session, staged); },
                    [this, staged, owner] { unstage(owner, staged.staged); });
            });
            watcher->setFuture(QtConcurrent::run(&m_stagings, [start, owner, requested, expectedHash] {
                ElevatedStart staged = start;
                try {
                    staged.staged = ProgramStaging::stage(owner, requested, expectedHash);
                    std::shared_ptr<ExecutableFile> file = ExecutableFile::open(staged.staged);
                    const QString why = file->isOpen() ? ProgramStarter::whyStarter(file->descriptor(), file->path())
                                                       : file->whyNot();
                    if (!why.isEmpty()) {
                        ProgramStaging::remove(staged.staged);
                        throw Exceptions::Windows::Elevation(
                            elevationRefusal.arg(requested, why), nullptr, ZK_SITE, quint64(EPERM));
                    }
                    staged.file = file;
                    staged.launchInfo.executablePath = staged.staged;
                    // The copy's folder is root's alone, and the program's own.
                    staged.launchInfo.workingDirectory = QDir(QFileInfo(staged.staged).path());
                } catch (...) {
                    staged.error = std::current_exception();
                }
                return staged;
            }));
        });
        answerLater();
        return QVariant();
    });
}

void ProcessService::unstage(uint ownerId, const QString& staged)
{
    if (!staged.isEmpty())
        ProgramStaging::remove(staged);
    if (--m_stagedCount[ownerId] <= 0)
        m_stagedCount.remove(ownerId);
}

void ProcessService::askElevationConsent(const Call& call,
    quint32 caller,
    quint64 session,
    const ElevatedStart& start,
    const std::function<void()>& started,
    const std::function<void()>& refused)
{
    const QString program = start.launchInfo.executablePath;
    const QString folder = start.launchInfo.workingDirectory.absolutePath();
    QMap<QString, QString> details {
        // What the administrator is asked about: the file that runs, all that it is given and where it runs.
        { QStringLiteral("program"), program },
        { QStringLiteral("command_line"), ReadableText::commandLine(program, start.launchInfo.arguments) },
        { QStringLiteral("working_directory"), folder },
    };
    // A staged copy came from a file of the user's, which the administrator may know by its own name.
    if (!start.staged.isEmpty())
        details.insert(QStringLiteral("staged_from"), start.requested);
    PolkitAuthority::checkAuthorization(subjectOf(caller, session),
        Constants::clientServiceElevationActionId,
        details,
        this,
        [this, call, program, requested = start.requested, session, started, refused](
            const PolkitAuthority::Answer& consent) {
            if (consent.verdict == PolkitAuthority::Verdict::Authorized) {
                LOG_INFO("Consent to start %1 with administrator rights for user %2", program, session);
                started();
                return;
            }
            if (refused)
                refused();
            const QString why = consent.verdict == PolkitAuthority::Verdict::NotAuthorized
                ? QStringLiteral("an administrator did not consent")
                : QStringLiteral("nobody could be asked for consent (%1)").arg(consent.reason);
            answer(call.request, [&]() -> QVariant {
                guarded([&] {
                    throw Exceptions::Windows::Elevation(
                        elevationRefusal.arg(requested, why), this, ZK_SITE, quint64(EPERM));
                });
                return QVariant();
            });
        });
    answerLater();
}

void ProcessService::startConsented(const Call& call, quint32 caller, quint64 session, const ElevatedStart& start)
{
    const ProcessLaunchInfo launchInfo = start.launchInfo;
    const std::shared_ptr<const ExecutableFile> file = start.file;
    const auto followed = [this, call, start, session](const StartOutcome& outcome) {
        // The path the caller knows the program by, also for a staged copy.
        followStarted(call, outcome, start.requested, uint(session), [this, start, session](int processId) {
            if (start.staged.isEmpty())
                return;
            if (processId > 0)
                m_stagedByRoot.insert(processId, { uint(session), start.staged });
            else
                unstage(uint(session), start.staged);
        });
    };
    // The start checks the program's signature, which hashes the whole program.
    startOffThread(
        uint(session),
        [launchInfo, file, caller, session] {
            UserImpersonator impersonator(session);
            impersonator.elevatePrivileges();
            impersonator.setProgramFile(file);
            return qint64(impersonator.startProcess(launchInfo, caller));
        },
        followed);
}

bool ProcessService::trackProcess(qint64 rootProcessId, const QString& executablePath, uint ownerId, bool rootRunning)
{
    if (m_trackedChains.contains(rootProcessId)) {
        LOG_WARN("Requested tracking of already tracked process %1, request will be ignored.", rootProcessId);
        return true;
    }
    LOG_INFO("Enabling tracking of process chain of root process %1", rootProcessId);
    return guarded([&] {
        auto* chain = new ProcessInfoChain(m_events, this);
        chain->setRouter(m_router);
        chain->setOwnerId(ownerId);
        m_trackedChains.insert(rootProcessId, chain);
        try {
            m_savedProcesses.setOwner(rootProcessId, ownerId);
            m_savedProcesses.addProcess({ 0, rootProcessId }, executablePath, rootRunning);
        } catch (...) {
            // Nothing of a tree that cannot be recorded is kept: not the chain, not its entry.
            m_trackedChains.remove(rootProcessId);
            delete chain;
            recordOutsideRequest([&] { m_savedProcesses.removeProcessChain(rootProcessId); });
            throw;
        }
        chain->setRootProcessId(ulong(rootProcessId), rootRunning);
        // A tree whose root is gone runs as the user its owner is, as far as anyone can tell.
        if (chain->userId() < 0)
            chain->setUserId(ownerId);
        chain->setAdmission([this, ownerId] { return trackedProcessCount(ownerId) < maximumTrackedProcessesPerUser; });
        chain->startTracking();
        const QPointer<ProcessInfoChain> tracked(chain);
        connect(
            chain,
            &ProcessInfoChain::chainTerminated,
            this,
            [this, tracked] {
                if (tracked)
                    onChainTerminated(tracked);
            },
            Qt::QueuedConnection);
        connect(
            chain,
            &ProcessInfoChain::processStarted,
            this,
            [this, tracked](ulong processId, ulong parentProcessId, const QString&) {
                if (tracked)
                    onProcessStarted(tracked, processId, parentProcessId);
            },
            Qt::QueuedConnection);
        connect(
            chain,
            &ProcessInfoChain::processTerminated,
            this,
            [this, tracked](ulong processId, ulong, ulong exitCode) {
                if (tracked)
                    onProcessTerminated(tracked, processId, exitCode);
            },
            Qt::QueuedConnection);
    });
}

void ProcessService::ensureRoomToTrack(uint ownerId) const
{
    if (trackedProcessCount(ownerId) >= maximumTrackedProcessesPerUser) {
        throw Exceptions::Parameter(QStringLiteral("User %1 runs %2 followed processes already")
                                        .arg(ownerId)
                                        .arg(maximumTrackedProcessesPerUser),
            this,
            ZK_SITE,
            QStringLiteral("executablePath"));
    }
}

int ProcessService::trackedProcessCount(uint ownerId) const
{
    int count = 0;
    for (const ProcessInfoChain* chain : m_trackedChains) {
        if (chain->ownerId() == ownerId)
            count += std::max(chain->processCount(), 1);
    }
    return count;
}

void ProcessService::onProcessStarted(ProcessInfoChain* chain, ulong processId, ulong parentProcessId)
{
    const qint64 root = qint64(chain->rootProcessId());
    notifyProcessStarted(chain->ownerId(), root, qint64(processId));
    recordChangeOf(chain->ownerId(), [&] {
        m_savedProcesses.addProcess({ qint64(parentProcessId), qint64(processId) }, processFilePath(qint64(processId)));
    });
}

void ProcessService::onProcessTerminated(ProcessInfoChain* chain, ulong processId, ulong exitCode)
{
    const qint64 root = qint64(chain->rootProcessId());
    notifyProcessTerminated(chain->ownerId(), root, qint64(processId), asSigned(exitCode));
    // A root's entry names its tree in the file until the whole tree has ended.
    if (qint64(processId) != root)
        recordChangeOf(chain->ownerId(), [&] { m_savedProcesses.removeProcess(qint64(processId)); });
}

void ProcessService::onChainTerminated(ProcessInfoChain* chain)
{
    const qint64 root = qint64(chain->rootProcessId());
    const qint32 exitCode = asSigned(chain->exitCode());
    const uint owner = chain->ownerId();
    // Held for a client of the owner that connects later, as the ends found at start-up are.
    if (m_server && !m_server->connections(owner).isEmpty()) {
        notifyProcessChainTerminated(owner, root, exitCode);
    } else {
        LOG_INFO(
            "No client of user %1 is connected: holding the end of the tree of root %2 for the next one", owner, root);
        m_pendingChainTerminations.append({ owner, quint32(root), exitCode });
    }
    m_trackedChains.remove(root);
    recordOutsideRequest([&] { m_savedProcesses.removeProcessChain(root); });
    // A staged copy goes with the last process of its tree.
    // A start whose process got the id of a tree's ended root is not tracked apart: its copy goes with that tree.
    for (const StagedCopy& copy : m_stagedByRoot.values(root))
        unstage(copy.ownerId, copy.path);
    m_stagedByRoot.remove(root);
    chain->deleteLater();
}

QVariant ProcessService::getCurrentProcessChain(const Call& call)
{
    const qint64 root = call.arguments.at(0).toLongLong();
    QStringList chain;
    const bool known = guarded([&] {
        // The tree as it is now: a process started a moment ago may ask its client (who asks here) before its
        // start has reached the tracking.
        m_events->catchUp();
        const ProcessInfoChain* tracked = callersChain(call, root);
        if (!tracked) {
            throw Exceptions::Parameter(QStringLiteral("No tracked process with root process ID %1").arg(root),
                this,
                ZK_SITE,
                QStringLiteral("rootProcessId"));
        }
        for (const ulong processId : tracked->processIds())
            chain.append(QString::number(processId));
    });
    if (!known)
        return QVariant();
    // The caller is told of its tree as the tracked-process file has it, so that a service killed after the answer
    // takes the tree up as the caller knew it. The changes that catching up brought are recorded once their
    // notices, queued, have run: the answer comes after them.
    const uint caller = callerUserId(call);
    QMetaObject::invokeMethod(
        this,
        [this, call, chain, caller] {
            const auto answered = [this, call, chain](bool) { answer(call.request, [&chain] { return chain; }); };
            if (m_lastChangeOf.value(caller) <= m_savedProcesses.writtenChanges()
                || !m_savedProcesses.whenWritten(answered))
                answered(true);
        },
        Qt::QueuedConnection);
    answerLater();
    return QVariant();
}

QVariant ProcessService::removeTrackedProcessesFile(const Call& call)
{
    guarded([&] {
        // The file holds every user's trees: the caller's own go.
        if (!m_savedProcesses.removeFileEntriesOf(callerUserId(call))) {
            throw Exceptions::IO::File(QStringLiteral("Could not delete tracked process file."),
                this,
                ZK_SITE,
                SavedProcessesHandler::filePath());
        }
    });
    return QVariant();
}

QVariant ProcessService::notifyClientAboutProcessChainTermination(const Call& call)
{
    guarded([&] {
        const uint caller = callerUserId(call);
        QList<PendingEnd> callers;
        for (auto it = m_pendingChainTerminations.begin(); it != m_pendingChainTerminations.end();) {
            if (it->ownerId == caller) {
                callers.append(*it);
                it = m_pendingChainTerminations.erase(it);
            } else {
                ++it;
            }
        }
        for (const PendingEnd& end : qAsConst(callers))
            notifyProcessChainTerminated(end.ownerId, end.rootProcessId, end.exitCode);
    });
    return QVariant();
}

void ProcessService::startQlnForGameId(const Call& call)
{
    answer(call.request, [&]() -> QVariant {
        quint32 caller = 0;
        quint64 session = 0;
        if (!guarded([&] {
                caller = callerProcessId(call.request);
                session = callerSessionId(call.request);
            }))
            return QVariant();
        if (session == 0)
            return restartQln(call);
        // The launcher restarts itself with administrator rights: the same consent as any such start.
        ElevatedStart restart;
        restart.launchInfo.executablePath = ProcessTable::executablePath(caller);
        restart.requested = restart.launchInfo.executablePath;
        restart.launchInfo.arguments = QProcess::splitCommand(call.arguments.at(0).toString());
        // The launcher runs again in its own folder.
        restart.launchInfo.workingDirectory = QDir(QFileInfo(restart.launchInfo.executablePath).path());
        if (!guarded([&] { UserImpersonator::checkElevatedRequest(restart.launchInfo); }))
            return QVariant();
        askElevationConsent(
            call, caller, session, restart, [this, call] { answer(call.request, [&] { return restartQln(call); }); });
        return QVariant();
    });
}

QVariant ProcessService::restartQln(const Call& call)
{
    const QString params = call.arguments.at(0).toString();
    LOG_INFO("Starting QLN with parameters %1", params);
    quint32 caller = 0;
    quint64 session = 0;
    QString recorded;
    const bool known = answeringRestartErrors([&] {
        caller = callerProcessId(call.request);
        session = callerSessionId(call.request);
        const ProcessInfoChain* chain = chainOf(caller);
        for (auto it = m_savedProcesses.entries().cbegin(); chain && it != m_savedProcesses.entries().cend(); ++it) {
            if (it.key().second == qint64(caller))
                recorded = it.value();
        }
    });
    if (!known)
        return QVariant();
    startOffThread(
        uint(session),
        [caller, recorded, session, params] {
            QLNRestarter restarter(caller, recorded);
            return restarter.restartLauncherWithAdminPermissions(session, params);
        },
        [this, call, caller](const StartOutcome& outcome) {
            answer(call.request, [&]() -> QVariant {
                answeringRestartErrors([&] {
                    if (outcome.error)
                        std::rethrow_exception(outcome.error);
                    m_events->collectChild(outcome.processId);
                    // The restarted launcher carries on the caller's tree, as the caller's child.
                    if (ProcessInfoChain* chain = chainOf(caller)) {
                        chain->onProcessStarted(ulong(outcome.processId), caller, 0);
                        catchUpWith(chain);
                    }
                });
                return QVariant();
            });
        });
    answerLater();
    return QVariant();
}

template <typename Work> bool ProcessService::answeringRestartErrors(const Work& work)
{
    try {
        work();
        return true;
    } catch (const Exceptions::IO::File::Missing& error) {
        respondError(notFoundCode, QStringLiteral("File or game not found"), error.toPeerVariantMap());
    } catch (const Exceptions::Parameter::Invalid& error) {
        respondError(invalidGameCode, QStringLiteral("Invalid game id was supplied"), error.toPeerVariantMap());
    } catch (const Exception& error) {
        respondError(failedCode, exceptionMessage + error.message(), error.toPeerVariantMap());
    } catch (const std::exception& error) {
        respondError(failedCode, standardExceptionMessage + QString::fromLocal8Bit(error.what()));
    } catch (...) {
        respondError(failedCode, unknownExceptionMessage);
    }
    return false;
}

void ProcessService::startOffThread(
    uint ownerId, const std::function<qint64()>& start, const std::function<void(const StartOutcome&)>& done)
{
    m_startQueues.enqueue(ownerId, [this, ownerId, start, done] {
        // The new process must not be collected unseen before done() takes it into care.
        m_events->holdUnclaimedChildren();
        auto* watcher = new QFutureWatcher<StartOutcome>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, ownerId, done] {
            const StartOutcome outcome = watcher->result();
            watcher->deleteLater();
            {
                const auto release = qScopeGuard([this] { m_events->releaseUnclaimedChildren(); });
                done(outcome);
            }
            m_startQueues.done(ownerId);
        });
        watcher->setFuture(QtConcurrent::run(&m_starts, [start] {
            StartOutcome outcome;
            try {
                outcome.processId = start();
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        }));
    });
}

uint ProcessService::callerUserId(const Call& call) const
{
    // On this system a caller's session is its user.
    return uint(callerSessionId(call.request));
}

ProcessInfoChain* ProcessService::callersChain(const Call& call, qint64 rootProcessId) const
{
    ProcessInfoChain* chain = m_trackedChains.value(rootProcessId);
    return chain && chain->ownerId() == callerUserId(call) ? chain : nullptr;
}

ProcessInfoChain* ProcessService::chainOf(qint64 processId) const
{
    for (ProcessInfoChain* chain : m_trackedChains) {
        if (chain->processIds().contains(ulong(processId)))
            return chain;
    }
    return nullptr;
}

void ProcessService::notifyProcessStarted(
    uint ownerId, qint64 rootProcessId, qint64 processId, const QString& startedProgram)
{
    QString name = processFileName(processId);
    if (name.isEmpty())
        name = startedProgram;
    notify(ownerId, processStartedMethod, { rootProcessId, processId, name });
}

void ProcessService::notifyProcessTerminated(uint ownerId, qint64 rootProcessId, qint64 processId, qint32 exitCode)
{
    notify(ownerId, processTerminatedMethod, { rootProcessId, processId, exitCode });
}

void ProcessService::notifyProcessChainTerminated(uint ownerId, qint64 rootProcessId, qint32 exitCode)
{
    notify(ownerId, processChainTerminatedMethod, { rootProcessId, exitCode });
}

void ProcessService::notify(uint ownerId, const QString& method, const QJsonArray& parameters)
{
    if (m_noticeHolds.value(ownerId) > 0) {
        m_heldNotices[ownerId].append({ method, parameters });
        return;
    }
    if (m_server)
        m_server->notifyConnectedClients(ownerId, method, parameters);
}

void ProcessService::releaseNotices(uint ownerId)
{
    if (--m_noticeHolds[ownerId] > 0)
        return;
    m_noticeHolds.remove(ownerId);
    for (const auto& [method, parameters] : m_heldNotices.take(ownerId))
        notify(ownerId, method, parameters);
}

}

#include "moc_ProcessService.cpp"
