#pragma once

#include "client/modules/patching/managers/IRepairManager.h"
#include "shared/logging/ObjectLogContext.h"

#include <QMap>

namespace Modules::Patching {

class IInstallManager;
class PatchingEventEmitter;
class Repairer;
class Verifier;

// The repair manager: one Repairer per game under repair and one Verifier per game whose quick repair verifies.
// Its executors' reports go out as the repair signals with the game attached; the build a repair reached is
// recorded on the game; the telemetry hears of starts, failures, aborts and completions. A full repair shows at
// most 99 percent until the prerequisites' installers, which it runs afterwards, have ended.
//
// A game has at most one executor here: a second start while one is held resumes it. Main thread only.
class RepairManager : public IRepairManager
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // The emitter is not owned; null sends no telemetry.
    explicit RepairManager(PatchingEventEmitter* eventEmitter, QObject* parent = nullptr);

    void startFullRepair(IGame* game) override;
    void startQuickRepair(IGame* game) override;
    void pause(IGame* game) override;
    void resume(IGame* game) override;
    void abort(IGame* game) override;
    bool isRepairing(IGame* game) override;
    bool isVerifying(IGame* game) override;

    // The part of a full repair's progress shown before its installers have run.
    static qint64 cappedProgress(qint64 current, qint64 total);

public slots:
    // The second stage of a quick repair: the files the Verifier found bad are repaired.
    void triggerRepairAfterQuickVerify(IGame* game, Verifier* verifier);

private:
    enum class Kind {
        Full,
        // The second stage of a quick repair.
        Quick,
    };

    // Refuses a game that runs (repairStarted, then repairFailed); true when it may be repaired.
    bool mayRepair(IGame* game);
    // With its reports connected; an earlier Repairer of the game goes.
    Repairer* createRepairer(IGame* game, Kind kind);
    // Starts the game's Repairer or Verifier; one whose start throws is dropped before the exception goes on.
    template <typename Executor> void startOrDrop(IGame* game, Executor* executor);
    // A quick repair of a game whose build is not known: every file of the latest build, by content, without the
    // installers of a full repair.
    void checkUnknownBuild(IGame* game);
    // Every file of the latest build, by content; a full repair's installers follow when the kind is Full.
    void repairToLatestBuild(IGame* game, Kind kind);
    void recordRepairedBuild(IGame* game, Repairer* repairer);
    void onRepairerFailed(IGame* game, Repairer* repairer);
    void onFullRepairCompleted(IGame* game, Repairer* repairer);
    void onQuickRepairCompleted(IGame* game, Repairer* repairer);
    void onVerificationCompleted(IGame* game, Verifier* verifier);
    void installAfterFullRepair(IGame* game);
    void dropRepairer(IGame* game);
    void dropVerifier(IGame* game);

    QMap<IGame*, Repairer*> m_repairers;
    QMap<IGame*, Verifier*> m_verifiers;
    PatchingEventEmitter* m_eventEmitter;
};

}
