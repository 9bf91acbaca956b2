#pragma once

#include <QMetaObject>
#include <QObject>
#include <QtConcurrent>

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

// Runs the work on the pool and hands its result to deliver on the receiver's thread, as a future watched there
// would, without what a watcher costs (it looks up the machine's processors when made, and posts several events
// for each job), which thousands of small files feel. The future returned waits for the work (running it at once
// when it has not begun) and keeps its result. The receiver waits for every such future before it goes.
template <typename Work, typename Deliver>
auto runAndDeliver(QThreadPool* pool, QObject* receiver, Work work, Deliver deliver)
{
    using Result = std::invoke_result_t<Work&>;
    return QtConcurrent::run(pool, [receiver, work, deliver]() mutable -> Result {
        if constexpr (std::is_void_v<Result>) {
            work();
            QMetaObject::invokeMethod(receiver, deliver, Qt::QueuedConnection);
        } else {
            Result result = work();
            QMetaObject::invokeMethod(
                receiver, [deliver, result]() mutable { deliver(result); }, Qt::QueuedConnection);
            return result;
        }
    });
}

}
