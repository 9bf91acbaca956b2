/*
 * Turns a command word into changes to the installed service and its polkit policy files, and the
 * outcome into an exit code. run() checks for root once and dispatches; the functions it calls
 * rely on that check and hand back ServiceManager codes or errno values. Installing goes from
 * checking the program through the unit and its access rights to the policies. A step that fails
 * ends it there, and what earlier steps made stays in place.
 */
#include "service/program/ServiceInstallation.h"

#include "ElevationPolicy.h"
#include "shared/constants/Constants.h"
#include "shared/platform/ExecutablePath.h"
#include "shared/platform/RootOwnedPath.h"
#include "shared/platform/ServiceManager.h"
#include "shared/platform/StatePaths.h"
#include "shared/serviceControl/ServiceControl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace ServiceInstallation {

namespace {

struct Word
{
    const char* text;
    CommandWord word;
};

// In the order they are compared.
constexpr Word words[] = {
    { "install", Install },
    { "terminate", Terminate },
    { "uninstall", Uninstall },
    { "reinstall", Reinstall },
};

}

// Takes off exactly one prefix character and compares the whole rest: "-install" and "/INSTALL"
// give Install, but "--install" leaves "-install" and gives NoCommandWord. The program then runs
// as the service, and the frame's own option check sees the argument.
CommandWord commandWord(const QString& argument)
{
    if (!argument.startsWith(QLatin1Char('-')) && !argument.startsWith(QLatin1Char('/')))
        return NoCommandWord;
    const QString rest = argument.mid(1);
    for (const Word& word : words) {
        if (rest.compare(QLatin1String(word.text), Qt::CaseInsensitive) == 0)
            return word.word;
    }
    return NoCommandWord;
}

int run(CommandWord word)
{
    if (::geteuid() != 0) {
        std::fprintf(stderr, "Installing and controlling the service needs root rights.\n");
        return EACCES;
    }
    switch (word) {
    case Install:
        return exitCode(install());
    // terminate() gives 0 or 1, not a ServiceManager code, so it skips the translation.
    case Terminate:
        return terminate();
    case Uninstall:
        return exitCode(uninstall());
    case Reinstall:
        return exitCode(reinstall());
    case NoCommandWord:
        break;
    }
    return 0;
}

// Errno values such as install()'s EPERM take the default branch and pass through.
int exitCode(int error)
{
    switch (error) {
    case ServiceManager::ServiceExists:
        return EEXIST;
    case ServiceManager::ServiceDoesNotExist:
        return ENOENT;
    case ServiceManager::ServiceNotActive:
        return ESRCH;
    case ServiceManager::ServiceAlreadyRunning:
        return EALREADY;
    default:
        return error;
    }
}

// cleanPath collapses the double slash that a system root of "/" would give: "//usr/share" becomes
// "/usr/share". Uninstalling asks this same function, so it removes the file that installing
// wrote.
QString elevationPolicyPath()
{
    return QDir::cleanPath(StatePaths::systemRoot() + QStringLiteral("/usr/share/polkit-1/actions/")
        + Constants::clientServiceElevationActionId + QStringLiteral(".policy"));
}

QString helperPolicyPath()
{
    return QDir::cleanPath(StatePaths::systemRoot() + QStringLiteral("/usr/share/polkit-1/actions/")
        + Constants::elevationHelperActionId + QStringLiteral(".policy"));
}

int install()
{
    const QString program = ExecutablePath::current();
    if (program.isEmpty())
        return ENOENT;
    // The service runs as root at every start of the machine: a program that anybody else may replace would
    // give that user root's rights.
    const QString notRoots = RootOwnedPath::whyNot(program);
    if (!notRoots.isEmpty()) {
        std::fprintf(stderr,
            "Refusing to install %s as the service: %s. Only a program that root alone can change may run as the "
            "service; copy it into a folder of root's first.\n",
            qPrintable(program),
            qPrintable(notRoots));
        return EPERM;
    }
    ServiceManager::ServiceConfig config;
    config.name = Constants::clientServiceName;
    config.displayName = Constants::clientServiceDisplayName;
    // A unit's command line is split at spaces, so a path such as /opt/my app/service must be
    // quoted to stay one word.
    config.binaryPath = program.contains(QLatin1Char(' ')) ? QLatin1Char('"') + program + QLatin1Char('"') : program;
    // A user cannot start a service of root's: it starts with the machine instead of when the client asks.
    config.startType = ServiceManager::AutomaticStart;
    // ClientService takes its mutex under this same constant; the two must stay equal.
    config.mutexName = Constants::clientServiceMutexName;
    if (!ServiceManager::install(config)) {
        if (ServiceManager::lastError() == EINVAL)
            std::fprintf(stderr,
                "Refusing to install %s as the service: a systemd unit cannot name a program whose path holds a "
                "line break, \"$\", a quote or a backslash. Move it to a folder whose path holds none of them.\n",
                qPrintable(program));
        return ServiceManager::lastError();
    }
    // The rights are applied to the service by its name, so this follows its installation.
    const int secured = setSecurity();
    if (secured != 0)
        return secured;
    // The helper is optional, so its policy has no say in the result. The elevation policy does:
    // if it cannot be written, the caller gets EIO although the service is installed by then.
    installHelperPolicy(program);
    return installElevationPolicy();
}

namespace {

// Replaces the file as a whole: QSaveFile writes to a temporary file and commit() renames it, so
// polkit reads either the old or the new text. The order of the conditions matters: the folder
// must exist before the open, and the permissions are set on the final path, which may exist only
// after the commit. Others may read the file because polkit's daemon can run under an account of
// its own.
bool writePolicy(const QString& path, const QByteArray& text)
{
    QSaveFile file(path);
    if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly) || file.write(text) < 0
        || !file.commit()
        || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)) {
        std::fprintf(stderr, "Could not write the polkit action %s.\n", qPrintable(path));
        return false;
    }
    return true;
}

}

int installElevationPolicy()
{
    // Without the action polkit refuses every start with administrator rights: the service stays usable.
    return writePolicy(elevationPolicyPath(), elevationPolicyText) ? 0 : EIO;
}

// Brings the policy in line with the helper as it is now. Both refusals also delete the file, or
// consent set up by an earlier installation would go on applying to a helper that is gone or that
// others can change.
void installHelperPolicy(const QString& serviceProgram)
{
    const QString helper = QFileInfo(serviceProgram).dir().absoluteFilePath(Constants::elevationHelperExecutableName);
    const QString path = helperPolicyPath();
    // Whoever could change the helper would run anything as root with the consent given for it.
    if (!QFileInfo::exists(helper)) {
        QFile::remove(path);
        return;
    }
    const QString notRoots = RootOwnedPath::whyNot(helper);
    if (!notRoots.isEmpty()) {
        std::fprintf(stderr,
            "Not installing the polkit action of the elevation helper %s: %s.\n",
            qPrintable(helper),
            qPrintable(notRoots));
        QFile::remove(path);
        return;
    }
    QString text = QString::fromUtf8(helperPolicyTemplate);
    // The policy is XML, so characters such as "&" or "<" in the path must be escaped to keep the
    // file well-formed.
    text.replace(QStringLiteral("{{helper}}"), helper.toHtmlEscaped());
    writePolicy(path, text.toUtf8());
}

int setSecurity()
{
    return ServiceManager::applyAccessRights(Constants::clientServiceName) ? 0 : ServiceManager::lastError();
}

bool remove()
{
    return ServiceManager::remove(Constants::clientServiceName);
}

int uninstall()
{
    // remove() is tried only after a successful stop, and the policies go last, so a service that
    // could not be removed keeps them.
    if (ServiceControl::stopService() && remove()) {
        QFile::remove(elevationPolicyPath());
        QFile::remove(helperPolicyPath());
        return 0;
    }
    const int error = ServiceManager::lastError();
    // A service that does not exist is already what uninstalling wants, so that error counts as
    // success.
    return error == ServiceManager::ServiceDoesNotExist ? 0 : error;
}

int reinstall()
{
    if (ServiceControl::stopService() && remove())
        return install();
    const int error = ServiceManager::lastError();
    // Having nothing to remove is no obstacle to installing; any other error is returned and
    // leaves install() uncalled.
    if (error == ServiceManager::NoError || error == ServiceManager::ServiceDoesNotExist)
        return install();
    return error;
}

int terminate()
{
    return ServiceControl::stopService() ? 0 : 1;
}

}
