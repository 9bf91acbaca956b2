#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QString>
#include <QThread>

#include <atomic>

namespace ClientService {

// Follows on a thread of its own whether the launcher service runs, by looking at the named mutex that the
// running service holds a few times a second, and reports each change. A mutex whose holder died counts as
// gone (see SystemMutex), so a service killed without cleaning up reads as stopped.
class ServiceWatcher : public QThread
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // How long one look at the mutex waits for it, and how long the loop rests while the service is stopped.
    static constexpr int passMilliseconds = 200;

    ServiceWatcher(const QString& mutexName, QObject* parent = nullptr);

    // Ends the loop after its current wait; the owner then waits for the thread.
    void requestStop();

signals:
    // Declared for listeners of the service's whole life; the watcher cannot tell these states apart from the
    // mutex and never emits them.
    void serviceStopping();
    // Emitted on the watcher's thread.
    void serviceStopped();
    void serviceStarted();
    void serviceStarting();

protected:
    void run() override;

private:
    const QString m_mutexName;
    std::atomic<bool> m_stopRequested { false };
};

}
