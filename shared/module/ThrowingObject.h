#pragma once

#include "shared/exceptions/Exception.h"
#include "shared/logging/Logging.h"
#include "shared/logging/ObjectLogContext.h"

#include <QObject>
#include <QVariant>
#include <QVariantMap>

#include <exception>
#include <type_traits>

// An object that keeps the last error of its invokable operations and announces it by a signal, for callers
// (above all the web page and local peers) that learn of failures through signals and results rather than
// through thrown exceptions.
class ThrowingObject : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit ThrowingObject(QObject* parent = nullptr);
    ~ThrowingObject() override;

    Q_INVOKABLE void clearLastException();
    // The last error as a map; JSON null when there is none.
    Q_INVOKABLE virtual QVariant getLastException();
    // The last error as its own class, to be thrown again; null when there is none or it was no Exception.
    const Exception* lastException() const { return m_lastException; }

signals:
    void exception(QVariantMap exception);

protected:
    // Runs an invokable's work under the error convention: the last error is cleared first; an escaping
    // exception is logged, kept and announced, and the result type's default is returned.
    template <typename Work>
    auto guarded(Work&& work) -> decltype(work());

    void keepException(const Exception& error);
    void keepStdException(const std::exception& error);
    void keepUnknownException();

private:
    Exception* m_lastException = nullptr;
    QVariantMap m_lastExceptionMap;
};

template <typename Work>
auto ThrowingObject::guarded(Work&& work) -> decltype(work())
{
    using Result = decltype(work());
    clearLastException();
    try {
        return work();
    } catch (const Exception& error) {
        keepException(error);
    } catch (const std::exception& error) {
        keepStdException(error);
    } catch (...) {
        keepUnknownException();
    }
    if constexpr (!std::is_void_v<Result>)
        return Result();
}
