/*
 * Turns the end of a watched QFuture into one resolve or reject and its progress values into
 * notify calls: watch connects the signals, and onFinished runs the outcome function and
 * translates the exceptions it catches.
 */
#include "shared/promise/FutureDeferred.h"

#include "shared/exceptions/InternalError.h"

#include <QException>

#include <exception>

namespace QtPromise {

void FutureDeferred::watch(QFutureWatcherBase* watcher, const Outcome& outcome)
{
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, outcome] { onFinished(watcher, outcome); });
    connect(watcher, &QFutureWatcherBase::progressValueChanged, this, [this](int value) { notify(value); });
}

void FutureDeferred::onFinished(QFutureWatcherBase* watcher, const Outcome& outcome)
{
    QVariant value;
    try {
        // Taken before the canceled check, because Qt also marks a future that stored an exception
        // as canceled; the other way round the real error would be lost.
        value = outcome();
    } catch (const Exception& error) {
        reject(error.toVariant());
        return;
    } catch (const QUnhandledException&) {
        // QUnhandledException is a std::exception too, so it has to be caught ahead of that
        // handler.
        reject(Exceptions::InternalError(
            QStringLiteral("The background work failed with an unknown exception."), this, ZK_SITE));
        return;
    } catch (const std::exception& error) {
        reject(Exceptions::InternalError(QString::fromLocal8Bit(error.what()), this, ZK_SITE));
        return;
    }
    if (watcher->isCanceled())
        reject(Exceptions::InternalError(QStringLiteral("The background work was canceled."), this, ZK_SITE));
    else
        resolve(value);
}

}

#include "moc_FutureDeferred.cpp"
