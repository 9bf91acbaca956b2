#pragma once

#include "shared/promise/Deferred.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QVariant>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace QtPromise {

// The consuming side of a Deferred: reads its outcome and chains continuations.
//
// then/fail/always/progress return a new promise for the outcome of the continuation. A continuation takes
// the value (or reason, or progress) as a const QVariant&, or nothing, and returns either nothing, which
// passes the outcome on unchanged, or a Promise::Ptr, whose outcome becomes the new promise's. An exception
// that escapes a continuation rejects the new promise with its QVariant (other exceptions become an
// Exceptions::InternalError).
//
// A chain lives as long as someone holds a promise at its end (or PromiseSitter holds it for them); a
// promise nobody holds any more drops the continuations that lead to it, which then never run.
class Promise : public QObject
{
    Q_OBJECT
public:
    using Ptr = QSharedPointer<Promise>;
    // The continuation form everything is converted to; nullopt passes the outcome on.
    using Callback = std::function<std::optional<Ptr>(const QVariant&)>;
    using NotifyCallback = std::function<void(const QVariant&)>;

    static Ptr create(const Deferred::Ptr& deferred);
    static Ptr createResolved(const QVariant& value = QVariant());
    static Ptr createRejected(const QVariant& reason = QVariant());
    static Ptr createRejected(const Exception& error);
    // Resolves with the QVariantList of the values, in the order of the list, once every promise has
    // resolved; rejects with the first rejection's reason. An empty list resolves at once.
    static Ptr all(const QList<Ptr>& promises);
    // Resolves once every promise has settled, with the QVariantList of their values and reasons in the
    // order of the list (the promises tell which of them rejected); never rejects.
    static Ptr allSettled(const QList<Ptr>& promises);

    Deferred::State state() const;
    bool isPending() const { return state() == Deferred::Pending; }
    bool isResolved() const { return state() == Deferred::Resolved; }
    bool isRejected() const { return state() == Deferred::Rejected; }
    QVariant data() const;

    template <typename OnResolved, typename OnRejected = std::nullptr_t, typename OnNotified = std::nullptr_t>
    Ptr then(OnResolved&& onResolved, OnRejected&& onRejected = nullptr, OnNotified&& onNotified = nullptr) const
    {
        return chain(toCallback(std::forward<OnResolved>(onResolved)),
            toCallback(std::forward<OnRejected>(onRejected)),
            toNotifyCallback(std::forward<OnNotified>(onNotified)));
    }

    template <typename OnRejected> Ptr fail(OnRejected&& onRejected) const
    {
        return chain(Callback(), toCallback(std::forward<OnRejected>(onRejected)), NotifyCallback());
    }

    // Runs on either outcome.
    template <typename OnSettled> Ptr always(OnSettled&& onSettled) const
    {
        const Callback callback = toCallback(std::forward<OnSettled>(onSettled));
        return chain(callback, callback, NotifyCallback());
    }

    template <typename OnNotified> Ptr progress(OnNotified&& onNotified) const
    {
        return chain(Callback(), Callback(), toNotifyCallback(std::forward<OnNotified>(onNotified)));
    }

signals:
    void resolved(const QVariant& value);
    void rejected(const QVariant& reason);
    void notified(const QVariant& progress);

private:
    explicit Promise(const Deferred::Ptr& deferred);

    Ptr chain(const Callback& onResolved, const Callback& onRejected, const NotifyCallback& onNotified) const;
    static void follow(const Deferred::Ptr& target, const Ptr& promise);

    template <typename F> static Callback toCallback(F&& function);
    template <typename F> static NotifyCallback toNotifyCallback(F&& function);

    Deferred::Ptr m_deferred;
};

template <typename F> Promise::Callback Promise::toCallback(F&& function)
{
    using Function = std::decay_t<F>;
    if constexpr (std::is_same_v<Function, std::nullptr_t>) {
        return Callback();
    } else if constexpr (std::is_invocable_v<Function&, const QVariant&>) {
        using Result = std::invoke_result_t<Function&, const QVariant&>;
        static_assert(std::is_void_v<Result> || std::is_convertible_v<Result, Ptr>,
            "a continuation returns nothing or a Promise::Ptr");
        return [function = Function(std::forward<F>(function))](const QVariant& value) mutable -> std::optional<Ptr> {
            if constexpr (std::is_void_v<Result>) {
                function(value);
                return std::nullopt;
            } else {
                return Ptr(function(value));
            }
        };
    } else {
        static_assert(std::is_invocable_v<Function&>, "a continuation takes a const QVariant& or nothing");
        using Result = std::invoke_result_t<Function&>;
        static_assert(std::is_void_v<Result> || std::is_convertible_v<Result, Ptr>,
            "a continuation returns nothing or a Promise::Ptr");
        return [function = Function(std::forward<F>(function))](const QVariant&) mutable -> std::optional<Ptr> {
            if constexpr (std::is_void_v<Result>) {
                function();
                return std::nullopt;
            } else {
                return Ptr(function());
            }
        };
    }
}

template <typename F> Promise::NotifyCallback Promise::toNotifyCallback(F&& function)
{
    using Function = std::decay_t<F>;
    if constexpr (std::is_same_v<Function, std::nullptr_t>) {
        return NotifyCallback();
    } else if constexpr (std::is_invocable_v<Function&, const QVariant&>) {
        return [function = Function(std::forward<F>(function))](const QVariant& value) mutable { function(value); };
    } else {
        static_assert(std::is_invocable_v<Function&>, "a progress callback takes a const QVariant& or nothing");
        return [function = Function(std::forward<F>(function))](const QVariant&) mutable { function(); };
    }
}

}
