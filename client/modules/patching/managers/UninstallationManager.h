#pragma once

#include "client/modules/patching/FailureReason.h"
#include "shared/logging/ObjectLogContext.h"

#include <QDir>
#include <QMap>
#include <QObject>
#include <QVariantMap>

class IGame;

namespace Modules::Patching {

class PatchingEventEmitter;
class Uninstaller;

// Removes installed games: one Uninstaller per game removes the files of the installed build (and their partial
// downloads); afterwards the manager removes what that does not cover (the icon file with its source, the delta
// work files, the emptied folder tree, the game's uninstall entry and settings, and the emptied per-region parent
// folder) and reports the outcome as signals and to the telemetry. A folder the Uninstaller had to leave alone (a
// forbidden one) keeps every file; only the records go.
//
// The uninstall entry goes before the settings: should the clean-up stop half-way, the game is still recorded as
// installed and a later uninstallation can finish the job, rather than leaving an entry in the system's list of
// programs that no uninstallation removes any more. Main thread only.
class UninstallationManager : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit UninstallationManager(QObject* parent = nullptr);

    // Resumes the game's uninstallation, or starts one.
    void uninstall(IGame* game);
    // Any game's.
    bool isUninstalling() const;
    // Throws Exceptions::Patching when the game runs.
    void verifyGameIsNotRunning(const IGame* game) const;
    // Not owned; null sends no telemetry.
    void setEventEmitter(PatchingEventEmitter* eventEmitter);

signals:
    void uninstallationStarted(const IGame* game);
    void uninstallationCompleted(const IGame* game);
    // messageValues is always empty here.
    void uninstallationFailed(
        const IGame* game, FailureReason::Reason error, QVariantMap messageValues = QVariantMap());

protected:
    virtual Uninstaller* createUninstaller();

private:
    void startUninstaller(IGame* game);
    Uninstaller* setupUninstaller(IGame* game);
    void onUninstallerFailed(IGame* game, Uninstaller* uninstaller);
    void onUninstallerCompleted(IGame* game, Uninstaller* uninstaller);
    void removeIconFile(const IGame* game);
    void removeClientFiles(const QDir& folder);
    void removeGameRegistration(IGame* game);
    void dropUninstaller(IGame* game);

    QMap<IGame*, Uninstaller*> m_uninstallers;
    PatchingEventEmitter* m_eventEmitter = nullptr;
};

}
