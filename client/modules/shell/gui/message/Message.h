#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace Shared::Client {

// The messages that the client asks the page to show to the player; the page owns their texts. The page reads
// the key names, so neither names nor numbers may change. Some keys share their names with
// FailureReason::Reason but not their numbers: a value of one is never taken as a value of the other.
class Message
{
    Q_GADGET
public:
    enum Enum : int {
        None = 0,
        Unknown = 1,
        PatchEntryFailed = 2,
        ManifestFetchingFailed = 3,
        InvalidBuildId = 4,
        InvalidBranch = 5,
        GameIsRunning = 6,
        GameIsInstalling = 7,
        GameNotFound = 8,
        FolderIsProtected = 9,
        NotEnoughSpace = 10,
        FolderIsForbidden = 11,
        FolderNotEmpty = 12,
        GameInstalledAlready = 13,
        GameUninstalling = 14,
        CouldNotDeleteGameFiles = 15,
    };
    Q_ENUM(Enum)

    // The key name of the code ("GameNotFound" for 8).
    static QString toString(Enum message);
};

}

Q_DECLARE_METATYPE(Shared::Client::Message::Enum)
