#pragma once

#include "client/modules/patching/workers/PatchEntryExecutor.h"
#include "shared/promise/Promise.h"

#include <QStringList>

namespace Modules::Patching {

// The check of a quick repair: fetches the installation manifest of the game's installed build and compares the
// size of every file it lists with the file in the installation folder; it changes nothing. Folder entries are
// not checked. completed() means every file has its size; failed() with PatchEntryFailed names the files that
// do not in failedFiles(); any other reason means nothing was checked, and failedFiles() is empty.
//
// The repair manager creates it, sets the game and, as target build, the game's installed build, and calls
// start(). Main thread only.
class Verifier : public PatchEntryExecutor
{
    Q_OBJECT
public:
    explicit Verifier(QObject* parent = nullptr);
    ~Verifier() override;

    void start();
    // The file names of the entries whose check failed, in the order of failure.
    QStringList failedFiles() const;

public slots:
    // Before the manifest is applied, only takes back a pause: the checks start when it arrives.
    void resume() override;

private:
    // Size checks only read, so several run at once ahead of their turns: one after another, each would wait for
    // a pool thread and back, and the folder's files would be looked at no faster than that round trip.
    static constexpr int checksAtOnce = 16;

    QtPromise::Promise::Ptr applyManifest(const QVariant& value);
    void onManifestFailed(const QVariant& error);
    void fail(FailureReason::Reason reason);
    void markAllForSizeCheck(QList<PatchEntry> entries);

    bool m_manifestApplied = false;
};

}
