/*
 * Builds promise chains on top of Deferred. chain creates a new deferred, attaches a continuation
 * to the current one and returns a promise for the new one. That continuation runs the callback
 * and then passes the outcome on, rejects, or calls follow to adopt the outcome of a returned
 * promise. all gathers several sources into one deferred, and allSettled wraps each source so that
 * it resolves either way before handing the wrappers to all.
 */
#include "shared/promise/Promise.h"

#include "shared/exceptions/InternalError.h"
#include "shared/logging/Logging.h"

#include <exception>
#include <memory>

namespace QtPromise {

namespace {

void settleLike(const Deferred::Ptr& target, Deferred::State state, const QVariant& value)
{
    if (state == Deferred::Resolved)
        target->resolve(value);
    else
        target->reject(value);
}

// Runs a continuation; what escapes from it becomes the rejection, since nothing may escape into the
// event loop that delivers it.
std::optional<Promise::Ptr> runGuarded(const Promise::Callback& callback, const QVariant& value, QVariant& failure)
{
    // The caller tells three results apart: a returned promise, nullopt with failure still invalid
    // (pass the outcome on), and nullopt with failure set (reject).
    LOG_USE_LOGGER("QtPromise");
    try {
        return callback(value);
    } catch (const Exception& error) {
        LOG_WARN("Exception in promise continuation: %1", error.message());
        failure = error.toVariant();
    } catch (const std::exception& error) {
        const QString text = QString::fromLocal8Bit(error.what());
        LOG_WARN("std::exception in promise continuation: %1", text);
        failure = Exceptions::InternalError(text, nullptr, ZK_SITE).toVariant();
    } catch (...) {
        LOG_WARN("Unknown exception in promise continuation");
        failure
            = Exceptions::InternalError(QStringLiteral("Unknown exception in promise continuation"), nullptr, ZK_SITE)
                  .toVariant();
    }
    return std::nullopt;
}

}

Promise::Promise(const Deferred::Ptr& deferred)
    : m_deferred(deferred)
{
    // Only later emissions are forwarded: a promise created after the deferred emitted its outcome
    // shows it through state() and data(), not through a signal.
    connect(m_deferred.data(), &Deferred::resolved, this, &Promise::resolved);
    connect(m_deferred.data(), &Deferred::rejected, this, &Promise::rejected);
    connect(m_deferred.data(), &Deferred::notified, this, &Promise::notified);
}

Promise::Ptr Promise::create(const Deferred::Ptr& deferred)
{
    Q_ASSERT(deferred);
    return Ptr(new Promise(deferred));
}

Promise::Ptr Promise::createResolved(const QVariant& value)
{
    const Deferred::Ptr deferred = Deferred::create();
    deferred->resolve(value);
    return create(deferred);
}

Promise::Ptr Promise::createRejected(const QVariant& reason)
{
    const Deferred::Ptr deferred = Deferred::create();
    deferred->reject(reason);
    return create(deferred);
}

Promise::Ptr Promise::createRejected(const Exception& error)
{
    return createRejected(error.toVariant());
}

Deferred::State Promise::state() const
{
    return m_deferred->state();
}

QVariant Promise::data() const
{
    return m_deferred->data();
}

Promise::Ptr Promise::chain(
    const Callback& onResolved, const Callback& onRejected, const NotifyCallback& onNotified) const
{
    const Deferred::Ptr next = Deferred::create();
    next->keepUpstream(m_deferred);
    m_deferred->addContinuation(
        next,
        [onResolved, onRejected](const Deferred::Ptr& target, Deferred::State state, const QVariant& value) {
            const Callback& callback = state == Deferred::Resolved ? onResolved : onRejected;
            if (!callback) {
                settleLike(target, state, value);
                return;
            }
            QVariant failure;
            const std::optional<Ptr> result = runGuarded(callback, value, failure);
            // Checked before the empty result, since a callback that threw also yields nullopt and
            // would otherwise look like one that returned nothing.
            if (failure.isValid())
                target->reject(failure);
            else if (!result)
                settleLike(target, state, value);
            else if (!*result)
                target->reject(Exceptions::InternalError(
                    QStringLiteral("A promise continuation returned no promise"), nullptr, ZK_SITE)
                                   .toVariant());
            else
                follow(target, *result);
        },
        [onNotified](const Deferred::Ptr& target, const QVariant& progress) {
            if (onNotified) {
                LOG_USE_LOGGER("QtPromise");
                try {
                    onNotified(progress);
                } catch (const Exception& error) {
                    LOG_WARN("Exception in promise progress callback: %1", error.message());
                } catch (...) {
                    LOG_WARN("Unknown exception in promise progress callback");
                }
            }
            // Progress travels down the chain even without a callback, or after the callback
            // threw.
            target->notify(progress);
        });
    return create(next);
}

void Promise::follow(const Deferred::Ptr& target, const Ptr& promise)
{
    // The promise a callback returned may have no other holder, and its deferred must survive
    // until it settles the target.
    target->keepUpstream(promise->m_deferred);
    promise->m_deferred->addContinuation(
        target,
        [](const Deferred::Ptr& follower, Deferred::State state, const QVariant& value) {
            settleLike(follower, state, value);
        },
        [](const Deferred::Ptr& follower, const QVariant& progress) { follower->notify(progress); });
}

Promise::Ptr Promise::all(const QList<Ptr>& promises)
{
    const Deferred::Ptr next = Deferred::create();
    if (promises.isEmpty()) {
        next->resolve(QVariantList());
        return create(next);
    }
    struct Collected
    {
        QVariantList values;
        int remaining = 0;
    };
    auto collected = std::make_shared<Collected>();
    // Set to the full count before attaching, because a source that is already settled can run its
    // continuation inside addContinuation. Counting up in the loop would let the first of three
    // such sources reach zero and resolve too early.
    collected->remaining = promises.size();
    for (int index = 0; index < promises.size(); ++index)
        collected->values.append(QVariant());

    for (int index = 0; index < promises.size(); ++index) {
        // A null entry counts as a promise resolved with an invalid QVariant.
        const Ptr source = promises.at(index) ? promises.at(index) : createResolved();
        next->keepUpstream(source->m_deferred);
        source->m_deferred->addContinuation(
            next,
            [collected, index](const Deferred::Ptr& target, Deferred::State state, const QVariant& value) {
                if (state == Deferred::Rejected) {
                    // This source never decrements remaining, so the count cannot reach zero
                    // afterwards, and settle ignores any later rejection.
                    target->reject(value);
                    return;
                }
                // Storing by index keeps the list order whatever the settling order: if sources 2,
                // 0 and 1 resolve in turn, remaining goes 2, 1, 0 and the last one delivers all
                // three values. No lock is needed, as these continuations run in the target's
                // thread.
                collected->values[index] = value;
                if (--collected->remaining == 0)
                    target->resolve(collected->values);
            },
            Deferred::NotifyHandler());
    }
    return create(next);
}

Promise::Ptr Promise::allSettled(const QList<Ptr>& promises)
{
    QList<Ptr> settled;
    settled.reserve(promises.size());
    for (const Ptr& promise : promises) {
        const Ptr source = promise ? promise : createResolved();
        // Both callbacks return a resolved promise, so all sees no rejection: one source resolving
        // with 1 and one rejecting with "x" give [1, "x"]. The wrappers outlive this local list
        // because all keeps their deferreds as upstream.
        settled.append(source->then([](const QVariant& value) { return createResolved(value); },
            [](const QVariant& reason) { return createResolved(reason); }));
    }
    return all(settled);
}

}

#include "moc_Promise.cpp"
