/*
 * Provides two thread pools shared by the whole process, and a way to run a call on the
 * application's thread before waiting events of normal priority. Such a call travels as an event
 * together with its guard: it is posted at high priority to one shared receiver, whose event()
 * runs it if the guarded object still exists.
 */
#include "client/modules/patching/actions/FileSystemPool.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThreadPool>

namespace Modules::Patching {

namespace {

constexpr int fileSystemThreads = 8;
// Enough for a run's transfers in flight and the files fetched ahead of their turn to sync at once.
constexpr int syncingThreads = 32;

class SizedPool : public QThreadPool
{
public:
    explicit SizedPool(int threads) { setMaxThreadCount(threads); }
};

Q_GLOBAL_STATIC_WITH_ARGS(SizedPool, sharedFileSystemPool, (fileSystemThreads))
Q_GLOBAL_STATIC_WITH_ARGS(SizedPool, sharedSyncingPool, (syncingThreads))

const QEvent::Type parcelType = QEvent::Type(QEvent::registerEventType());

class Parcel : public QEvent
{
public:
    Parcel(const QPointer<QObject>& guard, std::function<void()> call)
        : QEvent(parcelType)
        , guard(guard)
        , call(std::move(call))
    {
    }

    QPointer<QObject> guard;
    std::function<void()> call;
};

// Receives the parcels on the application's thread, whatever thread made it first.
class Desk : public QObject
{
public:
    Desk() { moveToThread(QCoreApplication::instance()->thread()); }

    bool event(QEvent* event) override
    {
        if (event->type() != parcelType)
            return QObject::event(event);
        auto* parcel = static_cast<Parcel*>(event);
        if (parcel->guard)
            parcel->call();
        return true;
    }
};

Q_GLOBAL_STATIC(Desk, desk)

}

void postAheadOfQueue(const QPointer<QObject>& guard, std::function<void()> call)
{
    // Qt keeps events of equal priority in posting order, so these calls overtake normal events
    // but not one another. The event queue takes ownership of the parcel.
    QCoreApplication::postEvent(desk(), new Parcel(guard, std::move(call)), Qt::HighEventPriority);
}

QThreadPool* fileSystemPool()
{
    return sharedFileSystemPool();
}

QThreadPool* syncingPool()
{
    return sharedSyncingPool();
}

}
