#pragma once

#include "client/modules/patching/actions/ConfinedPath.h"
#include "client/modules/patching/actions/NetworkAction.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QNetworkReply>

#include <functional>

#include <sys/stat.h>

class PendingFile;

namespace Modules::Patching {

class FileChecksumVerifier;

// Puts the entry's file in place by download, unless a file with the entry's size and SHA-1 is already there; an
// existing file of the user's own configuration is never replaced. The download goes to a new file beside the
// target, which takes the target's name only once its size and SHA-1 are right: the target is never emptied
// first, a failed or wrong download leaves it as it was, and a replaced read-only file is read-only again. For an
// entry with size and SHA-1 that file has a name of its own (AtomicFile's partial name), so that the next run
// goes on from what it holds when this one was stopped or killed; one larger than the entry starts over, and a
// resumed download whose check fails is removed and fetched once more from the first byte. Looking at files,
// making the new one (the look that leads to a download makes it) and putting it in place run on the file
// system's pool (FileSystemPool), syncs ahead of the turn on the syncing pool, hashing on the global thread pool;
// the download runs on the main thread, except that of a new file fetched ahead of its turn when the run has lanes
// (FetchLane) and the request may go there: then the download, writing and checking the file as written run on a
// lane, the main thread gets one result, and the file is synced as any other. A pause stops the download or the
// hashing where it is; a resume goes on from there (a download paused on a lane goes on from what its file holds,
// on the main thread).
//
// Ahead of its turn the action only fetches and checks bytes: it checks a file already there, or fetches the new
// file into its partial file, checks it and syncs it (the sync takes no place among the actions working ahead:
// it only waits for the disk). What happens at the entry's name is decided in the turn, on
// a fresh look at it: a file checked ahead is kept without a second check only when it is still the very file that
// was checked and the volume's change times would show any change since (else it is checked again), a folder
// there is removed when it holds nothing but files the run's entries name (else the action fails, naming what it
// holds), and the new file is put in place while its folder is still the one at the path. A failure of the
// transfer ahead is reported in the turn, with its reason; one that the disk's state may undo (the partial file could
// not be made) is met again in the turn. Work ahead that is still under way when the turn begins simply goes on as the
// turn's work.
//
// Nothing is ever written through a symbolic link at the entry's name or on the way to it (a player who moved a
// folder or file of the game to another disk leaves one): the turn reads what the link leads to as the game does,
// keeps it when it is right, and fails, naming the link, when it would have to be replaced.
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
    qint64 diskSpaceNeeded(qint64 allocationUnit) const override;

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

    // A file as found at a name: the same object, untouched since, has the same identity.
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
        qint64 size = -1;
        qint64 modified = 0;
        qint64 changed = 0;
        // Whether any later change of the file gives it another identity: the volume keeps change times that
        // nothing can set back, and the file's is older than the tick the look began in (a change within the
        // same tick could keep it). Otherwise a file found untouched may have been changed all the same.
        bool showsLaterChanges = false;

        bool isValid() const { return size >= 0; }
        bool operator==(const Identity& other) const;
    };
    // What the checks ahead found about the file at the entry's name.
    enum class Verdict { Unknown, Matches, Differs };

    // What a look at the entry's name is given: in the turn, what the work ahead found out.
    struct LookInput
    {
        QString root;
        PatchEntry entry;
        KeepTest keep;
        // What the run's entries name: a folder at the entry's name that holds only those goes.
        QSharedPointer<const QSet<QString>> gameFiles;
        bool ahead = false;
        Identity checked;
        Verdict verdict = Verdict::Unknown;
        // The folder the work ahead opened, and the checked new file in it to put in place, if any.
        ConfinedPath::Folder aheadFolder;
        PendingFile* ready = nullptr;
        // When the look leads to a download: the new file to make for it there (making a file costs the file
        // system more than anything else the main thread does for a download), and the thread it then belongs to.
        bool makeFile = false;
        QThread* home = nullptr;
    };

    struct Inspection
    {
        // Placed: the new file checked ahead is in place; Failed: the entry's name is refused or its folder cannot
        // be made, PlaceFailed: putting the new file there failed (both with errorText, the turn's reason).
        enum Outcome { Failed, Keep, KeepChecked, Check, Fetch, Placed, PlaceFailed };
        Outcome outcome = Failed;
        bool ahead = false;
        ConfinedPath::Folder folder;
        // The existing file, open for its check, and what it is.
        int fd = -1;
        Identity identity;
        int logLevel = 0;
        QString logText;
        QString errorText;
        // The new file checked ahead was made in a folder that is no longer at its path.
        bool readyIsElsewhere = false;
        // Check: the file is read through a link of the player's; if it differs, errorText says why it is not
        // replaced.
        bool throughLink = false;
        // Fetch: the new file made for the download, when asked for and made.
        PendingFile* made = nullptr;
    };

    static Inspection look(const LookInput& input);
    // In the turn, a link stands at the entry's name or on the way to it: what the link leads to is read as the
    // game reads it. What reads right is kept (a folder, a user's configuration, a file whose size matches goes to
    // its check); anything else would be written through the link and stays Failed with the look's reason.
    static void lookThroughLink(const LookInput& input, Inspection& result);
    // A Fetch outcome: makes the download's new file when asked to; one that could not be made is left to the
    // download, which meets the failure again and reports it.
    static void makeFileForFetch(const LookInput& input, Inspection& result);
    // Lets go of a new file made for a download that did not take place: one that did not hold an earlier run's
    // bytes goes, so that nothing is left that a plain run would not leave.
    static void dropMadeFile(PendingFile* file);
    static Identity identityOf(const struct stat& status);
    // Whether the two descriptors are one folder.
    static bool isSameFolder(int first, int second);

    // Goes on with the work from where it stands, in the turn or ahead of it.
    void proceed();
    // The work has gone as far as it goes before the turn: ahead, it waits there; once the turn has begun, the
    // turn looks at the entry's name and decides.
    void reachTurn();
    void beginTurn();
    void inspect(bool ahead);
    void onInspected(const Inspection& result, quint64 ticket);
    void checkExistingFile(int fd);
    void onExistingFileMatches();
    void onExistingFileDiffers();
    // In the turn, once the existing file is not kept: the new file goes in place, from work ahead or fetched now.
    void fetchInTurn();
    void keepExisting();
    void startDownload();
    void onDownloadCompleted();
    // The download that ran on a lane has ended: the action goes on as it would from the download's own signals.
    void onLaneFetchEnded();
    // Whether the file, as written, is the entry's whole file, without reading it again: written whole from its
    // first byte, of the entry's size and with its SHA-1.
    static bool isWrittenWhole(const PendingFile& file, const PatchEntry& entry);
    void onDownloadChecked();
    void onDownloadWrong(const QString& error);
    bool isResumable() const;
    void place();
    // Where a new file checked ahead went: in place (no error), nowhere (the error), or nowhere since its folder is
    // no longer the one at the path (elsewhere).
    struct Placement
    {
        QString error;
        bool elsewhere = false;
    };
    void placed(const Placement& placement);
    // The new file checked ahead was made in a folder that is no longer at the entry's path: it goes, and the
    // turn fetches the file anew into the folder there.
    void dropFileMadeElsewhere();
    // The turn has come while the sync ahead is under way: it goes on once the sync is over.
    void awaitSync();
    void onSyncedAhead();
    void onDownloadFailed(int clientCode, QNetworkReply::NetworkError networkCode, const QString& message);
    // Reports the failure in the turn; ahead, keeps it for the turn.
    void fail(const QString& message);
    void finish(bool succeeded);
    // Lets go of every file and descriptor the action holds: a run of thousands of files must not keep them open.
    void release();

    Phase m_phase = Phase::Idle;
    bool m_paused = false;
    // Working ahead of the turn.
    bool m_ahead = false;
    // The turn has looked at the entry's name and decided; from then on the work carries out that decision.
    bool m_turnDecided = false;
    bool m_urlIsTrusted = false;
    qint64 m_maximumSize = 0;
    // Whether the download goes on from what an earlier run left, and whether it was started over.
    bool m_resumed = false;
    bool m_startedOver = false;
    // The new file came back from a lane that paused: what it holds is this run's own download's.
    bool m_goesOnFromLane = false;
    // What the work ahead found: the file at the name and whether it matched; a checked new file in m_pendingFile;
    // a failure to report in the turn.
    Identity m_checked;
    Verdict m_verdict = Verdict::Unknown;
    bool m_downloadReady = false;
    QString m_aheadFailure;
    // The file checked is read through a link of the player's: why it is not replaced when it differs.
    QString m_linkRefusal;
    ConfinedPath::Folder m_folder;
    PendingFile* m_pendingFile = nullptr;
    // The folder m_pendingFile was made in: the one at the path when it was made, which may have been moved away
    // since.
    ConfinedPath::Folder m_pendingFolder;
    // Made by the look for the download that follows it, until the download takes it.
    PendingFile* m_madeFile = nullptr;
    FileChecksumVerifier* m_verifier = nullptr;
    QFuture<Inspection> m_inspection;
    // Counts the looks begun and let go of, so that the result of one let go of is not taken for the current one.
    quint64 m_inspectionTicket = 0;
    QFuture<Placement> m_placing;
    QFuture<void> m_syncing;
    QFutureWatcher<void>* m_syncWatcher = nullptr;
};

}
