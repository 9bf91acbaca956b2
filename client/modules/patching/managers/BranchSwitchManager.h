#pragma once

#include "client/modules/patching/FailureReason.h"
#include "shared/logging/ObjectLogContext.h"
#include "shared/promise/Promise.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class IGame;

namespace Modules::Patching {

class RepairManager;
class UpdateManager;

// Moves an installed game to another branch: first by an update to the branch's latest build; when that fails, by
// a full repair to it, after which the files that only the old build had are removed. Update and repair run on
// managers of its own, without telemetry; the telemetry (the patching event emitter, or null) hears of a completed
// switch through its slot branchSwitched.
//
// A failed switch puts back the game's branch. The installed build is recorded by the update or the repair when,
// and only when, it has reached the new build; a switch that failed after either of them may have written files
// records no build at all (build 0), as the files are no build's any more. The clean-up of the old build's files
// runs after the repair has completed, never beside it.
class BranchSwitchManager : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit BranchSwitchManager(QObject* eventEmitter, QObject* parent = nullptr);

    virtual void switchBranch(IGame* game, const QString& branch);

signals:
    void branchSwitchStarted(const IGame* game);
    void branchSwitchProgressChanged(const IGame* game, qlonglong current, qlonglong total, qlonglong speed);
    void branchSwitchCompleted(const IGame* game);
    // messageValues is always empty here.
    void branchSwitchFailed(const IGame* game, FailureReason::Reason reason, QVariantMap messageValues = QVariantMap());

private:
    struct BranchSwitchRecord
    {
        QString previousBranch = QStringLiteral("default");
        QString targetBranch = QStringLiteral("default");
        FailureReason::Reason failureReason = FailureReason::Unknown;
        // The old build's files, known once the update has failed.
        QStringList previousFiles;
        // An update or repair of the switch may have written files.
        bool filesChanged = false;
    };

    void onUpdateFailed(const IGame* game, FailureReason::Reason reason);
    void onRepairCompleted(const IGame* game);
    void onRepairFailed(const IGame* game, FailureReason::Reason reason);
    void fallBackToRepair(IGame* game);
    QtPromise::Promise::Ptr fetchManifestFileNames(IGame* game, int buildId, const QString& branch);
    void removeObsoleteFiles(IGame* game, const QStringList& previousFiles, const QStringList& currentFiles);
    void completeBranchSwitch(const IGame* game);
    void failBranchSwitch(const IGame* game);
    // The game whose switch is under way; null for a game of nobody's switch.
    IGame* switchingGame(const IGame* game) const;

    UpdateManager* m_updateManager;
    RepairManager* m_repairManager;
    QPointer<QObject> m_eventEmitter;
    QMap<IGame*, BranchSwitchRecord> m_switches;
};

}
