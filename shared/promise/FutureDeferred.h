#pragma once

#include "shared/promise/Deferred.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QSharedPointer>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <type_traits>

namespace QtPromise {

// A deferred for a QFuture (work on a thread pool): resolves when the future finishes, with an invalid
// QVariant for a QFuture<void> and with the QVariantList of its results otherwise; rejects with the
// exception the work threw (its QVariant; exceptions outside the Exception family become an
// Exceptions::InternalError) or, for a canceled future, with an Exceptions::InternalError; notifies the
// future's progress value. Create it in a thread with an event loop: the continuations of the future
// arrive there.
class FutureDeferred : public Deferred
{
    Q_OBJECT
public:
    using Ptr = QSharedPointer<FutureDeferred>;

    template <typename T> static Ptr create(const QFuture<T>& future);

private:
    FutureDeferred() = default;

    // Takes the outcome out of the finished future; throws what the work threw.
    using Outcome = std::function<QVariant()>;
    void watch(QFutureWatcherBase* watcher, const Outcome& outcome);
    void onFinished(QFutureWatcherBase* watcher, const Outcome& outcome);
};

template <typename T> FutureDeferred::Ptr FutureDeferred::create(const QFuture<T>& future)
{
    Ptr deferred(new FutureDeferred());
    auto* watcher = new QFutureWatcher<T>(deferred.data());
    deferred->watch(watcher, [watcher]() -> QVariant {
        if constexpr (std::is_void_v<T>) {
            watcher->future().waitForFinished();
            return QVariant();
        } else {
            QVariantList results;
            const QList<T> values = watcher->future().results();
            for (const T& value : values)
                results.append(QVariant::fromValue(value));
            return results;
        }
    });
    watcher->setFuture(future);
    return deferred;
}

}
