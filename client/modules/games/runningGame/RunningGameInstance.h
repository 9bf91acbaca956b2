#pragma once

#include "client/modules/games/gameConfiguration/StartOption.h"
#include "client/modules/games/runningGame/TrackedProcess.h"
#include "client/modules/ipc/clientService/ProcessTreeWatch.h"
#include "shared/logging/ObjectLogContext.h"
#include "shared/utils/ProcessLaunchInfo.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

#include <chrono>
#include <functional>

class GameSession;
class IGame;

// One start of one game: starts the game's program through the launcher service, follows the process tree the
// service reports for it, measures the play time and announces the end of the whole tree with terminated.
// The running-game module creates, configures, starts and disposes of it. The end of the tree is not left to the
// service's notice alone: when the service knows no process of the tree any more and no notice came
// (ProcessTreeWatch), the game has ended all the same, with its exit code unknown.
class RunningGameInstance : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // The variables every started game finds in its environment.
    static const QString sessionIdVariable;
    static const QString clientApplicationIdVariable;

    // Connects to the launcher service's process notices.
    explicit RunningGameInstance(QObject* parent = nullptr);
    ~RunningGameInstance() override;

    void setGame(IGame* game) { m_game = game; }
    IGame* game() const { return m_game; }
    void setLaunchInfo(const ProcessLaunchInfo& launchInfo) { m_launchInfo = launchInfo; }
    ProcessLaunchInfo launchInfo() const { return m_launchInfo; }
    void setStartOption(const StartOption& startOption) { m_startOption = startOption; }
    StartOption startOption() const { return m_startOption; }
    void setGameSession(GameSession* session) { m_gameSession = session; }
    GameSession* gameSession() const { return m_gameSession; }
    // Empty when there is no session.
    QString sessionId() const;
    qint64 rootProcessId() const { return m_rootProcessId; }
    TrackedProcesses processes() const { return m_processes; }
    // Whether the process with that id is one of the tree's and still runs: the process that was reported, not one
    // that got its id after it ended (its end may not have been reported yet).
    bool isRunningMember(qint64 processId) const;
    // Whole seconds since the start; 0 when it was never started.
    int elapsedSeconds() const;

    // Starts the program (elevated when the start option asks for it); false when the service did not start it.
    bool start();
    // Raises the windows of the game's processes.
    void bringToFront();
    // How often the service is asked about the tree while it runs.
    void setTreeCheckInterval(std::chrono::milliseconds interval);

signals:
    // The whole process tree has ended; CrashExit when its exit code is not 0.
    void terminated(RunningGameInstance* runningGame,
        const IGame* game,
        const QString& sessionId,
        QProcess::ExitStatus processStatus);

private slots:
    void onProcessStarted(qlonglong rootProcessId, qlonglong processId, const QString& processName);
    void onProcessTerminated(qlonglong rootProcessId, qlonglong processId, int exitCode);
    void onProcessChainTerminated(qlonglong processId, int exitCode);

private:
    // While the start waits for the service's answer the root is not known yet, but the service may already
    // report on the tree (the notice of the root's start always comes first, and a program that ends at once
    // ends its tree before the answer is read): such notices are held and replayed once the root is known.
    bool holdWhileStarting(const std::function<void()>& replay);
    void onTreeGone(const QString& answer);

    IGame* m_game = nullptr;
    ProcessLaunchInfo m_launchInfo;
    StartOption m_startOption;
    GameSession* m_gameSession = nullptr;
    QElapsedTimer m_playTimer;
    qint64 m_rootProcessId = 0;
    TrackedProcesses m_processes;
    bool m_starting = false;
    QList<std::function<void()>> m_heldNotices;
    bool m_terminated = false;
    ProcessTreeWatch m_treeWatch;
};

Q_DECLARE_METATYPE(RunningGameInstance*)
