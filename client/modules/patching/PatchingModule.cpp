#include "client/modules/patching/PatchingModule.h"

#include "client/modules/gameManager/GameStateMachine.h"
#include "client/modules/gameManager/IGame.h"
#include "client/modules/patching/PatchingEventEmitter.h"
#include "client/modules/patching/PatchingException.h"
#include "client/modules/platform/IPlatformModule.h"
#include "client/modules/platform/PlatformException.h"
#include "client/modules/userSession/IUserSessionModule.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"

#include <QTimer>

#include <memory>

namespace Modules::Patching {

using QtPromise::Promise;

PatchingModule::PatchingModule(QObject* parent)
    : IPatchingModule(parent)
    , m_eventEmitter(new PatchingEventEmitter(this))
{
}

void PatchingModule::startDownload(IGame* game)
{
    refuse(game, QStringLiteral("download"));
}

void PatchingModule::pauseDownload(IGame*)
{
}

void PatchingModule::abortDownload(IGame*)
{
}

void PatchingModule::startInstallation(IGame* game, bool)
{
    emit installationStarted(game);
    refuse(game, QStringLiteral("installation of the prerequisites"));
}

void PatchingModule::startUpdate(IGame* game)
{
    // A start that cannot be taken up is reported, not only logged: the game's job would otherwise wait for
    // work that never runs, and the processing queue behind it.
    clearLastException();
    try {
        refuse(game, QStringLiteral("update"));
    } catch (const Exception& error) {
        LOG_ERROR("Could not update game %1: %2", game ? game->logIdentifier() : QString(), error.message());
        keepException(error);
    }
}

void PatchingModule::pauseUpdate(IGame*)
{
}

void PatchingModule::abortUpdate(IGame*)
{
}

void PatchingModule::startFullRepair(IGame* game)
{
    clearLastException();
    try {
        refuse(game, QStringLiteral("repair"));
    } catch (const Exception& error) {
        LOG_ERROR("Could not repair game %1: %2", game ? game->logIdentifier() : QString(), error.message());
        keepException(error);
    }
}

void PatchingModule::startQuickRepair(IGame* game)
{
    refuse(game, QStringLiteral("repair"));
}

void PatchingModule::pauseRepair(IGame*)
{
}

void PatchingModule::abortRepair(IGame*)
{
}

void PatchingModule::startBranchSwitch(IGame* game, const QString&)
{
    refuse(game, QStringLiteral("branch switch"));
}

void PatchingModule::startUninstallation(IGame* game)
{
    refuse(game, QStringLiteral("uninstallation"));
}

bool PatchingModule::isDownloading(IGame*)
{
    return false;
}

bool PatchingModule::isDownloadPaused(IGame*)
{
    return false;
}

bool PatchingModule::isInstalling(IGame*)
{
    return false;
}

bool PatchingModule::isUninstalling(IGame*)
{
    return false;
}

void PatchingModule::checkForUpdate(IGame* game)
{
    const QPointer<IGame> guard(game);
    const Promise::Ptr applied = requestUpdateAnswer(game)->then([this, guard](const QVariant& value) {
        const auto answer = static_cast<Answer>(value.toInt());
        auto* userSession = ModuleRegistry::instance()->getModule<IUserSessionModule>();
        if (userSession->isLoggedIn()) {
            applyUpdateAnswer(guard, answer);
            return;
        }
        // Nobody may act on the answer before a login; a logout first drops it.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(userSession,
            &IUserSessionModule::loginStatusChanged,
            this,
            [this, guard, answer, connection](bool loggedIn) {
                QObject::disconnect(*connection);
                if (loggedIn)
                    applyUpdateAnswer(guard, answer);
            });
    });
    QtPromise::PromiseSitter::instance()->add(applied, this);
}

Promise::Ptr PatchingModule::fetchUpdateStatus(const IGame* game)
{
    const Promise::Ptr status = requestUpdateAnswer(game)->then([](const QVariant& value) {
        // A status that is not known lets the game start: an unreachable platform must not keep anyone from
        // playing.
        const auto answer = static_cast<Answer>(value.toInt());
        const UpdateStatus status = answer == Answer::NotKnown ? UpToDate : static_cast<UpdateStatus>(answer);
        return Promise::createResolved(QVariant::fromValue(status));
    });
    QtPromise::PromiseSitter::instance()->add(status, this);
    return status;
}

void PatchingModule::resetBranchInformation(IGame* game)
{
    game->setInstalledBuildId(0);
    game->switchBranch(QStringLiteral("default"));
}

PatchingEventEmitter* PatchingModule::eventEmitter() const
{
    return m_eventEmitter;
}

void PatchingModule::setUpdateCheckRetryInterval(int milliseconds)
{
    m_updateCheckRetryMilliseconds = milliseconds;
}

Promise::Ptr PatchingModule::requestUpdateAnswer(const IGame* game)
{
    const int installedBuildId = game->buildId();
    if (installedBuildId == 0)
        return Promise::createResolved(int(Answer::Unknown));
    const QPointer<const IGame> guard(game);
    Promise::Ptr request;
    try {
        request = ModuleRegistry::instance()->getModule<IPlatformModule>()->fetchLatestBuildId(game);
    } catch (const Exception& error) {
        LOG_WARN("Could not ask for the latest build of %1: %2", game->logIdentifier(), error.message());
        return Promise::createResolved(int(Answer::NotKnown));
    }
    return request->then(
        [installedBuildId](const QVariant& value) {
            bool isNumber = false;
            const int latestBuildId = value.toInt(&isNumber);
            const Answer answer = !isNumber         ? Answer::NotKnown
                : latestBuildId == installedBuildId ? Answer::UpToDate
                                                    : Answer::UpdateAvailable;
            return Promise::createResolved(int(answer));
        },
        [this, guard](const QVariant& error) { return Promise::createResolved(int(answerOfFailure(guard, error))); });
}

PatchingModule::Answer PatchingModule::answerOfFailure(const IGame* game, const QVariant& error)
{
    const QString name = game ? game->logIdentifier() : QString();
    bool missingBranch = false;
    try {
        missingBranch = ModuleRegistry::instance()->getModule<IPlatformModule>()->isMissingBranchError(error);
    } catch (const Exception&) {
        missingBranch = error.canConvert<Exceptions::Platform::MissingBranch>();
    }
    if (missingBranch)
        return Answer::BranchMissing;
    const std::unique_ptr<Exception> exception(Exception::fromVariant(error));
    const QString message = exception ? exception->message() : error.toString();
    if (error.canConvert<Exceptions::Platform::InvalidBuildId>())
        LOG_WARN("%1", message);
    else
        LOG_WARN("Could not ask for the latest build of %1: %2", name, message);
    return Answer::NotKnown;
}

void PatchingModule::applyUpdateAnswer(const QPointer<IGame>& game, Answer answer)
{
    if (!game)
        return;
    GameStateMachine* machine = game->gameStateMachine();
    switch (answer) {
    case Answer::UpToDate:
        emit machine->detectedAsUpToDate();
        break;
    case Answer::UpdateAvailable:
    case Answer::Unknown:
        emit machine->detectedAsOutOfDate();
        break;
    case Answer::BranchMissing:
        emit updateFailed(game, FailureReason::InvalidBranch, QVariantMap());
        if (game)
            emit machine->detectedAsBranchMissing();
        break;
    case Answer::NotKnown:
        // The game may start as it is; whether it is up to date is asked again later.
        emit machine->detectedAsUpToDate();
        retryUpdateCheckLater(game);
        break;
    }
}

void PatchingModule::retryUpdateCheckLater(const QPointer<IGame>& game)
{
    const IGame* key = game;
    if (!key || m_pendingUpdateChecks.contains(key))
        return;
    m_pendingUpdateChecks.insert(key);
    QTimer::singleShot(m_updateCheckRetryMilliseconds, this, [this, game, key] {
        m_pendingUpdateChecks.remove(key);
        if (game)
            game->checkForUpdate();
    });
}

void PatchingModule::refuse(const IGame* game, const QString& work)
{
    throw Exceptions::Patching(QStringLiteral("The %1 of %2 cannot be carried out: this client has no worker for it.")
                                   .arg(work, game ? game->logIdentifier() : QString()),
        this,
        ZK_SITE,
        FailureReason::Unknown);
}

}
