#pragma once

#include "shared/promise/Promise.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>

namespace QtPromise {

// Keeps promise chains that nobody else holds alive until they settle, so that a caller can attach its
// continuations and return. A chain can be tied to context objects: when one of them is destroyed first,
// the chain is dropped and its remaining continuations never run (they usually use the context). Destroying
// the sitter drops every chain it still holds.
class PromiseSitter : public QObject
{
    Q_OBJECT
public:
    explicit PromiseSitter(QObject* parent = nullptr);
    ~PromiseSitter() override;

    // The process-wide sitter; it goes with the application object.
    static PromiseSitter* instance();

    // Holds the promise until it settles (a settled promise is not held at all). Adding a held promise
    // again only adds the contexts.
    void add(const Promise::Ptr& promise, const QObject* context = nullptr);
    void add(const Promise::Ptr& promise, const QList<const QObject*>& contexts);

    bool contains(const Promise::Ptr& promise) const;
    // Drops the promise; returns whether it was held.
    bool remove(const Promise::Ptr& promise);
    int count() const;

private:
    struct Held;
    QSharedPointer<Held> m_held;
};

}
