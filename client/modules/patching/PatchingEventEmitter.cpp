#include "client/modules/patching/PatchingEventEmitter.h"

#include "client/modules/foundation/fileSystem/IFileSystemModule.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/online/monitoring/IMonitoringModule.h"
#include "client/modules/online/monitoring/PathAnonymizer.h"
#include "client/modules/patching/FailureReason.h"
#include "client/modules/patching/actions/InstallAction.h"
#include "client/modules/patching/actions/ProgressTracker.h"
#include "client/modules/patching/workers/InstallationScriptExecutor.h"
#include "client/modules/patching/workers/PatchEntryExecutor.h"
#include "client/modules/patching/workers/Updater.h"
#include "shared/module/ModuleRegistry.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <exception>

namespace Modules::Patching {

namespace {

// Where groups are combined, the later group's keys join the first's map.
QVariantMap joined(QVariantMap first, const QVariantMap& second)
{
    for (auto it = second.constBegin(); it != second.constEnd(); ++it)
        first.insert(it.key(), it.value());
    return first;
}

void insertUnlessEmpty(QVariantMap& attributes, const QString& key, const QString& value)
{
    if (!value.isEmpty())
        attributes.insert(key, value);
}

}

PatchingEventEmitter::PatchingEventEmitter(QObject* parent)
    : QObject(parent)
{
}

qint64 PatchingEventEmitter::freeDiskSpace(const IGame* game)
{
    if (!game)
        return NoGame;
    try {
        auto* fileSystem = ModuleRegistry::instance()->getModule<FileSystem::IFileSystemModule>();
        const QStorageInfo storage = fileSystem->getStorageInfo(game->installationDirectory());
        return storage.isValid() ? storage.bytesFree() : qint64(VolumeUnknown);
    } catch (...) {
        return LookupFailed;
    }
}

void PatchingEventEmitter::downloadStarted(const PatchEntryExecutor* executor)
{
    send(QStringLiteral("download_started"), joined(executorAttributes(executor), diskAttributes(executor)));
}

void PatchingEventEmitter::downloadCompleted(const PatchEntryExecutor* executor)
{
    send(QStringLiteral("download_completed"),
        joined(joined(executorAttributes(executor), statisticsAttributes(executor)), diskAttributes(executor)));
}

void PatchingEventEmitter::downloadFailed(const PatchEntryExecutor* executor)
{
    send(QStringLiteral("download_failed"),
        joined(joined(executorAttributes(executor), statisticsAttributes(executor)), diskAttributes(executor)));
}

void PatchingEventEmitter::downloadAborted(const PatchEntryExecutor* executor)
{
    send(QStringLiteral("download_aborted"),
        joined(joined(executorAttributes(executor), statisticsAttributes(executor)), diskAttributes(executor)));
}

void PatchingEventEmitter::installationStarted(const InstallationScriptExecutor* executor)
{
    send(QStringLiteral("installation_started"),
        joined(installationAttributes(executor),
            { { QStringLiteral("free_disk_space_in_bytes"), freeDiskSpace(executor ? executor->game() : nullptr) } }));
}

void PatchingEventEmitter::installationCompleted(const InstallationScriptExecutor* executor)
{
    send(QStringLiteral("installation_completed"),
        joined(installationAttributes(executor),
            { { QStringLiteral("free_disk_space_in_bytes"), freeDiskSpace(executor ? executor->game() : nullptr) } }));
}

void PatchingEventEmitter::installationFailed(const InstallationScriptExecutor* executor)
{
    const IGame* game = executor ? executor->game() : nullptr;
    QVariantMap attributes = joined(
        installationAttributes(executor), { { QStringLiteral("free_disk_space_in_bytes"), freeDiskSpace(game) } });
    if (game) {
        attributes.insert(
            QStringLiteral("game_path"), PathAnonymizer::anonymizePath(game->installationDirectory().absolutePath()));
    }
    send(QStringLiteral("installation_failed"), attributes);
}

void PatchingEventEmitter::updateResumed(const Updater* updater)
{
    send(QStringLiteral("update_resume"), updateAttributes(updater));
}

void PatchingEventEmitter::updateStarted(const Updater* updater)
{
    send(QStringLiteral("update_start"), updateAttributes(updater));
}

void PatchingEventEmitter::updateFailed(const Updater* updater)
{
    send(QStringLiteral("update_fail"), joined(updateAttributes(updater), statisticsAttributes(updater)));
}

void PatchingEventEmitter::updateAborted(const Updater* updater)
{
    send(QStringLiteral("update_abort"), joined(updateAttributes(updater), statisticsAttributes(updater)));
}

void PatchingEventEmitter::updateCompleted(const Updater* updater)
{
    send(QStringLiteral("update_complete"), joined(updateAttributes(updater), statisticsAttributes(updater)));
}

void PatchingEventEmitter::repairStarted(const PatchEntryExecutor* executor)
{
    send(QStringLiteral("repair_start"), joined(executorAttributes(executor), diskAttributes(executor)));
}

void PatchingEventEmitter::repairFailed(const PatchEntryExecutor* executor)
{
    QVariantMap attributes
        = joined(joined(executorAttributes(executor), statisticsAttributes(executor)), diskAttributes(executor));
    const QList<PatchEntry> failedFiles = executor ? executor->failedEntries() : QList<PatchEntry>();
    attributes.insert(QStringLiteral("num_files_failed"), failedFiles.size());
    if (!failedFiles.isEmpty())
        attributes.insert(QStringLiteral("file_failed"), failedFiles.first().filename);
    send(QStringLiteral("repair_fail"), attributes);
}

void PatchingEventEmitter::repairAborted(const PatchEntryExecutor* executor)
{
    send(QStringLiteral("repair_abort"),
        joined(joined(executorAttributes(executor), statisticsAttributes(executor)), diskAttributes(executor)));
}

void PatchingEventEmitter::repairCompleted(const PatchEntryExecutor* executor)
{
    send(QStringLiteral("repair_complete"),
        joined(joined(executorAttributes(executor), statisticsAttributes(executor)), diskAttributes(executor)));
}

void PatchingEventEmitter::uninstallationStarted(const PatchEntryExecutor* uninstaller)
{
    send(QStringLiteral("uninstallation_started"), executorAttributes(uninstaller));
}

void PatchingEventEmitter::uninstallationFailed(const PatchEntryExecutor* uninstaller)
{
    QVariantMap attributes = joined(executorAttributes(uninstaller), statisticsAttributes(uninstaller));
    if (uninstaller) {
        attributes.insert(
            QStringLiteral("game_path"), PathAnonymizer::anonymizePath(uninstaller->targetDirectory().absolutePath()));
    }
    send(QStringLiteral("uninstallation_failed"), attributes);
}

void PatchingEventEmitter::uninstallationCompleted(const PatchEntryExecutor* uninstaller)
{
    send(QStringLiteral("uninstallation_completed"),
        joined(executorAttributes(uninstaller), statisticsAttributes(uninstaller)));
}

void PatchingEventEmitter::branchSwitched(const IGame* game, const QString& oldBranch)
{
    QVariantMap attributes = gameAttributes(game);
    attributes.insert(QStringLiteral("from"), oldBranch);
    if (game)
        attributes.insert(QStringLiteral("to"), game->branch());
    send(QStringLiteral("branch_switched"), attributes);
}

void PatchingEventEmitter::xdeltaFailed(
    const IGame* game, const Updater* updater, int xdeltaExitCode, const QString& patchEntry)
{
    QVariantMap attributes = joined(gameAttributes(game), updateAttributes(updater));
    attributes.insert(QStringLiteral("exit_code"), xdeltaExitCode);
    attributes.insert(QStringLiteral("patch_entry"), patchEntry);
    send(QStringLiteral("xdelta_failed"), attributes);
}

QVariantMap PatchingEventEmitter::executorAttributes(const PatchEntryExecutor* executor)
{
    if (!executor)
        return QVariantMap();
    QVariantMap attributes = gameAttributes(executor->game());
    attributes.insert(QStringLiteral("build_id"), executor->targetBuildId());
    if (executor->failureReason() != FailureReason::None)
        attributes.insert(QStringLiteral("reason"), FailureReason::toString(executor->failureReason()));
    const QPair<QString, QString> edges = executor->cdnEdgeAddresses();
    insertUnlessEmpty(attributes, QStringLiteral("akamai-x-cache"), edges.first);
    insertUnlessEmpty(attributes, QStringLiteral("akamai-x-cache-remote"), edges.second);
    return attributes;
}

QVariantMap PatchingEventEmitter::gameAttributes(const IGame* game)
{
    if (!game)
        return QVariantMap();
    return {
        { QStringLiteral("game_id"), game->platformGameId() },
        { QStringLiteral("game_locale"), game->region() },
    };
}

QVariantMap PatchingEventEmitter::updateAttributes(const Updater* updater)
{
    QVariantMap attributes = executorAttributes(updater);
    if (updater)
        attributes.insert(QStringLiteral("updating_from"), updater->fromBuildId());
    return attributes;
}

QVariantMap PatchingEventEmitter::installationAttributes(const InstallationScriptExecutor* executor)
{
    if (!executor)
        return QVariantMap();
    QVariantMap attributes = gameAttributes(executor->game());
    QStringList hashes;
    for (const InstallAction* action : executor->findChildren<InstallAction*>())
        hashes << action->patchEntry().sha1;
    attributes.insert(QStringLiteral("hashes"), hashes);
    return attributes;
}

QVariantMap PatchingEventEmitter::statisticsAttributes(const PatchEntryExecutor* executor)
{
    if (!executor)
        return QVariantMap();
    const ProgressTracker* tracker = executor->progressTracker();
    return {
        { QStringLiteral("average_speed"), tracker->bytesPerSecond() },
        { QStringLiteral("time_required"), tracker->elapsedSeconds() },
        { QStringLiteral("number_of_pause_clicked"), executor->pauseCount() },
    };
}

QVariantMap PatchingEventEmitter::diskAttributes(const PatchEntryExecutor* executor)
{
    return { { QStringLiteral("free_disk_space_in_bytes"), freeDiskSpace(executor ? executor->game() : nullptr) } };
}

void PatchingEventEmitter::send(const QString& type, const QVariantMap& attributes)
{
    QString failure;
    try {
        ModuleRegistry::instance()->getModule<IMonitoringModule>()->transmitMonitoringEvent(type, attributes);
        return;
    } catch (const Exception& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    } catch (...) {
        failure = QStringLiteral("Unexpected exception occurred");
    }
    const QString content
        = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(attributes)).toJson(QJsonDocument::Compact));
    LOG_ERROR("Could not send event %1 with content\n%2\nError message: %3", type, content, failure);
}

}

#include "moc_PatchingEventEmitter.cpp"
