#pragma once

#include "client/modules/patching/PatchingManifest.h"
#include "client/modules/patching/workers/UpdateEntryExecutor.h"
#include "shared/promise/Promise.h"

#include <QStringList>

namespace Modules::Patching {

class Verifier;

// Repairs a game's installation from an installation manifest: every file that is missing or differs in size or
// checksum is downloaded again, files that are right stay. A full repair takes every entry of the manifest of
// the latest build (target build 0) and removes what the build whose files were there (the last one the client
// knew, and the one an earlier repair that did not complete was bringing) listed and the latest one does not, so
// that it leaves exactly the latest build; a quick repair takes only the
// files its verification found bad, from the manifest of the installed build and no other, so that a repair never mixes
// builds.
//
// The repair manager creates it, sets the game (and the client icon), chooses the kind with setFullRepair() or
// setFilesToRepair() / takeVerification(), sets the target build, connects to it and calls start(). Every
// failure ends in failed() with failureReason() telling why. Main thread only.
class Repairer : public UpdateEntryExecutor
{
    Q_OBJECT
public:
    explicit Repairer(QObject* parent = nullptr);
    ~Repairer() override;

    void setFullRepair();
    bool isFullRepair() const;
    // A quick repair of these files (entries' file names, compared exactly).
    void setFilesToRepair(const QStringList& fileNames);
    QStringList filesToRepair() const;
    // A quick repair of the files the verification found bad. A verification that checked nothing (it could not
    // start or fetch its manifest) makes the repair fail with the verification's reason instead of completing
    // one that repaired nothing.
    void takeVerification(const Verifier& verifier);

    void start();
    // The whole manifest of the build it repairs to (a quick repair's too); empty before it arrived.
    const PatchingManifest& repairedBuild() const;

public slots:
    // Before the manifest is applied, only takes back a pause: the actions start when it arrives.
    void resume() override;

protected:
    void setUpAction(PatchEntryAction* action) override;

private:
    // Removals of what the replaced build (and the build of a repair that did not complete) listed and the fetched
    // one does not; from the uninstallation's list of those, so that only files of the game go.
    static QList<PatchEntry> staleEntries(const PatchingManifest& target, const QList<PatchEntry>& replaced);
    QList<PatchEntry> entriesToRepair(const PatchingManifest& manifest) const;
    // For a full repair over another build than the one fetched, first fetches the file list of the build whose
    // files are there; where the platform no longer gives it, the list kept when that build was recorded serves.
    QtPromise::Promise::Ptr applyWithReplacedBuild(const QVariant& value);
    QtPromise::Promise::Ptr applyManifest(const PatchingManifest& manifest, const QList<PatchEntry>& removals);
    void onManifestFailed(const QVariant& error);
    void fail(FailureReason::Reason reason);

    QStringList m_filesToRepair;
    PatchingManifest m_repairedBuild;
    bool m_fullRepair = false;
    bool m_manifestLoaded = false;
    // Why a quick repair has nothing to repair: its verification did not check the files.
    FailureReason::Reason m_verificationFailure = FailureReason::None;
};

}
