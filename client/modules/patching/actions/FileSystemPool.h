#pragma once

#include <QMetaObject>
#include <QObject>
#include <QtConcurrent>

#include <type_traits>
#include <utility>

class QThreadPool;

namespace Modules::Patching {

// The threads on which actions work on the file system: looks at names, new files, syncs and the renames that
// follow them. Apart from the global pool, which hashes, so that neither kind of work queues behind the other;
// with more threads than the machine has cores, since such work mostly waits for the disk, and the file system
// serves many syncs at once.
QThreadPool* fileSystemPool();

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
