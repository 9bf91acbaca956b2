/*
 * Serialises work per user: enqueue starts or parks a piece, and each piece must end with one
 * done, which starts the next.
 */
#include "service/localServiceServer/processService/UserQueues.h"

namespace ZKService {

void UserQueues::enqueue(uint userId, const std::function<void()>& work)
{
    if (m_running.contains(userId)) {
        m_waiting[userId].append(work);
        return;
    }
    // Marked before the work runs, so that work calling done at once finds its user running.
    m_running.insert(userId);
    work();
}

void UserQueues::done(uint userId)
{
    QList<std::function<void()>> waiting = m_waiting.take(userId);
    if (waiting.isEmpty()) {
        m_running.remove(userId);
        return;
    }
    const std::function<void()> next = waiting.takeFirst();
    if (!waiting.isEmpty())
        m_waiting.insert(userId, waiting);
    next();
}

}
