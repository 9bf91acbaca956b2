#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QUrl>

namespace Update {

// What an updater reports progress of; only the download of an update file is ever reported.
enum class UpdateOperation {
    Download = 0,
};

// The record of one update decision.
struct UpdateInfo
{
    enum Kind {
        Nothing = 0,
        ClientProgram = 1,
        FrontendPackage = 2,
    };

    // 1: applied as soon as the file is there, before the client loads; 0: the client loads meanwhile and the
    // file is applied at a later start.
    int mandatory = 1;
    int kind = Nothing;
    // 1: the file is the patch setup program, 0 the full one (always 0 for the web UI package).
    int isPatch = 0;
    // The file's SHA-512 as hexadecimal text; the check ignores the case of its letters.
    QByteArray hash;
    // The file's size in bytes when the version record states it, -1 when it does not.
    qint64 size = -1;
    // Absolute, or relative to the update channel's base URL.
    QUrl url;
    QString version;
};

}

Q_DECLARE_METATYPE(Update::UpdateOperation)
Q_DECLARE_METATYPE(Update::UpdateInfo)
