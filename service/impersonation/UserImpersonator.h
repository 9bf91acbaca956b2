#pragma once

#include "shared/logging/ObjectLogContext.h"
#include "shared/platform/UserAccount.h"
#include "shared/utils/ProcessLaunchInfo.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class ExecutableFile;

// Everything the launcher service does for a caller happens as the caller's user: this class stands for that
// user. It is made for the caller's session, which on this system is the caller's user id (the server takes it
// from the peer credentials of the caller's connection), and then
//   - holds the user's account as its token: what a process of the user runs with (ids, groups) and what a
//     login gives the user (home, shell, search path);
//   - loads the user's profile on demand: it resolves the user's configuration folder, which holds the user's
//     registry store and so stands for the user's HKEY_CURRENT_USER (profileKey). For the service's own user
//     it is the service's own configuration folder, for everyone else ".config" in their home;
//   - elevates: takes root's account for the following starts (a root caller has it already). For any other
//     caller root's rights go only to a program that root alone can change (RootOwnedPath: the program and
//     every folder above it root's, writable by nobody else) and that is signed by the publisher: the service
//     checks both on the image that the new process executes, held before the program's first step
//     (UserProcess), reading the signature file with the caller's rights and giving up the hashing after a
//     minute. It gives the program root's own login environment plus only the caller's display and locale
//     variables (elevatedVariableNames), and those only with values of their kind (a locale name or a list of
//     them, a local display, a Wayland socket name); others are dropped with a warning. Whether the caller may
//     have root's rights at all is decided before (ProcessService asks polkit). A service that does not run
//     as root cannot elevate: its starts go through the elevation helper instead;
//     A program started so never takes Qt's loading options (QtRootArguments): such a start is refused, and the
//     program hears in QtRootArguments::requesterVariable whom it runs for;
//   - starts programs as the user with the user's environment plus the caller's variables.
// There is no token to duplicate or close and no privilege of the service to enable: the account is a value,
// and the service's rights are those of root.
//
// The parent process id of a start names the caller's process, which gives the program the caller's display
// and session variables (sessionVariableNames), so that a game started for a desktop user gets that user's
// display. The program itself stays a child of the service, which has to collect it when it ends
// (UserProcess::reap), or it lingers as a zombie.
class UserImpersonator
{
    ZK_NAMED_LOG_CONTEXT("UserImpersonator")

public:
    // The elevation helper's program, in the service program's folder.
    static const QString elevationHelperFileName;
    // The variables a program takes over from the caller's process.
    static const QStringList sessionVariableNames;
    // The variables of the caller (requested, or taken over from its process) that a program started as root for
    // another user gets, besides root's own login environment; and every variable whose name starts with
    // elevatedVariablePrefix (the locale's categories).
    static const QStringList elevatedVariableNames;
    static const QString elevatedVariablePrefix;
    // Whether a program started with administrator rights for another user may get the variable: one of the
    // names above with a value of its kind.
    static bool isElevatedVariable(const QString& name, const QString& value);
    // Throws Exceptions::Windows::Elevation when an argument is one of Qt's loading options (QtRootArguments),
    // which a program started with administrator rights for another user never gets, or cannot be passed on as
    // the administrator reads it (ReadableText::whyNotPassable).
    static void checkElevatedArguments(const QString& program, const QStringList& arguments);
    // Throws Exceptions::Windows::Elevation for a start with administrator rights for another user that no
    // consent could make: its program path or working folder cannot be shown as they are
    // (ReadableText::whyNotShowable), an argument is refused by checkElevatedArguments, or a variable's name
    // is no name. Whoever asks for the consent calls this first, so that nobody is asked for nothing.
    static void checkElevatedRequest(const ProcessLaunchInfo& launchInfo);

    // Takes the account of the session's user. A session without a user (no such account) gives an
    // impersonator without a token, which fails every start and profile load.
    explicit UserImpersonator(quint64 sessionId);
    virtual ~UserImpersonator();
    UserImpersonator(const UserImpersonator&) = delete;
    UserImpersonator& operator=(const UserImpersonator&) = delete;

    quint64 sessionId() const { return m_sessionId; }

    // Resolves the user's configuration folder, once. Throws Exceptions::Windows::Impersonation without a
    // token.
    void loadUserProfile();
    // The user's configuration folder; empty before loadUserProfile.
    const QString& profileKey() const { return m_profileKey; }
    void unloadUserProfile();

    // Makes the following starts run with administrator rights: as root when the service runs as root, else
    // through the elevation helper. Never throws.
    void elevatePrivileges();
    bool usesElevationHelper() const { return m_useElevationHelper; }
    // The following starts as root execute that very file, whatever its path names by then, and its image must
    // be that file.
    void setProgramFile(std::shared_ptr<const ExecutableFile> file) { m_programFile = std::move(file); }

    // Starts the program as the user and returns its process id; the program is not waited for. The
    // arguments reach the program one for one. An empty working directory is the program's own folder.
    // Variables that change how programs are loaded (LD_PRELOAD and the like) are dropped with a warning.
    // Throws Exceptions::IO::File::Missing when the program (or the elevation helper) does not exist,
    // Exceptions::Windows::Elevation when a program to run as root for another user is not signed by the
    // publisher or could be changed by somebody else than root, and Exceptions::Windows::Impersonation for every other
    // failure, a variable name that is empty or holds "=" among them, and a program, argument, folder or variable
    // that holds what no program can be given (ReadableText::whyNotPassable); nothing is started then.
    int startProcessAsUser(const QString& executablePath,
        const QStringList& arguments,
        const QString& workingDirectory,
        const QVariantMap& environmentVariables,
        quint64 parentProcessId) const;
    // startProcessAsUser with the launch info's working directory made absolute against the service's
    // current folder.
    int startProcess(const ProcessLaunchInfo& launchInfo, quint64 parentProcessId) const;

private:
    static UserAccount getUserTokenForSession(quint64 sessionId);
    static UserAccount getLinkedToken(const UserAccount& token);
    static QString workingDirectoryFor(const QString& executablePath, const QString& workingDirectory);
    QVariantMap sessionVariables(quint64 parentProcessId) const;
    void checkVariableNames(const QVariantMap& variables) const;
    // Throws Exceptions::Windows::Impersonation when a text of the start cannot reach the program as it is.
    static void checkPassable(const QString& executablePath,
        const QStringList& arguments,
        const QString& workingDirectory,
        const QVariantMap& environmentVariables);
    // Whether starts run as root for a caller who is not root.
    bool elevatesAnotherUser() const;
    QVariantMap elevatedVariables(const QVariantMap& variables) const;
    int tokenError() const;

    QString m_profileKey;
    quint64 m_sessionId = 0;
    UserAccount m_token;
    bool m_useElevationHelper = false;
    std::shared_ptr<const ExecutableFile> m_programFile;
};
