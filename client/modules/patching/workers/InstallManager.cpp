/*
 * Runs one installation of prerequisites per game, from the request to a final signal. install()
 * registers an executor and asks the platform for its installers; the answer is filtered by the
 * game's configuration and handed to the executor, whose own signals then drive the rest.
 * m_executors is the shared state: an entry means that the game's installation is pending or
 * running, and each way of ending takes it out before the outcome is emitted, so that a listener
 * can request the same game again at once.
 */
#include "client/modules/patching/workers/InstallManager.h"

#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/online/platform/IPlatformModule.h"
#include "client/modules/online/platform/PlatformException.h"
#include "client/modules/patching/workers/InstallationScriptExecutor.h"
#include "shared/exceptions/Exception.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"

#include <memory>

namespace Modules::Patching {

InstallManager::InstallManager(QObject* eventEmitter, QObject* parent)
    : IInstallManager(parent)
    , m_eventEmitter(eventEmitter)
{
}

bool InstallManager::isInstalling()
{
    // True from the request on, so also while the platform's list is still being fetched.
    return !m_executors.isEmpty();
}

void InstallManager::install(IGame* game, bool afterFullRepair)
{
    if (m_executors.contains(game)) {
        // A second executor would install the same prerequisites beside the first, and the first one's end
        // could no longer be told apart.
        LOG_INFO("Installation of prerequisites for game %1 runs already", game->logIdentifier());
        return;
    }
    auto* executor = new InstallationScriptExecutor(this);
    executor->setGame(game);
    // Registered before the fetch, so that a second request finds it while the list is under way.
    m_executors.insert(game, executor);
    // Must be set before setInstallers(), which reads the flag when it drops installers recorded
    // as installed.
    if (afterFullRepair)
        executor->setForceInstallation(true);

    // The promise may settle after this manager is gone; the handlers then do nothing and no
    // signal is sent.
    QPointer<InstallManager> self(this);
    QtPromise::Promise::Ptr chain;
    try {
        chain = ModuleRegistry::instance()->getModule<IPlatformModule>()->fetchRedistributablesList();
    } catch (const Exception& error) {
        // A fetch that throws at once becomes a rejection, so it ends in
        // onInstallationChainFailed() like a later failure.
        chain = QtPromise::Promise::createRejected(error);
    }
    chain = chain
                ->then([self, game](const QVariant& value) -> QtPromise::Promise::Ptr {
                    if (!self)
                        return QtPromise::Promise::createResolved();
                    return self->onRedistributablesListFetched(game, value);
                })
                ->fail([self, game](const QVariant& error) {
                    if (self)
                        self->onInstallationChainFailed(game, error);
                });
    QtPromise::PromiseSitter::instance()->add(chain, this);
}

QtPromise::Promise::Ptr InstallManager::onRedistributablesListFetched(IGame* game, const QVariant& value)
{
    try {
        const QList<Platform::InstallerData> offered = value.canConvert<Platform::InstallersData>()
            ? value.value<Platform::InstallersData>().installers()
            : QList<Platform::InstallerData>();
        const QStringList needed = game->resolvedGameConfiguration().externalInstallers;
        QList<Platform::InstallerData> chosen;
        for (const Platform::InstallerData& installer : offered) {
            // With A, B, C offered and C, A needed, chosen becomes A, C. Names must match in case.
            if (needed.contains(installer.name, Qt::CaseSensitive))
                chosen.append(installer);
        }
        setUpExecutor(game, chosen);
        return QtPromise::Promise::createResolved();
    } catch (const Exception& error) {
        LOG_ERROR("Could not start installation. Reason: %1", error.message());
        // Taken out here, so the fail handler that receives the rejection below finds no executor
        // and only emits the failure.
        if (InstallationScriptExecutor* executor = m_executors.take(game))
            executor->deleteLater();
        return QtPromise::Promise::createRejected(error);
    }
}

void InstallManager::setUpExecutor(IGame* game, const QList<Platform::InstallerData>& installers)
{
    InstallationScriptExecutor* executor = m_executors.value(game);
    if (!executor)
        return;
    // Comes first because it throws when an installer lacks a hash or URL: nothing is connected or
    // reported as started by then.
    executor->setInstallers(installers);
    connect(executor,
        &ActionExecutor::progressChanged,
        this,
        [this, game](qlonglong current, qlonglong total, qlonglong speed) {
            emit installationProgressChanged(game, current, total, speed);
        });
    // The executor's constructor connected its release of the installer folder earlier, so that
    // runs before this handler and the folder is free when listeners hear of the end.
    connect(executor, &ActionExecutor::completed, this, [this, game] { onExecutorCompleted(game); });
    connect(executor, &ActionExecutor::failed, this, [this, game] { onExecutorFailed(game); });
    report("installationStarted", executor);
    executor->resume();
}

void InstallManager::onInstallationChainFailed(IGame* game, const QVariant& error)
{
    const std::unique_ptr<Exception> exception(PlatformExceptions::fromRejection(error));
    if (exception)
        LOG_ERROR("Installation failed: %1", exception->message());
    else
        LOG_ERROR("Installation failed.");
    InstallationScriptExecutor* executor = m_executors.take(game);
    emit installationFailed(game, FailureReason::Unknown, QVariantMap());
    if (executor)
        executor->deleteLater();
}

void InstallManager::onExecutorCompleted(IGame* game)
{
    InstallationScriptExecutor* executor = m_executors.take(game);
    report("installationCompleted", executor);
    // Deferred, because this runs inside a signal of the executor itself.
    if (executor)
        executor->deleteLater();
    emit installationCompleted(game);
}

void InstallManager::onExecutorFailed(IGame* game)
{
    InstallationScriptExecutor* executor = m_executors.take(game);
    report("installationFailed", executor);
    // A failure without a reason of its own is passed on as Unknown, never as None.
    const FailureReason::Reason reason = executor && executor->failureReason() != FailureReason::None
        ? executor->failureReason()
        : FailureReason::Unknown;
    emit installationFailed(game, reason, QVariantMap());
    if (executor)
        executor->deleteLater();
}

void InstallManager::report(const char* slot, InstallationScriptExecutor* executor)
{
    if (!m_eventEmitter || !executor)
        return;
    const InstallationScriptExecutor* reported = executor;
    // The slot is found by name and argument type at run time, so the type is spelled out with its
    // namespaces; a mismatch only logs a warning. The direct call returns before the caller
    // schedules the executor's deletion.
    if (!QMetaObject::invokeMethod(m_eventEmitter,
            slot,
            Qt::DirectConnection,
            Q_ARG(const Modules::Patching::InstallationScriptExecutor*, reported)))
        LOG_WARN("The patching telemetry did not take the event %1", QString::fromLatin1(slot));
}

}

#include "moc_InstallManager.cpp"
