#pragma once

#include "client/modules/patching/FailureReason.h"
#include "shared/logging/ObjectLogContext.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class IGame;

namespace Modules::Patching {

class PatchingEventEmitter;
class Updater;

// Runs the updates of installed games, one Updater per game: sets it up, starts, pauses, resumes and aborts it,
// passes its reports on with the game attached, records the build it reached on the game and reports the
// update's course to the telemetry. The patching module owns one with the telemetry set; the branch switch owns
// one of its own without.
//
// Callers follow a setupUpdater() that returned an Updater with startUpdater() at once; they may connect to the
// Updater in between. Main thread only.
class UpdateManager : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit UpdateManager(QObject* parent = nullptr);

    // A new Updater for the game, kept until it ends; null when no update is to run: the branch is the game's
    // own already (updateCompleted) or the game runs (updateFailed). An empty branch is the game's own branch.
    QPointer<Updater> setupUpdater(IGame* game, const QString& branch);
    void startUpdater(const QPointer<Updater>& updater, IGame* game);
    // Moves the game to the branch first, so that the Updater fetches the new branch's update.
    void startBranchUpdater(const QPointer<Updater>& updater, IGame* game, const QString& branch);
    void pauseUpdate(IGame* game);
    void resumeUpdate(IGame* game);
    // Pauses the update (updatePaused), drops it and aborts the game's job; neither updateCompleted nor
    // updateFailed follow.
    void abortUpdate(IGame* game);
    bool hasUpdater(IGame* game) const;
    // Not owned; null sends no telemetry.
    void setEventEmitter(PatchingEventEmitter* eventEmitter);

signals:
    void updateStarted(const IGame* game);
    void updatePaused(const IGame* game);
    void updateProgressChanged(const IGame* game, qlonglong current, qlonglong total, qlonglong speed);
    void updateCompleted(const IGame* game);
    // messageValues is always empty here.
    void updateFailed(const IGame* game, FailureReason::Reason reason, QVariantMap messageValues = QVariantMap());

public slots:
    // Every time an Updater goes to running: telemetry tells a fresh update from one that continues an earlier
    // attempt.
    void emitUpdateResumedSignal();

private:
    Updater* createUpdater(IGame* game);
    void runUpdater(const QPointer<Updater>& updater);
    void onUpdaterFailed(IGame* game, Updater* updater);
    void onUpdaterCompleted(IGame* game, Updater* updater);
    // Takes the game's Updater out of the table and deletes it later.
    void dropUpdater(IGame* game);

    QMap<IGame*, Updater*> m_updaters;
    PatchingEventEmitter* m_eventEmitter = nullptr;
};

}
