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

// Follows the promise; the outcome fills in when it settles.
std::shared_ptr<Outcome> watch(const QtPromise::Promise::Ptr& promise);

}
