#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

class IGame;

namespace Modules::Patching {

class InstallationScriptExecutor;
class PatchEntryExecutor;
class Updater;

// Turns the course of downloads, repairs, uninstallations and branch switches into telemetry events: each
// operation builds the event's attributes from the worker that did the work and hands the event to the
// monitoring module. The managers call it at the moments they report; telemetry never gets in their way, so
// nothing here throws: an event that cannot be sent is logged and dropped.
class PatchingEventEmitter : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // What "free_disk_space_in_bytes" carries when the free space is not known.
    enum FreeSpaceUnknown : qint64 {
        VolumeUnknown = -1,
        NoGame = -2,
        LookupFailed = -3,
    };

    explicit PatchingEventEmitter(QObject* parent = nullptr);

    // Free bytes on the volume of the game's installation folder, or one of FreeSpaceUnknown.
    static qint64 freeDiskSpace(const IGame* game);

public slots:
    void downloadStarted(const Modules::Patching::PatchEntryExecutor* executor);
    void downloadCompleted(const Modules::Patching::PatchEntryExecutor* executor);
    void downloadFailed(const Modules::Patching::PatchEntryExecutor* executor);
    void downloadAborted(const Modules::Patching::PatchEntryExecutor* executor);
    void installationStarted(const Modules::Patching::InstallationScriptExecutor* executor);
    void installationCompleted(const Modules::Patching::InstallationScriptExecutor* executor);
    void installationFailed(const Modules::Patching::InstallationScriptExecutor* executor);
    void updateResumed(const Modules::Patching::Updater* updater);
    void updateStarted(const Modules::Patching::Updater* updater);
    void updateFailed(const Modules::Patching::Updater* updater);
    void updateAborted(const Modules::Patching::Updater* updater);
    void updateCompleted(const Modules::Patching::Updater* updater);
    void repairStarted(const Modules::Patching::PatchEntryExecutor* executor);
    void repairFailed(const Modules::Patching::PatchEntryExecutor* executor);
    void repairAborted(const Modules::Patching::PatchEntryExecutor* executor);
    void repairCompleted(const Modules::Patching::PatchEntryExecutor* executor);
    void uninstallationStarted(const Modules::Patching::PatchEntryExecutor* uninstaller);
    void uninstallationFailed(const Modules::Patching::PatchEntryExecutor* uninstaller);
    void uninstallationCompleted(const Modules::Patching::PatchEntryExecutor* uninstaller);
    void branchSwitched(const IGame* game, const QString& oldBranch);
    void xdeltaFailed(
        const IGame* game, const Modules::Patching::Updater* updater, int xdeltaExitCode, const QString& patchEntry);

private:
    static QVariantMap executorAttributes(const PatchEntryExecutor* executor);
    static QVariantMap gameAttributes(const IGame* game);
    static QVariantMap updateAttributes(const Updater* updater);
    static QVariantMap installationAttributes(const InstallationScriptExecutor* executor);
    static QVariantMap statisticsAttributes(const PatchEntryExecutor* executor);
    static QVariantMap diskAttributes(const PatchEntryExecutor* executor);
    void send(const QString& type, const QVariantMap& attributes);
};

}
