#pragma once

#include <QList>
#include <QMap>
#include <QSet>

#include <functional>

namespace ZKService {

// The work the service does for each user (starts, signature checks, stagings), one piece of a user's at a time:
// whatever one user makes wait (a file held, a folder that never answers, a large file to hash, a flood of calls)
// holds that user's own work only, never another user's. How much of a user's work waits is bounded by what
// the server lets one user have in flight. Used on the service's thread only.
class UserQueues
{
public:
    // Runs the work now when the user has none running, else once the user's earlier work is done.
    void enqueue(uint userId, const std::function<void()>& work);
    // The user's running work is done: the next waiting piece runs.
    void done(uint userId);

private:
    QSet<uint> m_running;
    QMap<uint, QList<std::function<void()>>> m_waiting;
};

}
