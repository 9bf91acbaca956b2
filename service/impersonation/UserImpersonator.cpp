#include "service/impersonation/UserImpersonator.h"

#include "service/impersonation/EnvironmentBlock.h"
#include "service/impersonation/ProgramStarter.h"
#include "service/impersonation/WindowsExceptions.h"
#include "shared/commandLine/QtRootArguments.h"
#include "shared/commandLine/ReadableText.h"
#include "shared/platform/ExecutableFile.h"
#include "shared/platform/ExecutablePath.h"
#include "shared/platform/RootOwnedPath.h"
#include "shared/platform/SharedMemoryChild.h"
#include "shared/platform/SignatureCheck.h"
#include "shared/platform/SystemError.h"
#include "shared/platform/UserProcess.h"
#include "shared/utils/IOExceptions.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include <unistd.h>

const QString UserImpersonator::elevationHelperFileName = QStringLiteral("zkHelper");
const QStringList UserImpersonator::sessionVariableNames = { QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
    QStringLiteral("DISPLAY"),
    QStringLiteral("WAYLAND_DISPLAY"),
    QStringLiteral("XAUTHORITY"),
    QStringLiteral("XDG_RUNTIME_DIR") };
// Only what shows the program on the caller's display in the caller's language: nothing that names a file root
// would read, a folder it would write, a program it would load or a bus it would talk to as the caller.
const QStringList UserImpersonator::elevatedVariableNames = {
    QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("LANG"), QStringLiteral("LANGUAGE")
};
const QString UserImpersonator::elevatedVariablePrefix = QStringLiteral("LC_");

namespace {
const QString startFailedMessage = QStringLiteral("Could not start process as user due to an unexpected error");
const QString notStartingMessage = QStringLiteral(
    "Could not start %1 as user: it did not come up in time, its file or its working folder does not answer");
const QString userStuckMessage
    = QStringLiteral("Refusing to start %1 for user %2: %3 of the user's earlier starts hang "
                     "where their files or working folders do not answer");
const QString allStuckMessage
    = QStringLiteral("Refusing to start %1: %2 starts hang where their files or working folders do not answer");
const QString unsignedMessage
    = QStringLiteral("Refusing to start %1 with administrator rights: it carries no valid signature of the publisher");
const QString notRootsMessage = QStringLiteral("Refusing to start %1 with administrator rights: %2");
const QString loadingOptionReason
    = QStringLiteral("its argument %1 would make a Qt program load code or read files of the caller's choosing");
const QString otherFileReason = QStringLiteral("the file that would run is not the one consented to");
// What a text of a start is, the text escaped, and why it cannot be.
const QString textReason = QStringLiteral("%1 \"%2\" %3");

// A name an environment entry can carry: none would turn into another variable, or cut its entry short.
bool isVariableName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('=')) && !name.contains(QChar(0));
}
// Hashing a program of the largest size a signature may cover takes seconds; one still hashing after this is
// read from somewhere that makes it wait.
constexpr qint64 elevatedImageCheckTimeoutMs = 60 * 1000;

// A locale name as the C library takes it ("de_DE.UTF-8", "sr_RS@latin", "C.UTF-8"): nothing that names a
// file, a folder or a path to read locale data from.
const QRegularExpression localeNamePattern(
    QStringLiteral("^([A-Za-z]{2,3}(_[A-Za-z0-9]{2,3})?|C|POSIX)(\\.[A-Za-z0-9-]+)?(@[A-Za-z0-9]+)?$"));
// A display of this machine (":0", ":1.0"): a display on another host would show root's program to whoever
// runs that host.
const QRegularExpression localDisplayPattern(QStringLiteral("^:[0-9]{1,5}(\\.[0-9]{1,5})?$"));
// A socket name in the user's runtime folder ("wayland-0"), never a path.
const QRegularExpression waylandDisplayPattern(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9_.-]{0,99}$"));

// Whether a variable that a program with administrator rights gets has a value of its kind.
bool hasValidElevatedValue(const QString& name, const QString& value)
{
    if (name == QStringLiteral("DISPLAY"))
        return localDisplayPattern.match(value).hasMatch();
    if (name == QStringLiteral("WAYLAND_DISPLAY"))
        return waylandDisplayPattern.match(value).hasMatch();
    if (name == QStringLiteral("LANGUAGE")) {
        // A list of locale names by priority.
        const QStringList names = value.split(QLatin1Char(':'));
        return std::all_of(names.cbegin(), names.cend(), [](const QString& locale) {
            return localeNamePattern.match(locale).hasMatch();
        });
    }
    return localeNamePattern.match(value).hasMatch();
}
const QString userConfigFolder = QStringLiteral(".config");

QString stepName(UserProcess::Step step)
{
    switch (step) {
    case UserProcess::Step::None:
        break;
    case UserProcess::Step::Prepare:
        return QStringLiteral("preparing the process");
    case UserProcess::Step::Identity:
        return QStringLiteral("taking on the user's rights");
    case UserProcess::Step::WorkingDirectory:
        return QStringLiteral("entering the working directory");
    case UserProcess::Step::Execute:
        return QStringLiteral("executing the program");
    case UserProcess::Step::ImageCheck:
        return QStringLiteral("checking the program's signature");
    case UserProcess::Step::Stuck:
        return QStringLiteral("making room for the process");
    }
    return QString();
}
}

bool UserImpersonator::isElevatedVariable(const QString& name, const QString& value)
{
    return (elevatedVariableNames.contains(name) || name.startsWith(elevatedVariablePrefix))
        && hasValidElevatedValue(name, value);
}

void UserImpersonator::checkElevatedArguments(const QString& program, const QStringList& arguments)
{
    const auto refuse = [&program](const QString& why) {
        throw Exceptions::Windows::Elevation(notRootsMessage.arg(program, why), nullptr, ZK_SITE, quint64(EPERM));
    };
    for (const QString& argument : arguments) {
        // First: "-platform\0" reads as no option here and as "-platform" to the program.
        const QString notPassable = ReadableText::whyNotPassable(argument);
        if (!notPassable.isEmpty())
            refuse(textReason.arg(QStringLiteral("its argument"), ReadableText::escaped(argument), notPassable));
        if (QtRootArguments::isLoadingOption(argument))
            refuse(loadingOptionReason.arg(argument));
    }
}

void UserImpersonator::checkElevatedRequest(const ProcessLaunchInfo& launchInfo)
{
    const QString& program = launchInfo.executablePath;
    const auto refuse = [&program](const QString& why) {
        throw Exceptions::Windows::Elevation(notRootsMessage.arg(program, why), nullptr, ZK_SITE, quint64(EINVAL));
    };
    const QString folder = launchInfo.workingDirectory.path();
    for (const auto& named : { std::make_pair(QStringLiteral("its path"), program),
             std::make_pair(QStringLiteral("its working folder"), folder) }) {
        const QString notShowable = ReadableText::whyNotShowable(named.second);
        if (!notShowable.isEmpty())
            refuse(textReason.arg(named.first, ReadableText::escaped(named.second), notShowable));
    }
    checkElevatedArguments(program, launchInfo.arguments);
    for (auto it = launchInfo.environmentVariables.cbegin(); it != launchInfo.environmentVariables.cend(); ++it) {
        if (!isVariableName(it.key()))
            refuse(textReason.arg(QStringLiteral("the variable"),
                ReadableText::escaped(it.key()),
                QStringLiteral("is no variable name")));
    }
}

void UserImpersonator::checkPassable(const QString& executablePath,
    const QStringList& arguments,
    const QString& workingDirectory,
    const QVariantMap& environmentVariables)
{
    QList<std::pair<QString, QString>> texts
        = { { QStringLiteral("program"), executablePath }, { QStringLiteral("working folder"), workingDirectory } };
    for (const QString& argument : arguments)
        texts.append({ QStringLiteral("argument"), argument });
    for (auto it = environmentVariables.cbegin(); it != environmentVariables.cend(); ++it)
        texts.append(
            { QStringLiteral("value of the variable ") + ReadableText::escaped(it.key()), it.value().toString() });
    for (const auto& text : qAsConst(texts)) {
        const QString notPassable = ReadableText::whyNotPassable(text.second);
        if (!notPassable.isEmpty()) {
            throw Exceptions::Windows::Impersonation(
                textReason.arg(
                    QStringLiteral("Invalid ") + text.first, ReadableText::escaped(text.second), notPassable),
                nullptr,
                ZK_SITE,
                quint64(EINVAL));
        }
    }
}

UserImpersonator::UserImpersonator(quint64 sessionId)
    : m_sessionId(sessionId)
{
    try {
        m_token = getUserTokenForSession(sessionId);
    } catch (const Exceptions::Windows::Impersonation&) {
        LOG_ERROR("Error duplicating session's user token");
    }
}

UserImpersonator::~UserImpersonator() = default;

UserAccount UserImpersonator::getUserTokenForSession(quint64 sessionId)
{
    if (sessionId > std::numeric_limits<uint>::max()) {
        throw Exceptions::Windows::Impersonation(
            QStringLiteral("Could not get user token for session"), nullptr, ZK_SITE, quint64(EINVAL));
    }
    UserAccount account = UserAccount::fromUserId(uint(sessionId));
    if (!account.isValid()) {
        throw Exceptions::Windows::Impersonation(
            QStringLiteral("Could not get user token for session"), nullptr, ZK_SITE, quint64(account.lookupError()));
    }
    return account;
}

int UserImpersonator::tokenError() const
{
    return m_token.lookupError() ? m_token.lookupError() : ENOENT;
}

void UserImpersonator::loadUserProfile()
{
    if (!m_profileKey.isEmpty())
        return;
    if (!m_token.isValid() || m_token.homeDirectory().isEmpty()) {
        throw Exceptions::Windows::Impersonation(QStringLiteral("Could not load the logged in users registry hive."),
            nullptr,
            ZK_SITE,
            quint64(m_token.isValid() ? ENOENT : tokenError()));
    }
    // The service's own user keeps its registry where the service's own registry store looks, which follows
    // the service's environment; anyone else's is where their own programs look by default.
    if (m_token.userId() == ::geteuid())
        m_profileKey = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    else
        m_profileKey = QDir(m_token.homeDirectory()).absoluteFilePath(userConfigFolder);
}

void UserImpersonator::unloadUserProfile()
{
    m_profileKey.clear();
}

UserAccount UserImpersonator::getLinkedToken(const UserAccount& token)
{
    // Only root can give root's rights to a program.
    const UserAccount root = ::geteuid() == 0 ? UserAccount::fromUserId(0) : UserAccount();
    if (!token.isValid() || !root.isValid()) {
        throw Exceptions::Windows::Elevation(
            QStringLiteral("Could not get admin token for user"), nullptr, ZK_SITE, quint64(EPERM));
    }
    return root;
}

bool UserImpersonator::elevatesAnotherUser() const
{
    return m_token.isValid() && m_token.userId() == 0 && m_sessionId != 0;
}

QVariantMap UserImpersonator::elevatedVariables(const QVariantMap& variables) const
{
    QVariantMap kept;
    QStringList dropped;
    for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
        if (!elevatedVariableNames.contains(it.key()) && !it.key().startsWith(elevatedVariablePrefix))
            dropped.append(it.key());
        else if (!hasValidElevatedValue(it.key(), it.value().toString()))
            LOG_WARN(
                "Not passing on %1 to a program with administrator rights: its value is not one of its kind", it.key());
        else
            kept.insert(it.key(), it.value());
    }
    if (!dropped.isEmpty())
        LOG_INFO("Not passing on to a program with administrator rights: %1", dropped.join(QStringLiteral(", ")));
    return kept;
}

void UserImpersonator::elevatePrivileges()
{
    m_useElevationHelper = false;
    try {
        m_token = getLinkedToken(m_token);
    } catch (const Exceptions::Windows::Elevation&) {
        m_useElevationHelper = true;
        LOG_WARN("Could not elevate user's privileges.");
    } catch (const Exceptions::Windows::Impersonation& error) {
        m_useElevationHelper = true;
        LOG_WARN(error.message());
    } catch (...) {
        m_useElevationHelper = true;
        LOG_WARN("elevatePrivileges failed");
    }
}

QString UserImpersonator::workingDirectoryFor(const QString& executablePath, const QString& workingDirectory)
{
    const QString trimmed = workingDirectory.trimmed();
    if (!trimmed.isEmpty())
        return QDir::toNativeSeparators(trimmed);
    if (!executablePath.trimmed().isEmpty())
        return QDir::toNativeSeparators(QFileInfo(executablePath).absolutePath());
    return QString();
}

QVariantMap UserImpersonator::sessionVariables(quint64 parentProcessId) const
{
    QVariantMap variables;
    if (parentProcessId == 0 || parentProcessId > quint64(std::numeric_limits<qint64>::max()))
        return variables;
    // The caller's own variables, read only from a process of the caller's user.
    const QMap<QString, QString> callerEnvironment
        = UserProcess::environmentOf(qint64(parentProcessId), uint(m_sessionId));
    for (const QString& name : sessionVariableNames) {
        const auto found = callerEnvironment.constFind(name);
        if (found != callerEnvironment.cend())
            variables.insert(name, found.value());
    }
    return variables;
}

void UserImpersonator::checkVariableNames(const QVariantMap& variables) const
{
    for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
        const QString& name = it.key();
        if (!isVariableName(name)) {
            throw Exceptions::Windows::Impersonation(
                QStringLiteral("Invalid environment variable name: \"%1\"").arg(name),
                nullptr,
                ZK_SITE,
                quint64(EINVAL));
        }
        if (UserProcess::isLoaderVariable(name))
            LOG_WARN("Variable %1 changes how programs are loaded and is not passed on", name);
    }
}

int UserImpersonator::startProcessAsUser(const QString& executablePath,
    const QStringList& arguments,
    const QString& workingDirectory,
    const QVariantMap& environmentVariables,
    quint64 parentProcessId) const
{
    QString program = executablePath;
    QStringList programArguments = arguments;
    if (m_useElevationHelper) {
        // The helper gets the program as its first argument; an argument list needs no quotes around it.
        programArguments.prepend(QDir::toNativeSeparators(program));
        program = QDir(ExecutablePath::currentDirectory()).absoluteFilePath(elevationHelperFileName);
    }
    LOG_INFO("Starting executable %1 with parameters: %2", program, programArguments.join(QLatin1Char(' ')));

    if (!m_token.isValid())
        throw Exceptions::Windows::Impersonation(startFailedMessage, nullptr, ZK_SITE, quint64(tokenError()));
    checkVariableNames(environmentVariables);
    checkPassable(program, programArguments, workingDirectory, environmentVariables);

    UserProcess::StartInfo info;
    info.program = program;
    info.arguments = programArguments;
    info.workingDirectory = workingDirectoryFor(program, workingDirectory);
    EnvironmentBlock environment = EnvironmentBlock::fromUserHandle(m_token);
    // Why the image check refused the program when it was not for its signature.
    const auto refusal = std::make_shared<QString>();
    if (elevatesAnotherUser()) {
        checkElevatedRequest({ program, arguments, QDir(info.workingDirectory), environmentVariables });
        environment.merge(elevatedVariables(sessionVariables(parentProcessId)));
        environment.merge(elevatedVariables(environmentVariables));
        environment.merge(
            { { QString::fromLatin1(QtRootArguments::requesterVariable), QString::number(m_sessionId) } });
        if (m_programFile)
            info.programDescriptor = m_programFile->descriptor();
        // The program runs as root: only root may have been able to change it or anything beside it, so the
        // signature file beside it is root's too and read with the service's rights.
        SignatureCheck::ReadOptions options;
        options.deadline = QDeadlineTimer(elevatedImageCheckTimeoutMs);
        const std::shared_ptr<const ExecutableFile> consented = m_programFile;
        info.imageCheck = [options, refusal, consented](int image, const QString& path) {
            if (consented && !consented->isSameFile(image)) {
                *refusal = otherFileReason;
                return false;
            }
            *refusal = RootOwnedPath::whyNot(image, path);
            if (refusal->isEmpty())
                *refusal = ProgramStarter::whyStarter(image, path);
            if (!refusal->isEmpty())
                return false;
            return AuthenticodeVerifier::verifyOpenFile(image, path, QString(), options);
        };
    } else {
        environment.merge(sessionVariables(parentProcessId));
        environment.merge(environmentVariables);
    }
    info.environment = environment.entries();

    const UserProcess::Result result = UserProcess::start(m_token, uint(m_sessionId), info);
    if (result.started()) {
        LOG_INFO("Started process with PID %1", result.processId);
        return int(result.processId);
    }
    if (result.failedStep == UserProcess::Step::ImageCheck) {
        LOG_ERROR("Not starting %1 with administrator rights: %2",
            program,
            refusal->isEmpty() ? SystemError::text(result.error) : *refusal);
        const QString message
            = refusal->isEmpty() ? unsignedMessage.arg(program) : notRootsMessage.arg(program, *refusal);
        throw Exceptions::Windows::Elevation(message, nullptr, ZK_SITE, quint64(result.error));
    }

    LOG_ERROR("Starting %1 failed while %2: %3", program, stepName(result.failedStep), SystemError::text(result.error));
    // The new process did not report: whatever it waits for (the program's file, its working folder) is the
    // caller's to tell apart.
    if (result.failedStep == UserProcess::Step::Prepare && result.error == ETIMEDOUT)
        throw Exceptions::Windows::Impersonation(notStartingMessage.arg(program), nullptr, ZK_SITE, quint64(ETIMEDOUT));
    // Each such start holds on to a process stuck in the kernel until whatever it waits for lets go.
    if (result.failedStep == UserProcess::Step::Stuck) {
        const QString message = result.error == EAGAIN
            ? userStuckMessage.arg(program).arg(m_sessionId).arg(SharedMemoryChild::maximumStuckPerUser)
            : allStuckMessage.arg(program).arg(SharedMemoryChild::maximumStuck);
        throw Exceptions::Windows::Impersonation(message, nullptr, ZK_SITE, quint64(result.error));
    }
    const bool notFound = result.error == ENOENT || result.error == ENOTDIR;
    // Without a working directory of the caller's the program's own folder is entered first: when that is
    // missing, so is the program.
    const bool programFolderMissing
        = result.failedStep == UserProcess::Step::WorkingDirectory && workingDirectory.trimmed().isEmpty();
    if (notFound && (result.failedStep == UserProcess::Step::Execute || programFolderMissing))
        throw Exceptions::IO::File::Missing(QStringLiteral("Executable not found"), nullptr, ZK_SITE, program);
    throw Exceptions::Windows::Impersonation(startFailedMessage, nullptr, ZK_SITE, quint64(result.error));
}

int UserImpersonator::startProcess(const ProcessLaunchInfo& launchInfo, quint64 parentProcessId) const
{
    return startProcessAsUser(launchInfo.executablePath,
        launchInfo.arguments,
        launchInfo.workingDirectory.absolutePath(),
        launchInfo.environmentVariables,
        parentProcessId);
}
