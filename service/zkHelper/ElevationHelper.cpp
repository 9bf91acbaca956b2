#include "service/zkHelper/ElevationHelper.h"

#include "service/impersonation/UserImpersonator.h"
#include "shared/commandLine/QtRootArguments.h"
#include "shared/exceptions/Exception.h"
#include "shared/platform/ExecutablePath.h"
#include "shared/platform/UserAccount.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

const QString ElevationHelper::elevatedMarker = QStringLiteral("--elevated");
const QString ElevationHelper::variablesEnd = QStringLiteral("--");

namespace {

const QString pkexecProgram = QStringLiteral("pkexec");
// Set by pkexec in root's instance: the user who asked.
const char pkexecRequesterVariable[] = "PKEXEC_UID";

const QString noProgramReason = QStringLiteral("No program to run was given.");
const QString notRootReason = QStringLiteral("The elevated helper does not run as root.");
const QString badRequestReason = QStringLiteral("The elevated helper's command line is malformed.");
const QString unknownRequesterReason = QStringLiteral(
    "Whom the program is to run for is not clear: the helper's real user, %1 and %2 name different users, or one "
    "of them names none.");
const QString accountlessRequesterReason
    = QStringLiteral("%1 names the user id %2 for whom the program is to run, but no account has that id.");
const QString unreadableRequesterReason = QStringLiteral(
    "%1 names the user id %2 for whom the program is to run, but its account could not be looked up: %3");
const QString unnamedRequesterReason = QStringLiteral(
    "Whom the program is to run for is not said: neither %1 nor %2 is set (root's own request sets %2 to 0).");
const QString noPkexecReason = QStringLiteral("pkexec was not found; no administrator's consent can be asked.");
const QString pkexecFailedReason = QStringLiteral("pkexec could not be run: %1");
const QString declinedReason = QStringLiteral("The administrator's consent was not given.");
const QString elevatedFailedReason = QStringLiteral("The program could not be started as root (exit code %1).");
const QString startFailedReason = QStringLiteral("Could not start %1: %2");

// The user a start as root is for, as the launcher service (or whoever runs this for root itself) or pkexec names
// it, each by its own variable; where both are set, and where this process's real user is not root, they must
// all agree. unclearRequester when they do not, or when a variable names no user; unnamedRequester when neither
// variable is set. A helper run as root for a user checks what it starts for that user; mistaking that for root's
// own request would run any file of the user's as root, so root's own request says so too.
constexpr qint64 unclearRequester = -1;
constexpr qint64 unnamedRequester = -2;

qint64 requesterId()
{
    qint64 requester = unnamedRequester;
    for (const char* variable : { QtRootArguments::requesterVariable, pkexecRequesterVariable }) {
        if (!qEnvironmentVariableIsSet(variable))
            continue;
        bool ok = false;
        const uint named = qEnvironmentVariable(variable).toUInt(&ok);
        if (!ok || (requester >= 0 && qint64(named) != requester))
            return unclearRequester;
        requester = named;
    }
    if (requester >= 0 && ::getuid() != 0 && qint64(::getuid()) != requester)
        return unclearRequester;
    return requester;
}

}

void ElevationHelper::setArguments(const QStringList& arguments)
{
    m_arguments = arguments;
}

int ElevationHelper::run()
{
    if (m_arguments.isEmpty())
        return reportFailure(noProgramReason);
    if (m_arguments.first() == elevatedMarker) {
        // Root's instance: its own user's instance reports what goes wrong here to the user.
        if (::geteuid() != 0) {
            std::fprintf(stderr, "%s\n", qPrintable(failureText(notRootReason)));
            return Failure;
        }
        const Request request = parseElevatedArguments(m_arguments);
        const QString failure = startTarget(request);
        if (failure.isEmpty())
            return Success;
        std::fprintf(stderr, "%s\n", qPrintable(failureText(failure)));
        return Failure;
    }
    if (::geteuid() == 0) {
        const QString failure = startTarget(
            parseElevatedArguments(elevatedArguments(m_arguments, QProcessEnvironment::systemEnvironment())));
        return failure.isEmpty() ? Success : reportFailure(failure);
    }
    return restartElevated();
}

QStringList ElevationHelper::elevatedArguments(const QStringList& arguments, const QProcessEnvironment& environment)
{
    QStringList elevated { elevatedMarker };
    QStringList names = environment.keys();
    names.sort();
    for (const QString& name : names) {
        const QString value = environment.value(name);
        if (UserImpersonator::isElevatedVariable(name, value))
            elevated << name + QLatin1Char('=') + value;
    }
    elevated << variablesEnd;
    if (!arguments.isEmpty()) {
        // pkexec starts root's instance in root's home: a relative program would be looked for there.
        elevated << QDir::toNativeSeparators(QFileInfo(arguments.first()).absoluteFilePath());
        elevated << arguments.mid(1);
    }
    return elevated;
}

ElevationHelper::Request ElevationHelper::parseElevatedArguments(const QStringList& arguments)
{
    Request request;
    if (arguments.isEmpty() || arguments.first() != elevatedMarker)
        return request;
    int index = 1;
    for (; index < arguments.size() && arguments.at(index) != variablesEnd; ++index) {
        const QString& variable = arguments.at(index);
        const int separator = variable.indexOf(QLatin1Char('='));
        if (separator <= 0)
            return request;
        // The value is everything after the first "=": a value may hold "=" itself.
        const QString name = variable.left(separator);
        const QString value = variable.mid(separator + 1);
        // Root checks again what a user's instance passed: anybody may run pkexec with any command line.
        if (!UserImpersonator::isElevatedVariable(name, value))
            return request;
        request.variables.insert(name, value);
    }
    if (index + 1 >= arguments.size())
        return request;
    request.program = arguments.at(index + 1);
    request.arguments = arguments.mid(index + 2);
    request.valid = !request.program.isEmpty();
    return request;
}

QString ElevationHelper::failureText(const QString& reason)
{
    return QStringLiteral("zkHelper: %1").arg(reason);
}

int ElevationHelper::restartElevated()
{
    const QString pkexec = QStandardPaths::findExecutable(pkexecProgram);
    if (pkexec.isEmpty())
        return reportFailure(noPkexecReason);
    const QString self = ExecutablePath::current();
    if (self.isEmpty())
        return reportFailure(pkexecFailedReason.arg(QStringLiteral("the helper's own path is unknown")));

    QProcess process;
    process.setProgram(pkexec);
    // pkexec takes the program by its absolute path, which its polkit action names.
    process.setArguments(
        QStringList { self } + elevatedArguments(m_arguments, QProcessEnvironment::systemEnvironment()));
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    // The consent prompt waits for a person: no time limit.
    if (!process.waitForFinished(-1) && process.error() != QProcess::UnknownError)
        return reportFailure(pkexecFailedReason.arg(process.errorString()));
    if (process.exitStatus() != QProcess::NormalExit)
        return reportFailure(pkexecFailedReason.arg(process.errorString()));
    if (process.exitCode() == Success)
        return Success;
    if (process.exitCode() == consentDeclinedExitCode)
        return reportFailure(declinedReason);
    return reportFailure(elevatedFailedReason.arg(process.exitCode()));
}

QString ElevationHelper::startTarget(const Request& request)
{
    if (!request.valid)
        return badRequestReason;
    const qint64 requester = requesterId();
    if (requester == unnamedRequester) {
        return unnamedRequesterReason.arg(
            QString::fromLatin1(pkexecRequesterVariable), QString::fromLatin1(QtRootArguments::requesterVariable));
    }
    if (requester < 0) {
        return unknownRequesterReason.arg(
            QString::fromLatin1(QtRootArguments::requesterVariable), QString::fromLatin1(pkexecRequesterVariable));
    }
    // Checked here, not left to the start: acting for an id without an account fails in ways that tell nothing of
    // it (root's rights cannot be given to nobody).
    const UserAccount account = UserAccount::fromUserId(uint(requester));
    if (!account.isValid()) {
        QStringList naming;
        for (const char* variable : { QtRootArguments::requesterVariable, pkexecRequesterVariable }) {
            if (qEnvironmentVariableIsSet(variable))
                naming << QString::fromLatin1(variable);
        }
        const QString named = naming.join(QStringLiteral(" and "));
        if (account.lookupError() == ENOENT)
            return accountlessRequesterReason.arg(named, QString::number(requester));
        return unreadableRequesterReason.arg(
            named, QString::number(requester), QString::fromLocal8Bit(std::strerror(account.lookupError())));
    }
    try {
        UserImpersonator impersonator { quint64(requester) };
        impersonator.elevatePrivileges();
        if (impersonator.usesElevationHelper())
            return notRootReason;
        // The program's own folder is its working folder; its end is not waited for.
        impersonator.startProcessAsUser(request.program, request.arguments, QString(), request.variables, 0);
        return QString();
    } catch (const Exception& error) {
        return startFailedReason.arg(request.program, error.message());
    } catch (const std::exception& error) {
        return startFailedReason.arg(request.program, QString::fromLocal8Bit(error.what()));
    }
}

int ElevationHelper::reportFailure(const QString& reason)
{
    std::fprintf(stderr, "%s\n", qPrintable(failureText(reason)));
    m_failure = reason;
    return Failure;
}
