#pragma once

#include "service/localServiceServer/BaseService.h"
#include "service/localServiceServer/processService/SavedProcessesHandler.h"
#include "service/localServiceServer/processService/UserQueues.h"
#include "shared/platform/PolkitAuthority.h"
#include "shared/platform/ProcessEventSource.h"
#include "shared/utils/ProcessLaunchInfo.h"

#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>

class ExecutableFile;
class JsonRpcLocalServer;

namespace ZKService {

class ProcessChainRouter;
class ProcessInfoChain;

// The service "ProcessService": starts programs for its callers, as the caller's user or with administrator
// rights (UserImpersonator), follows the whole process tree of each (ProcessInfoChain) and tells the connected
// clients of each start and end in a tree and of each tree's end ("ProcessNotificationService.*"). The trees are
// recorded in the tracked-process file (SavedProcessesHandler): a service started again takes up the trees that
// still run and holds the ends of those that ended meanwhile until a client asks for them. A tree that ends
// while no client of its owner is connected is held the same way. It also restarts a game's own launcher with
// administrator rights (QLNRestarter).
//
// Every tree belongs to the user whose peer started it: only that user's connections hear of it, and a user's
// queries, flushes of held ends and removals of the tracked-process file reach only that user's own trees (a tree
// of another user is answered as one that is not tracked). A tree taken up from a file that recorded no owner
// belongs to root. One user follows at most maximumTrackedProcessesPerUser processes at once: a start beyond
// that is refused, and further processes of the user's trees are not followed.
//
// Every start takes the program and its arguments as a list: nothing is ever given to a shell.
//
// A start with administrator rights for a caller who is not root needs the consent of the machine's policy for
// the calling process, asked of polkit for each start (the action Constants::clientServiceElevationActionId,
// which by default asks an administrator to authenticate). Without a consent, or without polkit to ask,
// nothing starts. The program's signature is checked before anybody is asked, and the start itself checks it again
// on the image that runs; both hash the program, so both run on a thread of their own: the caller is answered when
// it is done, and the service goes on serving meanwhile. A root caller's elevated start
// is an ordinary start of root's.
//
// What the administrator is asked about is what runs: the program is resolved to its file before polkit is asked
// (no link on its path, no script), the consent names that file, its whole command line and its working folder,
// and the start executes that very file. What no consent could make start is refused before anybody is asked
// (UserImpersonator::checkElevatedRequest, ProgramStarter), and the command line is shown with every character
// that would change how it reads escaped (ReadableText). The program runs in the requested folder only when root alone
// can change that folder, else in its own. startStagedElevatedProcess does the same for a program of the caller's own,
// downloaded where the caller may write: the service copies it where root alone can change it and checks the copy
// before anybody is asked (ProgramStaging); the copy runs and goes when its tree ends.
class ProcessService : public BaseService
{
    Q_OBJECT
    Q_CLASSINFO("serviceName", "ProcessService")

public:
    // The notifications go to the clients of the server. mode: where the process events come from (the scan of
    // /proc can be asked for, for tests of it; the service takes the kernel's events where it may).
    // Far more than the games and installers one user runs at once.
    static constexpr int maximumTrackedProcessesPerUser = 512;
    // The tracked-process file is written no more often than this, off the service's thread; a start is answered
    // once its tree is in the file, which takes at most this long beyond the write itself.
    static constexpr int trackedProcessesWriteIntervalMs = 200;

    explicit ProcessService(JsonRpcLocalServer* server,
        ProcessEventSource::Mode mode = ProcessEventSource::Mode::Automatic,
        QObject* parent = nullptr);
    ~ProcessService() override;

    const ProcessEventSource& events() const { return *m_events; }

private:
    // A start with administrator rights as the administrator is asked about it.
    struct ElevatedStart
    {
        // What runs: the file (open, started through its descriptor), its arguments, its folder.
        ProcessLaunchInfo launchInfo;
        std::shared_ptr<const ExecutableFile> file;
        // The program as the caller named it.
        QString requested;
        // The staged copy, when the program is one; it goes when the start fails or its tree ends.
        QString staged;
        // What staging threw.
        std::exception_ptr error;
    };
    struct StagedCopy
    {
        uint ownerId;
        QString path;
    };

    QVariant startProcess(const Call& call, bool elevated);
    void startElevatedProcess(const Call& call);
    // The start the caller asks for, refused (Exceptions::Windows::Elevation) before anybody is asked for consent
    // when it could never pass: the program is not the file its path names without a link, is a script, or is not
    // root's alone. Its working folder is the requested one when that is root's
    // alone, else the program's own. Reads the program's file and folders: off the service's thread.
    static ElevatedStart elevatedStartOf(const ProcessLaunchInfo& launchInfo);
    // Stages the caller's program (ProgramStaging), then starts the copy as startElevatedProcess starts a program.
    void startStagedElevatedProcess(const Call& call);
    // Removes the staged copy (none: staging failed) and frees its place among the user's.
    void unstage(uint ownerId, const QString& staged);
    // Asks polkit whether the caller may make the start with administrator rights; runs started() with the
    // consent, and refused() and answers the request with the refusal without it. The request is answered later
    // either way.
    void askElevationConsent(const Call& call,
        quint32 caller,
        quint64 session,
        const ElevatedStart& start,
        const std::function<void()>& started,
        const std::function<void()>& refused = {});
    // Makes the start with administrator rights, off the service's thread, and answers.
    void startConsented(const Call& call, quint32 caller, quint64 session, const ElevatedStart& start);
    // What a start off the service's thread gives back: the process, or what the start threw.
    struct StartOutcome
    {
        qint64 processId = 0;
        std::exception_ptr error;
    };
    // Runs the start off the service's thread, on the owner's queue (after the owner's earlier starts), and done()
    // with its outcome on the service's thread. A start waits for its new process to report, which the owner can
    // make last (a file or a folder on a file system that does not answer): it holds only the owner's own
    // starts.
    void startOffThread(
        uint ownerId, const std::function<qint64()>& start, const std::function<void(const StartOutcome&)>& done);
    // Runs the work; what it throws is answered as a restart's error. False then.
    template <typename Work> bool answeringRestartErrors(const Work& work);
    // Answers the start: follows and announces the started program's tree and, once the tree is in the
    // tracked-process file, answers with its process id. followed() gets that id, or 0 when the start failed or its
    // tree could not be followed (the request was answered with the error).
    void followStarted(const Call& call,
        const StartOutcome& outcome,
        const QString& executablePath,
        uint ownerId,
        const std::function<void(int)>& followed = {});
    // Takes in what a tree that has just begun to be followed did before.
    void catchUpWith(ProcessInfoChain* chain);
    QVariant getCurrentProcessChain(const Call& call);
    QVariant removeTrackedProcessesFile(const Call& call);
    QVariant notifyClientAboutProcessChainTermination(const Call& call);
    void startQlnForGameId(const Call& call);
    QVariant restartQln(const Call& call);

    // Begins to follow the tree of the root; false when that failed (the request was answered with the error,
    // and nothing of the tree is kept).
    bool trackProcess(qint64 rootProcessId, const QString& executablePath, uint ownerId, bool rootRunning = true);
    // Throws when the user follows as many processes as one user may.
    void ensureRoomToTrack(uint ownerId) const;
    int trackedProcessCount(uint ownerId) const;
    void onProcessStarted(ProcessInfoChain* chain, ulong processId, ulong parentProcessId);
    void onProcessTerminated(ProcessInfoChain* chain, ulong processId, ulong exitCode);
    void onChainTerminated(ProcessInfoChain* chain);

    // The name is that of the process's program; when that cannot be read, startedProgram's.
    void notifyProcessStarted(
        uint ownerId, qint64 rootProcessId, qint64 processId, const QString& startedProgram = QString());
    void notifyProcessTerminated(uint ownerId, qint64 rootProcessId, qint64 processId, qint32 exitCode);
    void notifyProcessChainTerminated(uint ownerId, qint64 rootProcessId, qint32 exitCode);
    // Sends the notification to the owner's clients, or holds it while a start of the owner waits for its answer.
    void notify(uint ownerId, const QString& method, const QJsonArray& parameters);
    // A start of the owner was answered: what it held goes out, in its order.
    void releaseNotices(uint ownerId);

    // The tree the process is a live member of; null when none.
    ProcessInfoChain* chainOf(qint64 processId) const;
    // The caller's tree of that root; null when it is none of the caller's.
    ProcessInfoChain* callersChain(const Call& call, qint64 rootProcessId) const;
    uint callerUserId(const Call& call) const;
    // Runs the work; what it throws is answered as the error of the request being handled (code 1). False then.
    template <typename Work> bool guarded(const Work& work);
    // Runs a change of the tracked-process file outside a request: a failure is logged, the service goes on.
    template <typename Change> void recordOutsideRequest(const Change& change);
    // The same for a change of the owner's tree that the owner may be told of before it is written.
    template <typename Change> void recordChangeOf(uint ownerId, const Change& change);

    QPointer<JsonRpcLocalServer> m_server;
    ProcessEventSource* m_events;
    ProcessChainRouter* m_router;
    QMap<qint64, ProcessInfoChain*> m_trackedChains;
    // The ends of trees held for their owners' next client.
    struct PendingEnd
    {
        uint ownerId;
        quint32 rootProcessId;
        qint32 exitCode;
    };
    QList<PendingEnd> m_pendingChainTerminations;
    SavedProcessesHandler m_savedProcesses;
    // The starts of each user whose answers wait for the tracked-process file, and what the user is to hear after.
    QMap<uint, int> m_noticeHolds;
    QMap<uint, QList<QPair<QString, QJsonArray>>> m_heldNotices;
    // The last change of each user's trees (SavedProcessesHandler::changes) that the user may be told of.
    QMap<uint, quint64> m_lastChangeOf;
    // The starts and the checks of signatures before them, off the service's thread: one a user at a time.
    QThreadPool m_starts;
    UserQueues m_startQueues;
    // The stagings, apart from the starts, one a user at a time (a user's room bounds how many wait).
    QThreadPool m_stagings;
    UserQueues m_stagingQueues;
    // The staged copies by the root of the tree that runs them, and how many each user has staged.
    QMultiMap<qint64, StagedCopy> m_stagedByRoot;
    QMap<uint, int> m_stagedCount;
};

}
