/*
 * Builds the setup program's launch data, asks the launcher service to start it, and turns to the
 * update dialog when that does not work. run() fills m_launchInfo and passes control to
 * startUpdater(); a retry chosen in the dialog goes through performClientUpdate(), which sends the
 * same launch data again. The updater path, the expected hash and the client's arguments therefore
 * have to be set before run(). Outcomes are reported by signals only, and updaterStarted can be
 * emitted before run() returns, so listeners must be connected earlier.
 */
#include "client/modules/update/UpdaterExecutor.h"

#include "client/modules/foundation/taskDialog/ITaskDialogModule.h"
#include "client/modules/ipc/clientService/IClientServiceModule.h"
#include "shared/exceptions/Exception.h"
#include "shared/splashScreen/SplashHostLink.h"
#include "shared/utils/StringHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QUrlQuery>

namespace Update {

namespace {

const QString silentArgument = QStringLiteral("/SILENT");
const QString verySilentArgument = QStringLiteral("/VERYSILENT");
const QString startClientArgument = QStringLiteral("/STARTCLIENT");
const QString folderArgumentPattern = QStringLiteral("/DIR \"%1\"");
const QString hostItem = QStringLiteral("host");
const QString messageIdItem = QStringLiteral("msgId");
const QString hostArgument = QStringLiteral("/host=");
const QString messageIdArgument = QStringLiteral("/msgId=");
const QString clientArgumentPrefix = QStringLiteral("zkc_");
const QString quoteStart = QStringLiteral("quote");
const QString quoteEnd = QStringLiteral("zkc_quote");

// The value of an item of the first argument, read as a query, when it is a number (what a window id and a
// message id are); empty otherwise.
QString numericItem(const QUrlQuery& query, const QString& name)
{
    // An item such as "host=12a" gives an empty text, and buildArguments() then leaves the whole
    // argument out instead of passing on a doubtful value.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    const QString value = query.queryItemValue(name);
    return digits.match(value).hasMatch() ? value : QString();
}

}

UpdaterExecutor::UpdaterExecutor(IClientServiceModule* service, ITaskDialogModule* dialogs, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_dialogs(dialogs)
{
}

void UpdaterExecutor::setArguments(const QStringList& commandLine)
{
    m_clientArguments = StringHelpers::argumentsWithoutProgram(commandLine);
}

bool UpdaterExecutor::isPrivateArgument(const QString& argument)
{
    // The scheme must begin with a letter, so options that start with "-" or "/" do not match it.
    // The test is broad on purpose of privacy: "name:value" or an option holding "&" counts as
    // private too and is not handed on.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    return scheme.match(argument).hasMatch() || argument.contains(QLatin1Char('?'))
        || argument.contains(QLatin1Char('&'));
}

QStringList UpdaterExecutor::buildArguments(
    bool hostReady, const QString& applicationFolder, const QStringList& clientArguments)
{
    // With the splash host ready the mode is "/SILENT", otherwise "/VERYSILENT".
    QStringList arguments { hostReady ? silentArgument : verySilentArgument,
        startClientArgument,
        folderArgumentPattern.arg(applicationFolder) };
    if (!clientArguments.isEmpty()) {
        // A client URI carries its items after "?"; a bare query text is read whole.
        const QString first = clientArguments.first();
        // Without a "?" indexOf() gives -1, so mid(0) keeps the whole text.
        // "app:open?host=123&msgId=45" becomes "host=123&msgId=45" and adds "/host=123" and
        // "/msgId=45".
        const QUrlQuery query(first.mid(first.indexOf(QLatin1Char('?')) + 1));
        const QString host = numericItem(query, hostItem);
        if (!host.isEmpty())
            arguments << hostArgument + host;
        const QString messageId = numericItem(query, messageIdItem);
        if (!messageId.isEmpty())
            arguments << messageIdArgument + messageId;
    }
    // The first argument is tested here as well: a URI has given its two numbers above and is now
    // dropped, while a plain option in first place is kept.
    QStringList options;
    for (const QString& argument : clientArguments) {
        if (!isPrivateArgument(argument))
            options << argument;
    }
    return arguments + encodeClientArguments(options);
}

QStringList UpdaterExecutor::encodeClientArguments(const QStringList& arguments)
{
    QStringList encoded;
    for (const QString& argument : arguments) {
        // "--debug" becomes "zkc_--debug", and "--name=a b" becomes "zkc_quote--name=a
        // bzkc_quote". Only a space triggers the wrapping, not a tab or a quote character.
        const QString wrapped = argument.contains(QLatin1Char(' ')) ? quoteStart + argument + quoteEnd : argument;
        encoded << clientArgumentPrefix + wrapped;
    }
    return encoded;
}

void UpdaterExecutor::run()
{
    // A failure here does not end the run: startUpdater() checks whether the service is running
    // and opens the dialog if it is not.
    try {
        m_service->startClientService();
    } catch (const Exception& error) {
        // The user can still start the program with the client's own means.
        LOG_WARN("The launcher service cannot start the updater: %1", error.message());
    }
    // The path is copied now, so a later setUpdaterPath() has no effect on a retry from the
    // dialog.
    m_launchInfo.executablePath = m_updaterPath;
    m_launchInfo.arguments
        = buildArguments(SplashScreen::isHostReady(), QCoreApplication::applicationDirPath(), m_clientArguments);
    m_launchInfo.workingDirectory = QDir(QDir::currentPath());
    m_launchInfo.environmentVariables.clear();
    startUpdater();
}

void UpdaterExecutor::startUpdater()
{
    LOG_TRACE("Starting updater at location %1 with arguments %2",
        m_launchInfo.executablePath,
        m_launchInfo.arguments.join(QLatin1Char(' ')));
    // With no running service the staged start is not even requested, and no progress text is sent
    // to the splash screen.
    if (!m_service->isServiceRunning()) {
        askUser();
        return;
    }
    SplashScreen::sendProgressText("Client.StartingUpdate", 0);
    if (!startThroughService()) {
        askUser();
        return;
    }
    LOG_INFO("Updater started.");
    emit updaterStarted();
}

bool UpdaterExecutor::startThroughService()
{
    try {
        // The hash is read at each request, unlike the path, which run() has already fixed in
        // m_launchInfo.
        m_service->startStagedElevatedProcess(m_launchInfo, m_expectedHash);
    } catch (const Exception& error) {
        LOG_ERROR("Updater will try to start by the client on User authorization since \t\t\t\tservice is not "
                  "running. Error: %1",
            error.message());
        return false;
    }
    return true;
}

void UpdaterExecutor::askUser()
{
    // Only the answer to this dialog counts: the module's signals also carry the answers of dialogs shown later.
    const auto answer = [this](void (UpdaterExecutor::*outcome)()) {
        // The connections are removed before the outcome runs, so whatever the outcome sets off
        // cannot reach this object through a second dialog answer.
        return [this, outcome] {
            stopListeningToDialog();
            (this->*outcome)();
        };
    };
    // The three connections are made before the dialog is shown, so that an answer given while
    // showUpdateAvailable() is still running is not lost.
    m_dialogConnections << connect(m_dialogs,
        &ITaskDialogModule::performClientUpdateRequested,
        this,
        answer(&UpdaterExecutor::performClientUpdate));
    m_dialogConnections << connect(
        m_dialogs, &ITaskDialogModule::quitClientRequested, this, answer(&UpdaterExecutor::quitClientRequested));
    m_dialogConnections << connect(m_dialogs,
        &ITaskDialogModule::continueWithoutUpdateRequested,
        this,
        answer(&UpdaterExecutor::continueWithoutUpdateRequested));
    m_dialogs->showUpdateAvailable();
}

void UpdaterExecutor::stopListeningToDialog()
{
    // Disconnecting by handle removes just the connections made in askUser() and leaves others to
    // the same signals in place.
    for (const QMetaObject::Connection& connection : qAsConst(m_dialogConnections))
        disconnect(connection);
    m_dialogConnections.clear();
}

void UpdaterExecutor::performClientUpdate()
{
    // The service may have been down at the first attempt, so it is started again; if that fails,
    // the request below is still made and decides the outcome.
    try {
        m_service->startClientService();
    } catch (const Exception& error) {
        LOG_WARN("The launcher service cannot be started: %1", error.message());
    }
    // A second failure emits updaterStartFailed instead of opening the dialog again, which keeps
    // the user out of an endless loop of questions.
    if (startThroughService()) {
        LOG_INFO("Updater started.");
        emit updaterStarted();
    } else {
        LOG_ERROR("The updater could not be started with administrator rights");
        emit updaterStartFailed();
    }
}

}

#include "moc_UpdaterExecutor.cpp"
