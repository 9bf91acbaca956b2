#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

// Why a patching operation, the adoption of an installed game or a check of an installation folder failed.
// The numbers travel to the page and into telemetry and the key texts are what the page and telemetry read, so
// neither may change.
class FailureReason
{
    Q_GADGET
public:
    enum Reason : int {
        None = 0,
        Unknown = 1,
        PatchEntryFailed = 2,
        ManifestFetchingFailed = 3,
        InvalidBuildId = 4,
        InvalidBranch = 5,
        GameCannotBeStarted = 6,
        GameNotUpToDate = 7,
        GameNotSigned = 8,
        GameIsRunning = 9,
        GameNotFound = 10,
        FolderIsProtected = 11,
        NotEnoughSpace = 12,
        FolderIsForbidden = 13,
        FolderTreeIsForbidden = 14,
        FolderNotEmpty = 15,
        FolderDoesNotExist = 16,
        GameInstalledAlready = 17,
        InvalidGameConfiguration = 18,
        // A prerequisite's installer that needs administrator rights was not let run with them (an administrator
        // did not consent, nobody could be asked, or the launcher service would not run that program as root).
        PrerequisiteRefused = 19,
        // The launcher service could not start a prerequisite's installer, or did not answer the start in time.
        PrerequisiteNotStarted = 20,
        // A prerequisite's installer ended with an error, or its end was never reported.
        PrerequisiteFailed = 21,
        // The server of the game's files could not be reached (connections refused, reset or dropped, the host
        // not found) through every attempt of a download.
        ServerUnreachable = 22,
    };
    Q_ENUM(Reason)

    // The key text of the reason ("InvalidBuildId" for 4).
    static QString toString(Reason reason);
};
