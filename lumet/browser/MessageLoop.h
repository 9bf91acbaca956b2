#pragma once

#include <QMutex>

#include <deque>
#include <functional>

class QObject;
class QThread;

namespace lumet {

// Carries work from any thread to the thread that created the loop (the Qt main thread), where it runs inside
// that thread's event loop. Tasks posted before Start wait and run after it, in the order they were posted and
// before anything posted later; tasks posted after Stop never run.
class MessageLoop
{
public:
    using Task = std::function<void()>;

    MessageLoop();
    ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // The live loop, or null.
    static MessageLoop* Current();

    bool RunsTasksOnCurrentThread() const;
    // Any thread.
    void PostTask(Task task);
    // On the owning thread: from now on tasks are delivered; the waiting ones go first.
    void Start();
    // Any thread; stops delivery on the owning thread (later when called elsewhere). Tasks that are on their way
    // and those posted later do not run.
    void Stop();

private:
    void deliver(Task task);

    mutable QMutex m_lock;
    // Receives the tasks on the owning thread; exists between Start and Stop.
    QObject* m_receiver = nullptr;
    QThread* const m_owningThread;
    std::deque<Task> m_queue;
};

}
