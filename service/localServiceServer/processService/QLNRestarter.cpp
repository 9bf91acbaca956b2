/*
 * Decides whether a calling process may be started again with administrator rights, and starts it
 * if so. restartLauncherWithAdminPermissions runs the checks in turn, and a failed one throws
 * before anything is started. The caller's program path comes from its process id, the game id and
 * locale from the settings file beside that program, and the install folder from the registry
 * under that id. The members m_caller, m_gameUuid and m_locale carry results from one step to the
 * next, so the account must be set before the settings are read, and the settings before the
 * registry is searched.
 */
#include "service/localServiceServer/processService/QLNRestarter.h"

#include "service/impersonation/UserImpersonator.h"
#include "service/localServiceServer/processService/UnsupportedOperationError.h"
#include "service/localServiceServer/registryService/UserRegistryWorker.h"
#include "shared/exceptions/Parameter.h"
#include "shared/localization/Locale.h"
#include "shared/logging/Logging.h"
#include "shared/platform/PeerIdentity.h"
#include "shared/platform/RegistryStore.h"
#include "shared/platform/UserFileAccess.h"
#include "shared/utils/IOExceptions.h"

#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include <unistd.h>

namespace ZKService {

const QString QLNRestarter::restartMarker = QStringLiteral("--qlnrestarting");
const QString QLNRestarter::settingsFileName = QStringLiteral("qln.ini");

namespace {

const QString settingsGroup = QStringLiteral("QLN");
const QString gameUuidKey = QStringLiteral("gameUuid");
const QString localeKey = QStringLiteral("locale");
const QString installLocationValue = QStringLiteral("InstallLocation");
// Each path ends in a backslash because the key name is appended to it directly.
const QStringList uninstallPaths = { QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"),
    QStringLiteral("Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") };
const QString clientLocalePattern = QStringLiteral("ll-CC");
const QString isoPairPattern = QStringLiteral("CCC_lll");

}

QLNRestarter::QLNRestarter(quint32 callingProcessId, const QString& recordedProgram)
    : m_callingProcessId(callingProcessId)
    , m_recordedProgram(recordedProgram)
{
}

qint64 QLNRestarter::restartLauncherWithAdminPermissions(quint64 sessionId, const QString& params)
{
    // The marker is looked for anywhere in the text, not only as a whole argument: "--x
    // --qlnrestarting" is refused, and so is "--qlnrestarting2".
    if (params.contains(restartMarker, Qt::CaseSensitive)) {
        throw Exceptions::Parameter::Invalid(
            QStringLiteral("Preventing potential restart loop."), nullptr, ZK_SITE, QString(), QString());
    }
    // This path is canonical, so the recorded one is resolved the same way before they are
    // compared. A recorded program that no longer exists resolves to an empty path and never
    // matches.
    const QString program = callingProcessFilePath();
    // The launcher must be what the service started: a program swapped in beside it, or started by someone
    // else, asks for nothing.
    if (m_recordedProgram.isEmpty() || QFileInfo(m_recordedProgram).canonicalFilePath() != program) {
        throw Exceptions::UnsupportedOperationError(
            QStringLiteral("Preventing restart of a program the service did not start."), this, ZK_SITE);
    }
    // The session id serves as the user id here. Both the settings file and the user's registry
    // are read with this account's rights, so it is set before either is touched.
    m_caller = UserAccount::fromUserId(uint(sessionId));
    extractQlnGameIdAndLocale();
    LOG_DEBUG("Received startQLNForGameId request for game %1 and locale %2", m_gameUuid, m_locale);

    UserImpersonator impersonator(sessionId);
    impersonator.elevatePrivileges();
    const QDir installation = gameInstallationDirectoryForUser(impersonator);
    // Both sides are canonical, so an install location that is a link still matches its real
    // folder. Only the folder itself counts: a program in /games/a/bin does not match an
    // installation in /games/a.
    if (callingProcessPath() != installation.canonicalPath()) {
        throw Exceptions::UnsupportedOperationError(
            QStringLiteral("Preventing start of qln executable as its not in the folder the game is installed."),
            this,
            ZK_SITE);
    }
    // The parameters --a "b c" become the two arguments --a and b c, with the marker as a third.
    // It is added after the split, so an unclosed quote in the parameters cannot swallow it.
    const QStringList arguments = QProcess::splitCommand(params) + QStringList { restartMarker };
    return impersonator.startProcessAsUser(program, arguments, callingProcessPath(), {}, m_callingProcessId);
}

void QLNRestarter::extractQlnGameIdAndLocale()
{
    const QString path = callingProcessPath() + QLatin1Char('/') + settingsFileName;
    // The settings object is created inside the lambda, so that the file is opened and parsed
    // where UserFileAccess runs it, not before.
    const auto read = [&] {
        QSettings settings(path, QSettings::IniFormat);
        settings.beginGroup(settingsGroup);
        m_locale = settings.value(localeKey).toString();
        m_gameUuid = settings.value(gameUuidKey).toString();
        settings.endGroup();
    };
    // An invalid account skips the read altogether. Clearing the id lets the one check below cover
    // a failed read as well as a missing file or key. A missing locale is not refused here.
    if (!m_caller.isValid() || !UserFileAccess::run(m_caller, read))
        m_gameUuid.clear();
    if (m_gameUuid.isEmpty()) {
        throw Exceptions::Parameter::Invalid(QStringLiteral("could not find platformUuid for the qln."),
            nullptr,
            ZK_SITE,
            QStringLiteral("gameId"),
            m_gameUuid);
    }
}

QDir QLNRestarter::gameInstallationDirectoryForUser(UserImpersonator& impersonator) const
{
    impersonator.loadUserProfile();
    const WinRegistry::RootKey userHive = WinRegistry::currentUserRootOf(impersonator.profileKey());
    LOG_DEBUG("Checking if game <%1 (%2)> is installed for the logged in user", m_gameUuid, m_locale);

    const Locale locale = Locale::parse(m_locale, QString());
    // Names with a locale are tried before the bare id, so an entry for the launcher's own
    // language wins over a general one under the same path.
    const QStringList keyNames = { QStringLiteral("{%1_%2}").arg(m_gameUuid, locale.format(clientLocalePattern)),
        QStringLiteral("{%1_%2}").arg(m_gameUuid, locale.format(isoPairPattern)),
        QStringLiteral("{%1}").arg(m_gameUuid) };
    const QList<WinRegistry::RootKey> roots
        = { userHive, WinRegistry::rootKeyFromName(RegistryStore::localMachineRoot) };
    // The root is the outermost loop, so any usable entry of the user's comes before the
    // machine's. At most 2 roots x 2 paths x 3 names = 12 values are read.
    for (const WinRegistry::RootKey& root : roots) {
        for (const QString& path : uninstallPaths) {
            for (const QString& name : keyNames) {
                const QString location = readRegistryString(root, path + name, installLocationValue);
                // An entry whose folder is gone does not end the search; a later name, path or
                // root may still give one that exists.
                if (location.isEmpty() || !QDir(location).exists())
                    continue;
                // The profile loaded above is unloaded on both ways out, here and before the throw
                // below.
                impersonator.unloadUserProfile();
                const QDir folder(location);
                LOG_INFO("Game <%1> is installed in directory <%2>", m_gameUuid, folder.absolutePath());
                return folder;
            }
        }
    }
    impersonator.unloadUserProfile();
    throw Exceptions::IO::File::Missing(
        QStringLiteral("Could not locate the installation directory for game."), nullptr, ZK_SITE, m_gameUuid);
}

QString QLNRestarter::readRegistryString(
    const WinRegistry::RootKey& root, const QString& subKey, const QString& valueName) const
{
    // The user's own registry is read by a worker of the user's: the service parses no file a user can write.
    if (!WinRegistry::isCurrentUserRootKey(root) && !root.userConfigDir.isEmpty()) {
        if (!m_caller.isValid())
            return QString();
        RegistryJob job;
        job.operation = RegistryJob::Operation::ReadText;
        job.root = root;
        job.keyPath = subKey;
        job.valueName = valueName;
        // A service already running as the caller has no rights to change, so the job is done in
        // this process.
        if (m_caller.userId() == ::geteuid())
            return job.perform().text;
        const UserRegistryWorker::Outcome outcome = UserRegistryWorker::run(m_caller, job);
        if (!outcome.result)
            LOG_WARN("Could not read the registry of user %1: %2", m_caller.userId(), outcome.failure);
        // A failed worker looks like an absent value to the search, which then goes on to the next
        // name and finally to the machine's entries.
        return outcome.result ? outcome.result->text : QString();
    }
    return WinRegistry::registryStringKeyValue(root, subKey, valueName);
}

QString QLNRestarter::callingProcessFilePath() const
{
    // The program is looked up from the process id on each call; nothing is kept between calls.
    const QFileInfo program(PeerIdentity::fromProcessId(m_callingProcessId).executablePath());
    if (!program.exists()) {
        throw Exceptions::IO::File::Missing(
            QStringLiteral("Calling process executable not found."), nullptr, ZK_SITE, program.canonicalFilePath());
    }
    return program.canonicalFilePath();
}

QString QLNRestarter::callingProcessPath() const
{
    const QFileInfo program(PeerIdentity::fromProcessId(m_callingProcessId).executablePath());
    if (!program.exists()) {
        throw Exceptions::IO::File::Missing(
            QStringLiteral("Calling process executable not found."), nullptr, ZK_SITE, program.canonicalFilePath());
    }
    return program.canonicalPath();
}

}
