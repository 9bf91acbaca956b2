#pragma once

#include "shared/logging/ObjectLogContext.h"
#include "shared/platform/UserAccount.h"
#include "shared/winRegistry/WinRegistry.h"

#include <QDir>
#include <QString>

class UserImpersonator;

namespace ZKService {

// Restarts a game's own launcher (the QLN launcher) with administrator rights when it asks the service to, for
// one request. The launcher names its game in "qln.ini" beside its program; the game's uninstall entry (the
// user's, else the machine's) names the folder the user installed it in, and the launcher's program must lie
// directly in that folder. Only a launcher that the service started itself is restarted: a process of a tree the
// service tracks, running the program recorded for it. The restart runs the same program with the command line
// the launcher sent, split into arguments as a command line is (never by a shell), and the marker as the last
// argument; a launcher that carries the marker already is refused, so it never restarts itself in a loop. Root's
// rights go only to a program signed by the publisher (UserImpersonator checks the image it runs).
//
// Whatever lies in the caller's folders or registry is read with the caller's rights, so that a link there
// leads nowhere the caller could not go.
class QLNRestarter
{
    ZK_NAMED_LOG_CONTEXT("QLNRestarter")

public:
    static const QString restartMarker;
    static const QString settingsFileName;

    // recordedProgram: the program the service recorded for the calling process when it began to follow it;
    // empty when the service does not follow the caller.
    QLNRestarter(quint32 callingProcessId, const QString& recordedProgram);

    // Refuses or restarts the calling launcher; returns the id of the restarted process. Throws
    // Exceptions::Parameter::Invalid, Exceptions::UnsupportedOperationError, Exceptions::IO::File::Missing and
    // the exceptions of UserImpersonator::startProcessAsUser.
    qint64 restartLauncherWithAdminPermissions(quint64 sessionId, const QString& params);

    void extractQlnGameIdAndLocale();
    QDir gameInstallationDirectoryForUser(UserImpersonator& impersonator) const;
    // The canonical path of the calling process's program, and its canonical folder. Throw
    // Exceptions::IO::File::Missing when that program is gone.
    QString callingProcessFilePath() const;
    QString callingProcessPath() const;
    // One text value; empty when absent.
    QString readRegistryString(const WinRegistry::RootKey& root, const QString& subKey, const QString& valueName) const;

    const QString& gameUuid() const { return m_gameUuid; }
    const QString& locale() const { return m_locale; }

private:
    QString m_gameUuid;
    QString m_locale;
    quint32 m_callingProcessId = 0;
    QString m_recordedProgram;
    // The caller's user, whose rights read the caller's files.
    UserAccount m_caller;
};

}
