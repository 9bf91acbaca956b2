/*
 * Hangs two handlers on a promise that write how it settled into a record shared with the caller;
 * a rejection leaves resolved false and stores its reason as the value.
 */
#include "tests/common/PromiseOutcome.h"

namespace PromiseOutcome {

std::shared_ptr<Outcome> watch(const QtPromise::Promise::Ptr& promise)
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
