#pragma once

#include "shared/promise/Promise.h"

#include <QVariant>

#include <memory>

// What a test reads of a promise: whether and how it settled, and with what value.
namespace PromiseOutcome {

// The outcome of a promise, kept alive by the watcher.
struct Outcome
{
    QtPromise::Promise::Ptr chain;
    bool settled = false;
    bool resolved = false;
    QVariant value;

    // The resolved value as a T; a default T while the promise is not resolved.
    template <typename T> T resolvedAs() const { return resolved ? value.value<T>() : T(); }
};

inline std::shared_ptr<Outcome> watch(const QtPromise::Promise::Ptr& promise)
{
    auto outcome = std::make_shared<Outcome>();
    outcome->chain = promise->then(
        [outcome](const QVariant& value) {
            outcome->settled = outcome->resolved = true;
            outcome->value = value;
        },
        [outcome](const QVariant& reason) {
            outcome->settled = true;
            outcome->value = reason;
        });
    return outcome;
}

}
