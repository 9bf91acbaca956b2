#pragma once

#include "client/modules/patching/PatchingManifest.h"
#include "client/modules/patching/workers/UpdateEntryExecutor.h"
#include "shared/promise/Promise.h"

namespace Modules::Patching {

// Brings one installed game from its installed build to the build the platform's update manifest leads to:
// checks that the game is installed and where, has the launcher service grant access to its folder, keeps the
// hidden delta work folder, fetches the manifest, tests the free space and then runs the manifest's entries
// (creations, removals and delta updates) and the game's client icon. The build an update started from is
// recorded with the game until the run ends. Before it touches a file the list of the build it brings is kept and
// the game marked as a repair marks it (InstalledFileList::recordUpdateTarget, GameStateSetting::RepairPending),
// so that files of two builds are never taken for one: an uninstallation and the next full repair remove what it
// brought, and the game needs a repair until a run completes. The update manager takes both back when the update
// completes.
//
// The update manager creates it, sets the game (and the client icon), connects to it, then calls start(). Every
// failure ends in failed() with failureReason() telling why. Main thread only.
class Updater : public UpdateEntryExecutor
{
    Q_OBJECT
public:
    explicit Updater(QObject* parent = nullptr);
    ~Updater() override;

    void start();
    // The game's installed build when start() passed its preparation; 0 before.
    int fromBuildId() const;
    // Whether the game already recorded an update under way when the manifest arrived.
    bool continuesEarlierUpdate() const;
    // The update it applies, and the build that update leads from; empty and 0 before the manifest arrived.
    const PatchingManifest& update() const;
    int updateBase() const;
    // Whether this run marked the game as not whole (GameStateSetting::RepairPending) before it touched a file.
    bool markedGame() const;
    // Whether the game was marked already then: that mark stands for files this update does not mend.
    bool foundMark() const;
    // Removes the work files of updates from the game folder's delta work folder, and the folder once it is empty.
    static void removePatchFiles(const QDir& gameFolder);

public slots:
    // Before the manifest is applied, only takes back a pause: the actions start when it arrives.
    void resume() override;

private:
    bool setup();
    QtPromise::Promise::Ptr applyManifest(const QVariant& value);
    void onManifestFailed(const QVariant& error);
    void fail(FailureReason::Reason reason);
    void onRunEnded();
    QString deltaFolderPath() const;

    int m_fromBuildId = 0;
    PatchingManifest m_update;
    int m_updateBase = 0;
    bool m_continuesEarlierUpdate = false;
    bool m_manifestApplied = false;
    bool m_markedGame = false;
    bool m_foundMark = false;
};

}
