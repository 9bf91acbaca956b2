#include "lumet/browser/MessageLoop.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>

namespace lumet {

namespace {

std::atomic<MessageLoop*> current { nullptr };

}

MessageLoop::MessageLoop()
    : m_owningThread(QThread::currentThread())
{
    current = this;
}

MessageLoop::~MessageLoop()
{
    MessageLoop* self = this;
    current.compare_exchange_strong(self, nullptr);
    QMutexLocker locker(&m_lock);
    m_queue.clear();
    // Destroyed elsewhere than on its thread, the receiver must not be deleted here; its queued tasks die with it.
    if (m_receiver) {
        if (QThread::currentThread() == m_owningThread)
            delete m_receiver;
        else
            m_receiver->deleteLater();
    }
}

MessageLoop* MessageLoop::Current()
{
    return current;
}

bool MessageLoop::RunsTasksOnCurrentThread() const
{
    return QThread::currentThread() == m_owningThread;
}

void MessageLoop::PostTask(Task task)
{
    QMutexLocker locker(&m_lock);
    if (m_receiver)
        deliver(std::move(task));
    else
        m_queue.push_back(std::move(task));
}

void MessageLoop::deliver(Task task)
{
    // A queued call to the receiver: events of one sender arrive in order, and those still waiting when the
    // receiver is deleted are dropped with it.
    QMetaObject::invokeMethod(m_receiver, std::move(task), Qt::QueuedConnection);
}

void MessageLoop::Start()
{
    Q_ASSERT(RunsTasksOnCurrentThread());
    QMutexLocker locker(&m_lock);
    if (m_receiver)
        return;
    m_receiver = new QObject;
    while (!m_queue.empty()) {
        deliver(std::move(m_queue.front()));
        m_queue.pop_front();
    }
}

void MessageLoop::Stop()
{
    if (!RunsTasksOnCurrentThread()) {
        PostTask([this] { Stop(); });
        return;
    }
    QMutexLocker locker(&m_lock);
    delete m_receiver;
    m_receiver = nullptr;
}

}
