#pragma once

#include "client/modules/patching/actions/ConfinedPath.h"
#include "client/modules/patching/actions/NetworkAction.h"

#include <QFutureWatcher>
#include <QNetworkReply>

#include <functional>

class PendingFile;

namespace Modules::Patching {

class FileChecksumVerifier;

// Puts the entry's file in place by download, unless a file with the entry's size and SHA-1 is already there; an
// existing file of the user's own configuration is never replaced. The download goes to a new file beside the
// target, which takes the target's name only once its size and SHA-1 are right: the target is never emptied
// first, a failed or wrong download leaves it as it was, and a replaced read-only file is read-only again. For an
// entry with size and SHA-1 that file has a name of its own (AtomicFile's partial name), so that the next run
// goes on from what it holds when this one was stopped or killed; one larger than the entry starts over, and a
// resumed download whose check fails is removed and fetched once more from the first byte. Looking at files
// (hashing included) and putting the new one in place run on the global thread pool; the download runs on the
// main thread. A pause stops the download or the hashing where it is; a resume goes on from there.
//
// Ahead of its turn the action looks at the file, checks one already there and fetches a new one into its partial
// file, checks it and syncs it; what changes the entry's name (a folder removed, the new file put in place, the
// end reported) waits for the turn. A failure ahead is forgotten: the turn starts over from what the partial file
// holds, and reports what it meets.
class CreateFileAction : public NetworkAction
{
    Q_OBJECT
public:
    explicit CreateFileAction(QObject* parent = nullptr);
    ~CreateFileAction() override;

    void execute() override;
    void pause() override;
    bool canPauseImmediately() const override;
    qint64 totalBytes() const override;
    bool canPrepareAhead() const override;
    void prepareAhead() override;
    void waitForPlacing() override;

    // The URL does not come from a manifest (the game's client icon from the platform's product data): it is
    // used as it is, http or https.
    void setUrlIsTrusted(bool trusted);
    // For a file whose size the entry does not give: the most the download may write (0: no bound).
    void setMaximumSize(qint64 bytes);
    bool isPaused() const;

protected:
    // A further test, on a pool thread, that keeps an existing file of the right kind at the confined path
    // without a download. None by default.
    using KeepTest = std::function<bool(const QString& path)>;
    virtual KeepTest keepTest() const;
    // The file is now in place by download.
    virtual void onFileDownloaded(const QString& path);

private:
    enum class Phase {
        Idle,
        Inspecting,
        CheckingExisting,
        ReadyToFetch,
        Downloading,
        CheckingDownload,
        // Ahead of the turn: the checked file is being synced.
        SyncingAhead,
        // Ahead of the turn: as far as the work goes before it.
        AwaitingTurn,
        Placing,
        Done,
    };

    struct Inspection
    {
        // Later: the inspection would change the entry's name (a folder there is removed), which waits for the turn.
        enum Outcome { Failed, Keep, Check, Fetch, Later };
        Outcome outcome = Failed;
        ConfinedPath::Folder folder;
        // The existing file, open for its check.
        int fd = -1;
        int logLevel = 0;
        QString logText;
    };

    // Goes on with the work from where it stands, in the turn or ahead of it.
    void proceed();
    // Ahead of the turn: stops here, and the turn goes on with next.
    void awaitTurn(std::function<void()> next);
    // Ahead of the turn: drops what went wrong; the turn starts over.
    void forgetAhead();
    void place();
    void onSyncedAhead();
    void inspect();
    void onInspected();
    void checkExistingFile(int fd);
    void onExistingFileDiffers();
    void startDownload();
    void onDownloadCompleted();
    void onDownloadChecked();
    void onDownloadWrong(const QString& error);
    bool isResumable() const;
    void onPlaced();
    void onDownloadFailed(int clientCode, QNetworkReply::NetworkError networkCode, const QString& message);
    void finish(bool succeeded);

    Phase m_phase = Phase::Idle;
    bool m_paused = false;
    // Working ahead of the turn.
    bool m_ahead = false;
    std::function<void()> m_onTurn;
    bool m_urlIsTrusted = false;
    qint64 m_maximumSize = 0;
    // Whether the download goes on from what an earlier run left, and whether it was started over.
    bool m_resumed = false;
    bool m_startedOver = false;
    ConfinedPath::Folder m_folder;
    PendingFile* m_pendingFile = nullptr;
    FileChecksumVerifier* m_verifier = nullptr;
    QFutureWatcher<Inspection> m_inspection;
    QFutureWatcher<QString> m_placing;
    QFutureWatcher<void> m_syncing;
};

}
