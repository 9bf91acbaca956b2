#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtConcurrent>

#include <functional>
#include <type_traits>
#include <utility>

class QThreadPool;

namespace Modules::Patching {

// The threads on which actions work on names in the file system: looks at them, new files, and the renames that
// put files in place (with the sync before, for a file nothing synced ahead). Apart from the global pool, which
// hashes, so that neither kind of work queues behind the other; and a few, more than the machine may have cores,
// since such work often waits for the disk, but no more: the kernel makes and renames the names of one folder one
// at a time, and a thread waiting for that lock spins, which costs a run of thousands of small files more
// processor time than the threads save.
QThreadPool* fileSystemPool();
// The threads that sync files fetched ahead of their turn, and a run's folders at its end: many, since a sync
// mostly waits for the disk, and the file system serves many syncs at once.
QThreadPool* syncingPool();

// How a result reaches its receiver: after whatever already waits for the receiver's thread, or, on the path that
// every file of a run takes one after another (the turns), ahead of it.
enum class Delivery { InOrder, AheadOfQueue };

// Calls call on the application's thread ahead of the events waiting there, unless the guarded object has gone by
// then. Safe from any thread.
void postAheadOfQueue(const QPointer<QObject>& guard, std::function<void()> call);

// Runs the work on the pool and hands its result to deliver on the receiver's thread, as a future watched there
// would, without what a watcher costs (it looks up the machine's processors when made, and posts several events
// for each job), which thousands of small files feel. The future returned waits for the work (running it at once
// when it has not begun) and keeps its result. The receiver waits for every such future before it goes. A delivery
// ahead of the queue needs a receiver on the application's thread; any other gets its result in order.
template <typename Work, typename Deliver>
auto runAndDeliver(
    QThreadPool* pool, QObject* receiver, Work work, Deliver deliver, Delivery delivery = Delivery::InOrder)
{
    using Result = std::invoke_result_t<Work&>;
    const bool ahead = delivery == Delivery::AheadOfQueue && QCoreApplication::instance()
        && receiver->thread() == QCoreApplication::instance()->thread();
    const QPointer<QObject> guard = ahead ? receiver : nullptr;
    return QtConcurrent::run(pool, [receiver, guard, ahead, work, deliver]() mutable -> Result {
        if constexpr (std::is_void_v<Result>) {
            work();
            if (ahead)
                postAheadOfQueue(guard, deliver);
            else
                QMetaObject::invokeMethod(receiver, deliver, Qt::QueuedConnection);
        } else {
            Result result = work();
            auto call = [deliver, result]() mutable { deliver(result); };
            if (ahead)
                postAheadOfQueue(guard, std::move(call));
            else
                QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
            return result;
        }
    });
}

}
