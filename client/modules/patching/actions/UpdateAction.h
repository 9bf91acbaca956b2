#pragma once

#include "client/modules/patching/actions/ConfinedPath.h"
#include "client/modules/patching/actions/NetworkAction.h"

#include <QByteArray>
#include <QFuture>
#include <QFutureWatcher>
#include <QNetworkReply>
#include <QProcess>

class PendingFile;
class QTimer;

namespace Modules::Patching {

class CreateFileAction;
class DeltaProcess;
class FileChecksumVerifier;

// Brings one existing file up to the new build with a binary delta: the delta is downloaded into the game's delta
// work folder and applied by the delta program (xdelta3) as a child process. A file that already has the resulting
// size and SHA-1 needs nothing. The program writes into a new file beside the target, which replaces the target
// only when the program succeeded and the result has the entry's size and SHA-1; the target is never removed
// before. When the program fails (its exit status, a crash, its time-out, a wrong result), a modified file of the
// user's own configuration is kept, a file that already has the result counts as done, and otherwise the complete
// new file is downloaded in its place and the delta's failure is reported (xdeltaFailed) right before completed.
//
// The program gets the target, the delta and its output as descriptors this action opened (never by names, which
// could be changed under it), and it never runs on the main thread's time: it is watched through its signals.
//
// Ahead of its turn the action only fetches its delta (none for a target that is not there), into a new file of the
// work folder, without a name where the file system allows it, that nothing else reads: it changes neither the
// target nor anything another action relies on. Everything else waits for the turn: it looks at the target as it
// is then, and applies the delta already fetched, waits for the fetch still under way, or fetches the delta once
// more when the fetch ahead failed or never began. A target that turns out to be updated already, or missing, lets
// go of the delta unused. The delta program never runs ahead: it writes the new file.
//
// A target behind a symbolic link of the player's (at its name or on the way) is read through it: one already
// updated needs nothing; any other would be patched through the link, and the action fails naming the link.
class UpdateAction : public NetworkAction
{
    Q_OBJECT
public:
    // Directly inside the game folder; the update worker creates it and removes what is left in it.
    static const QString workFolderName;
    static const QString workFileSuffix;
    // The delta program from Debian's xdelta3 package.
    static const QString defaultDeltaProgram;
    static constexpr int defaultDeltaTimeoutMilliseconds = 30 * 60 * 1000;
    // The codes reported for failures that are no exit status of the program.
    static constexpr int targetMissingCode = 76;
    static constexpr int crashedCode = -1;
    static constexpr int timedOutCode = -2;
    static constexpr int wrongResultCode = -3;

    explicit UpdateAction(QObject* parent = nullptr);
    ~UpdateAction() override;

    void execute() override;
    void pause() override;
    // True while no delta program has been started: from then on a pause waits for the action's end.
    bool canPauseImmediately() const override;
    qint64 totalBytes() const override;
    bool canPrepareAhead() const override;
    void prepareAhead() override;
    void waitForPlacing() override;
    qint64 diskSpaceNeeded(qint64 allocationUnit) const override;

    // The file to update, absolute against the base folder.
    QString targetFilePath() const;
    // A name for a new work file: six hexadecimal digits of a fresh UUID followed by workFileSuffix.
    static QString createWorkFileName();

    void setDeltaProgram(const QString& program);
    void setDeltaTimeout(int milliseconds);

private:
    // Where the turn stands.
    enum class Phase {
        Idle,
        Inspecting,
        CheckingTarget,
        // The target needs the delta: it is applied once fetched.
        AwaitingDelta,
        Applying,
        Settling,
        DownloadingCompleteFile,
        Done,
    };

    // Where the fetch of the delta stands, in the turn or ahead of it.
    enum class Fetch {
        None,
        // Ahead of the turn: the work folder is being opened.
        OpeningFolder,
        // The work folder is open; a pause held the fetch back.
        Ready,
        Running,
        Fetched,
        // Ahead of the turn: no delta came (a failed transfer, or none was to be fetched); the turn fetches it if it
        // needs it.
        Failed,
    };

    struct Inspection
    {
        enum Outcome { Failed, Missing, Check, Download };
        Outcome outcome = Failed;
        // A look ahead of the turn, which only opens the work folder for the delta.
        bool ahead = false;
        ConfinedPath::Folder folder;
        ConfinedPath::Folder workFolder;
        int fd = -1;
        QString logText;
        // Check: the target is read through a link of the player's; if it is not updated already, logText says
        // why it is not patched through the link.
        bool throughLink = false;
    };

    struct Settlement
    {
        enum Outcome { Replaced, KeptUserConfig, AlreadyUpdated, NeedsCompleteFile, NotReplaced };
        Outcome outcome = NeedsCompleteFile;
        int code = 0;
        QString detail;
    };

    static Inspection look(const QString& root, const PatchEntry& entry, bool ahead);

    void inspect(bool ahead);
    void onInspected(const Inspection& result, quint64 ticket);
    void onTargetDiffers();
    // In the turn, once the target needs the delta: applies it when it is there, else waits for it or fetches it.
    void useDelta();
    void startPatchDownload();
    // Takes up a fetch that a pause stopped, or that was made during one.
    void resumePatchDownload();
    void onPatchDownloadCompleted();
    void onPatchDownloadFailed(int clientCode, QNetworkReply::NetworkError networkCode, const QString& message);
    // Stops the fetch, if any, and lets go of the delta.
    void dropDelta();
    void applyDelta();
    void onPatchProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onPatchProcessError(QProcess::ProcessError error);
    void onPatchProcessTimedOut();
    void settle(int code);
    void onSettled();
    void downloadCompleteFile(int xdeltaExitCode);
    void finish(bool succeeded);
    // Lets go of every file and descriptor the action holds: a run of thousands of files must not keep them open.
    void release();

    Phase m_phase = Phase::Idle;
    Fetch m_fetch = Fetch::None;
    bool m_paused = false;
    // Working ahead of the turn.
    bool m_ahead = false;
    // The fetch under way began ahead of the turn: when it fails, the turn fetches once more.
    bool m_fetchBeganAhead = false;
    QString m_deltaProgram;
    // The target checked is read through a link of the player's: why it is not patched when it differs.
    QString m_linkRefusal;
    int m_deltaTimeout = defaultDeltaTimeoutMilliseconds;
    ConfinedPath::Folder m_folder;
    ConfinedPath::Folder m_workFolder;
    PendingFile* m_patchFile = nullptr;
    PendingFile* m_output = nullptr;
    int m_sourceFd = -1;
    DeltaProcess* m_process = nullptr;
    QTimer* m_processTimer = nullptr;
    bool m_timedOut = false;
    QByteArray m_processOutput;
    FileChecksumVerifier* m_verifier = nullptr;
    CreateFileAction* m_completeFileAction = nullptr;
    QFuture<Inspection> m_inspection;
    // Counts the looks begun and let go of, so that the result of one let go of is not taken for the current one.
    quint64 m_inspectionTicket = 0;
    QFutureWatcher<Settlement> m_settling;
};

}
