#pragma once

#include "client/modules/patching/FailureReason.h"
#include "client/modules/patching/PatchingManifest.h"
#include "shared/logging/ObjectLogContext.h"
#include "shared/promise/Promise.h"

#include <QDir>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

class IGame;

namespace Modules::Patching {

class PatchEntryExecutor;
class UpdateEntryExecutor;

// The first download of games that are not installed yet: one download executor per game, which fetches the
// installation manifest of the latest build of the game's branch, checks the folder and the free space, and
// creates the build's files in the game's installation folder. Pause, resume (a second start) and abort work per
// game; the outcome of each start comes only through the signals.
//
// Main thread only.
class DownloadManager : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit DownloadManager(QObject* parent = nullptr);
    ~DownloadManager() override;

    // Starts the game's download, or resumes it when it is paused; a download that is being prepared or runs is
    // left alone.
    void startDownload(IGame* game);
    // Sets the game's executor up with the manifest and starts it unless it is paused. Resolves with an empty
    // value, or rejects with the Exceptions::Patching that tells why it could not.
    QtPromise::Promise::Ptr startDownload(IGame* game, const PatchingManifest& manifest);
    void pauseDownload(IGame* game);
    // Stops the download and removes what it created in the installation folder; what was there before stays.
    void abortDownload(IGame* game);
    // Running or paused.
    bool isDownloading(IGame* game) const;
    bool isDownloadPaused(IGame* game) const;
    // The patching event emitter (not owned; null sends no events). Its slots downloadStarted,
    // downloadCompleted, downloadFailed and downloadAborted each take the executor (const PatchEntryExecutor*).
    void setEventEmitter(QObject* eventEmitter);

    // The game's executor; null when it has none.
    UpdateEntryExecutor* executor(const IGame* game) const;

signals:
    void downloadStarted(const IGame* game);
    void downloadPaused(const IGame* game);
    // needsToRepair is always false here.
    void downloadCompleted(const IGame* game, bool needsToRepair = false);
    void downloadFailed(const IGame* game, FailureReason::Reason reason, QVariantMap messageValues = QVariantMap());
    void downloadProgressChanged(const IGame* game, qlonglong current, qlonglong total, qlonglong speed);
    void downloadAborted(const IGame* game);

private slots:
    void onDownloadCompleted(IGame* game, const PatchingManifest& build);
    void onDownloadFailed(IGame* game, FailureReason::Reason reason);

private:
    // What a download found in its folder before it wrote anything, so that an abort takes back only its own work.
    struct Download;

    // False when the game already has an executor (it was resumed, or is busy).
    bool acquireExecutor(IGame* game);
    UpdateEntryExecutor* createExecutor(IGame* game);
    QtPromise::Promise::Ptr onManifest(IGame* game, const QVariant& manifest);
    QtPromise::Promise::Ptr onStartFailed(IGame* game, const QVariant& error);
    void setUpExecutor(IGame* game, UpdateEntryExecutor* executor, const PatchingManifest& manifest);
    bool hasEnoughSpace(const QDir& directory, const PatchingManifest& manifest) const;
    bool removeDownloadedFiles(const IGame* game);
    void removeExecutor(const IGame* game);
    void report(const char* slot, const IGame* game) const;

    QMap<const IGame*, UpdateEntryExecutor*> m_executors;
    QHash<const IGame*, QSharedPointer<Download>> m_downloads;
    QPointer<QObject> m_eventEmitter;
};

}
