#pragma once

#include "client/modules/patching/workers/PatchEntryExecutor.h"

#include "shared/promise/Promise.h"

#include <QDir>
#include <QList>

namespace Modules::Patching {

// Removes from a game's installation folder what the installation manifest of its installed build lists (the last build
// the client knew there, by its kept list where the platform no longer serves it, and, while a repair has not
// completed, what the build it was bringing lists), with their partial downloads, the last entry first, and nothing
// else: the player's saves and settings, files of older builds and the work folder of updates stay. Nothing is removed
// through a symbolic link in the folder (a folder the player moved elsewhere): the link stays. A listed folder is
// removed only when it is empty by then; one that still holds anything stays. No recorded folder at all fails the
// uninstallation before anything is removed, so that the game's records are not removed either. A recorded folder the
// client must not touch is left as it is, with a warning to the player that names it, and the uninstallation completes:
// the game leaves the launcher, its files stay.
class Uninstaller : public PatchEntryExecutor
{
    Q_OBJECT
public:
    explicit Uninstaller(QObject* parent = nullptr);
    ~Uninstaller() override;

    virtual void start();
    // Before the manifest arrived: a paused uninstaller becomes idle again and starts once it has arrived.
    void resume() override;

    QDir installationDirectory() const;
    // The uninstallation completed without touching the folder (it is forbidden): nothing in it may be removed.
    bool keepsFiles() const;
    // The manifest's files and folders, last first, to be removed.
    static QList<PatchEntry> toRemovalEntries(const QList<PatchEntry>& entries);

protected:
    void setUpAction(PatchEntryAction* action) override;
    void setKeepsFiles(bool keeps);

private:
    // False when no folder is recorded that this user may trust.
    bool loadInstallationDirectory();
    bool isInstallationDirectoryForbidden();
    void showCouldNotDeleteMessage();
    void grantAccess();
    void fetchManifest();
    // While a repair has not completed, its files may be there beside the build's: those of the build it brought.
    QList<PatchEntry> withInterruptedRepair(const QList<PatchEntry>& entries) const;
    QtPromise::Promise::Ptr applyManifest();
    void onManifestFailed(const QVariant& error);
    void failWith(FailureReason::Reason reason);

    QDir m_installationDirectory { QString() };
    QList<PatchEntry> m_removalEntries;
    bool m_manifestApplied = false;
    bool m_keepsFiles = false;
};

}
