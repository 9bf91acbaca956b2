#include "shared/promise/PromiseSitter.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

namespace QtPromise {

namespace {

struct Entry
{
    Promise::Ptr promise;
    // The continuation that tells the sitter that the promise settled.
    Promise::Ptr watcher;
    QList<QMetaObject::Connection> contextConnections;
};

QMutex instanceMutex;
PromiseSitter* sitterInstance = nullptr;

void dropInstance()
{
    QMutexLocker lock(&instanceMutex);
    delete sitterInstance;
    sitterInstance = nullptr;
}

}

struct PromiseSitter::Held
{
    mutable QMutex mutex;
    // By a serial number rather than the promise's address, which a later promise may reuse while a
    // notification about the earlier one is still on its way.
    QHash<quint64, Entry> entries;
    quint64 nextSerial = 1;

    // Under the lock.
    quint64 serialOf(const Promise* promise) const
    {
        for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
            if (entry->promise.data() == promise)
                return entry.key();
        }
        return 0;
    }

    // Takes the entry out; the caller lets it go outside the lock, since releasing a chain runs destructors
    // that must not find the lock taken.
    Entry take(quint64 serial)
    {
        QMutexLocker lock(&mutex);
        Entry entry = entries.take(serial);
        for (const QMetaObject::Connection& connection : qAsConst(entry.contextConnections))
            QObject::disconnect(connection);
        return entry;
    }
};

PromiseSitter::PromiseSitter(QObject* parent)
    : QObject(parent)
    , m_held(QSharedPointer<Held>::create())
{
}

PromiseSitter::~PromiseSitter()
{
    QHash<quint64, Entry> entries;
    {
        QMutexLocker lock(&m_held->mutex);
        entries.swap(m_held->entries);
        for (const Entry& entry : qAsConst(entries)) {
            for (const QMetaObject::Connection& connection : entry.contextConnections)
                QObject::disconnect(connection);
        }
    }
}

PromiseSitter* PromiseSitter::instance()
{
    QMutexLocker lock(&instanceMutex);
    if (!sitterInstance) {
        sitterInstance = new PromiseSitter();
        if (QCoreApplication* application = QCoreApplication::instance()) {
            sitterInstance->moveToThread(application->thread());
            qAddPostRoutine(&dropInstance);
        }
    }
    return sitterInstance;
}

void PromiseSitter::add(const Promise::Ptr& promise, const QObject* context)
{
    add(promise, context ? QList<const QObject*> { context } : QList<const QObject*>());
}

void PromiseSitter::add(const Promise::Ptr& promise, const QList<const QObject*>& contexts)
{
    if (!promise || !promise->isPending())
        return;
    const QWeakPointer<Held> held = m_held.toWeakRef();
    const auto release = [held](quint64 serial) {
        if (const QSharedPointer<Held> strong = held.toStrongRef())
            strong->take(serial);
    };

    quint64 serial = 0;
    bool known = false;
    {
        QMutexLocker lock(&m_held->mutex);
        serial = m_held->serialOf(promise.data());
        known = serial != 0;
        if (!known) {
            serial = m_held->nextSerial++;
            m_held->entries.insert(serial, Entry { promise, Promise::Ptr(), {} });
        }
    }

    QList<QMetaObject::Connection> connections;
    for (const QObject* context : contexts) {
        if (context)
            connections.append(QObject::connect(context, &QObject::destroyed, [release, serial] { release(serial); }));
    }

    // Attached outside the lock: on a promise that settles meanwhile it runs at once and takes the entry.
    Promise::Ptr watcher;
    if (!known)
        watcher = promise->always([release, serial] { release(serial); });

    QMutexLocker lock(&m_held->mutex);
    auto entry = m_held->entries.find(serial);
    if (entry == m_held->entries.end()) {
        // Settled or dropped meanwhile.
        for (const QMetaObject::Connection& connection : qAsConst(connections))
            QObject::disconnect(connection);
        lock.unlock();
        return;
    }
    entry->contextConnections += connections;
    if (watcher)
        entry->watcher = watcher;
}

bool PromiseSitter::contains(const Promise::Ptr& promise) const
{
    QMutexLocker lock(&m_held->mutex);
    return promise && m_held->serialOf(promise.data()) != 0;
}

bool PromiseSitter::remove(const Promise::Ptr& promise)
{
    if (!promise)
        return false;
    quint64 serial = 0;
    {
        QMutexLocker lock(&m_held->mutex);
        serial = m_held->serialOf(promise.data());
    }
    const Entry entry = m_held->take(serial);
    return !entry.promise.isNull();
}

int PromiseSitter::count() const
{
    QMutexLocker lock(&m_held->mutex);
    return m_held->entries.size();
}

}

#include "moc_PromiseSitter.cpp"
