/*
 * A repeating timer drives the watch: each tick asks one blocking question, which either clears or
 * raises the count of answers without a process. The timer's active state is the only record of
 * whether the watch is on, so start, stop and ask all work through it.
 */
#include "client/modules/ipc/clientService/ProcessTreeWatch.h"

#include "client/modules/ipc/clientService/IClientServiceModule.h"
#include "shared/exceptions/Exception.h"
#include "shared/module/ModuleRegistry.h"

ProcessTreeWatch::ProcessTreeWatch(QObject* parent)
    : QObject(parent)
{
    m_timer.setInterval(defaultInterval);
    connect(&m_timer, &QTimer::timeout, this, &ProcessTreeWatch::ask);
}

void ProcessTreeWatch::setInterval(std::chrono::milliseconds interval)
{
    m_timer.setInterval(interval);
}

void ProcessTreeWatch::start(qint64 rootProcessId)
{
    m_rootProcessId = rootProcessId;
    // A new root must not inherit a count from the last one. With the default 10000 ms, the
    // earliest report comes about 20 seconds after start.
    m_goneAnswers = 0;
    m_timer.start();
}

void ProcessTreeWatch::stop()
{
    m_timer.stop();
}

bool ProcessTreeWatch::isWatching() const
{
    return m_timer.isActive();
}

void ProcessTreeWatch::ask()
{
    QString answer;
    try {
        const QStringList processes
            = ModuleRegistry::instance()->getModule<IClientServiceModule>()->getCurrentProcessChain(m_rootProcessId);
        if (!processes.isEmpty()) {
            m_goneAnswers = 0;
            return;
        }
        answer = QStringLiteral("no process runs");
    } catch (const Exception& error) {
        answer = error.message();
    }
    // The question may have brought the notice along, and its receiver stopped the watch.
    if (!m_timer.isActive() || ++m_goneAnswers < 2)
        return;
    // Stopped before the signal, so that a receiver may start the next watch from its slot without
    // having it ended here.
    m_timer.stop();
    emit treeGone(answer);
}

#include "moc_ProcessTreeWatch.cpp"
