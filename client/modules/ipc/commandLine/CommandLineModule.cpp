/*
 * Turns the process's own arguments, and argument lists that arrive later through the RPC service,
 * into signals for the rest of the client. The own arguments are stored under a mutex, parsed by
 * parseCommandLine into m_parser and read through the getters; a later list gets a parser of its
 * own. Both kinds can lead to handleClientUri, where the URI's host picks the command and its
 * query carries the values, which are checked before use. Commands that need a game look it up
 * through a promise, so their signals may come after the handler has returned.
 */
#include "client/modules/ipc/commandLine/CommandLineModule.h"

#include "client/modules/games/gameManager/IGameManagerModule.h"
#include "client/modules/ipc/commandLine/CommandLineRpcService.h"
#include "client/modules/ipc/commandLine/SplashHostLink.h"
#include "shared/commandLine/CLI.h"
#include "shared/constants/Constants.h"
#include "shared/exceptions/Parameter.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"
#include "shared/splashScreen/SplashHostLink.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrl>

#include <memory>

using namespace CommandLineParameter;

namespace {

// The process's arguments, shared by every reader and cleaned by the recovery of parseCommandLine.
QMutex argumentsMutex;
QStringList storedArguments;

const QString gameItem = QStringLiteral("game");
const QString accountItem = QStringLiteral("account");
const QString regionItem = QStringLiteral("region");
const QString clientItem = QStringLiteral("client");
const QString downloadItem = QStringLiteral("download");
const QString productNameItem = QStringLiteral("productName");

const QString invalidParameterMessage = QStringLiteral("Invalid command line parameter.");
const QString missingParameterMessage = QStringLiteral("Missing required parameter '%1' for command %2");
const QString playWithoutGameMessage = QStringLiteral("Got 'play' command without 'game' or 'account' parameter");

// Regions are locale or region ids ("eu", "en-US", "de_de"); nothing else may reach the game lookup, which
// keys settings and requests by them.
constexpr int maximumRegionLength = 64;
// The free texts of "show-page" go to the settings, telemetry and the page.
constexpr int maximumFreeTextLength = 256;
// An Invalid exception keeps no more of a rejected value than this.
constexpr int maximumReportedValueLength = 256;

// Accepts hexadecimal groups of 8-4-4-4-12 digits in either case, without braces. Empty text
// fails, so an item "game" without a value is rejected and never looked up.
bool isPlatformGameId(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

// The pattern also matches empty text: a region item without a value passes and then means the
// same as no region. The length is tested first, so the pattern never runs over a long text.
bool isRegion(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]*$"));
    return text.size() <= maximumRegionLength && pattern.match(text).hasMatch();
}

// Works on UTF-16 units, for the length as for the characters: 256 units pass, 257 do not. A
// character outside the basic plane, such as an emoji, is two surrogates and is therefore refused.
// Empty text passes.
bool isFreeText(const QString& text)
{
    if (text.size() > maximumFreeTextLength)
        return false;
    for (const QChar character : text) {
        switch (character.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        default:
            break;
        }
    }
    return true;
}

// Does not return, so callers need no branch after it. The exception names the query item and
// carries the start of its value.
[[noreturn]] void throwInvalid(const QString& name, const QString& value)
{
    throw Exceptions::Parameter::Invalid(
        invalidParameterMessage, nullptr, ZK_SITE, name, value.left(maximumReportedValueLength));
}

// The value of a free-text item of "show-page"; empty when absent.
QString freeTextItem(const QUrlQuery& query, const QString& name)
{
    // Control characters stay percent-encoded in the form handed on; the decoded form shows them.
    const QString value = query.queryItemValue(name);
    // Both forms must pass, the length limit included. A hundred encoded percent signs are 300
    // characters in the first form and are refused, although they decode to 100. The first form is
    // also the one returned, so a receiver may still find percent sequences in it.
    if (!isFreeText(value) || !isFreeText(query.queryItemValue(name, QUrl::FullyDecoded)))
        throwInvalid(name, value);
    return value;
}

// The game a lookup resolved with. The game manager resolves with its game class's pointer type, which
// converts to IGame; the interface's definition is not needed to take it out of the QVariant.
IGame* gameFromVariant(const QVariant& value)
{
    // The cast below reads the QVariant's storage as a QObject pointer, which only holds for types
    // with this flag. An invalid QVariant has no flags and gives null.
    if (!(QMetaType::typeFlags(value.userType()) & QMetaType::PointerToQObject))
        return nullptr;
    // qt_metacast finds the base class by its name and returns its address within the object, or
    // null when the object is no IGame. That is why the cast from its result is correct without
    // the class definition.
    QObject* object = *static_cast<QObject* const*>(value.constData());
    return object ? static_cast<IGame*>(object->qt_metacast("IGame")) : nullptr;
}

// The names of the query's items, for log lines that must not show their values.
QString itemNames(const QUrlQuery& query)
{
    QStringList names;
    for (const auto& item : query.queryItems())
        names.append(item.first);
    return names.join(QStringLiteral(", "));
}

}

CommandLineModule::CommandLineModule(QObject* parent)
    : ICommandLineModule(parent)
    , m_service(new CommandLineRpcService(this))
{
    // Lets the type travel in a QVariant and through queued connections.
    qRegisterMetaType<StartClientIdentifiers>("CommandLineParameter::StartClientIdentifiers");
    connect(m_service, &CommandLineRpcService::cliInvoked, this, &CommandLineModule::parseAndHandleCommandLine);
    // Queued: the client quits only after the answer to the request has gone out.
    connect(m_service, &CommandLineRpcService::quit, this, &ICommandLineModule::quitRequested, Qt::QueuedConnection);
}

// Searches the raw arguments and not m_parser, so it does not depend on parseCommandLine. The link
// must have been set before, or a handle found here is dropped with a warning.
void CommandLineModule::initialize()
{
    takeSplashHost(getArguments().join(QLatin1Char(' ')));
}

void CommandLineModule::setSplashHostLink(SplashHostLink* link)
{
    m_splashHostLink = link;
}

// Returns a copy, so callers can read it without the lock. The list is filled on the first call,
// which needs an existing QCoreApplication; if that gives nothing, the next call tries again.
QStringList CommandLineModule::getArguments()
{
    QMutexLocker lock(&argumentsMutex);
    if (storedArguments.isEmpty())
        storedArguments = QCoreApplication::arguments();
    return storedArguments;
}

// Tries up to three argument lists. Given the program path, a bad URI and another bad argument,
// the first parse fails on the URI, the second runs without it and fails on the other, and the
// third gets the program path alone. m_parsed is set only after a parse has succeeded, so an
// exception from the last try leaves it false.
void CommandLineModule::parseCommandLine()
{
    guarded([&] {
        if (m_parsed)
            return;
        // Without the program path, the client runs as if started without arguments.
        const auto keepOnlyProgramPath = [this] {
            {
                // The lock has to end with this block: getArguments below takes the same mutex,
                // which is not recursive, and would block forever.
                QMutexLocker lock(&argumentsMutex);
                storedArguments = storedArguments.mid(0, 1);
            }
            m_parser.processCommandLine(getArguments());
        };
        try {
            m_parser.processCommandLine(getArguments());
        } catch (const Exceptions::CLI::Parameter::Invalid::Uri&) {
            // Without the URI, the client runs as if started without it.
            const QString uri = m_parser.getParameter(Uri, QVariant(), true).toString();
            {
                QMutexLocker lock(&argumentsMutex);
                // Starts at 1 so that the program path is never the entry removed. Without an
                // exact match the index is -1 and the list stays as it was.
                const int index = storedArguments.indexOf(uri, 1);
                if (index > 0)
                    storedArguments.removeAt(index);
            }
            try {
                m_parser.processCommandLine(getArguments());
            } catch (const Exceptions::CLI::Parameter&) {
                keepOnlyProgramPath();
            }
        } catch (const Exceptions::CLI::Parameter&) {
            keepOnlyProgramPath();
        }
        m_parsed = true;
    });
}

void CommandLineModule::handleParameters(const QVariantMap& parameters)
{
    guarded([&] { handleParametersUnguarded(parameters); });
}

// Holds the work without guarded, because parseAndHandleCommandLine calls it from inside its own
// guarded block. The presence of the URI decides, not its content: an empty one still goes to
// handleClientUri and fails there on its scheme.
void CommandLineModule::handleParametersUnguarded(const QVariantMap& parameters)
{
    const QString uriName = toString(Uri);
    if (parameters.contains(uriName))
        handleClientUri(parameters.value(uriName).toString());
    else
        emit uiRequested();
}

void CommandLineModule::parseAndHandleCommandLine(const QStringList& parameters)
{
    guarded([&] {
        LOG_INFO("Command line interface was called: %1", CommandLineParser::argumentsForLog(parameters));
        QStringList arguments = parameters;
        // The parser is otherwise given lists that begin with the program path, as getArguments
        // returns them; the parameters of a call come without it.
        arguments.prepend(QCoreApplication::applicationFilePath());
        // A parser of its own keeps the getters answering for the process's own command line.
        // There is no second try here as in parseCommandLine: a parse error leaves the block.
        CommandLineParser parser;
        parser.processCommandLine(arguments);
        handleParametersUnguarded(parser.getParameters().toMap());
    });
}

// The lookups from here to getParameters only forward to m_parser and do not parse first, so
// parseCommandLine must have run before they can tell of the process's arguments.
bool CommandLineModule::hasParameter(const QString& paramName)
{
    return guarded([&] { return m_parser.hasParameter(paramName); });
}

bool CommandLineModule::hasParameter(Parameter parameter)
{
    return guarded([&] { return m_parser.hasParameter(parameter); });
}

QVariant CommandLineModule::getParameter(const QString& paramName, const QVariant& defaultValue)
{
    return guarded([&] { return m_parser.getParameter(paramName, defaultValue); });
}

QVariant CommandLineModule::getParameter(const QString& paramName)
{
    return guarded([&] { return m_parser.getParameter(paramName); });
}

QVariant CommandLineModule::getParameter(Parameter parameter, const QVariant& defaultValue)
{
    return guarded([&] { return m_parser.getParameter(parameter, defaultValue); });
}

QVariant CommandLineModule::getParameter(Parameter parameter)
{
    return guarded([&] { return m_parser.getParameter(parameter); });
}

QVariant CommandLineModule::getParameters()
{
    return guarded([&] { return m_parser.getParameters(); });
}

// Lower case makes a host written "Show-Page" match "show-page". The scheme is not looked at here
// but in handleClientUri, so a known command does not mean that the URI will be accepted.
UriCommand::Command CommandLineModule::getUriCommand()
{
    return guardedOr(UriCommand::UnknownCommand, [&] {
        const QUrl url(m_parser.getParameter(Uri).toString(), QUrl::TolerantMode);
        return UriCommand::fromString(url.host(QUrl::FullyDecoded).toLower());
    });
}

QString CommandLineModule::helpText() const
{
    return m_parser.helpText();
}

quint64 CommandLineModule::hostWindowFromText(const QString& text)
{
    return SplashScreen::hostWindowFromText(text);
}

// Zero stands for no handle and is not passed on, so a URI without one keeps the window set
// earlier, for example by initialize. The warning therefore depends on what the link holds, not on
// this text alone.
void CommandLineModule::takeSplashHost(const QString& text)
{
    const quint64 handle = hostWindowFromText(text);
    if (m_splashHostLink && handle != 0)
        m_splashHostLink->setHostWindow(handle);
    if (!m_splashHostLink || m_splashHostLink->hostWindow() == 0)
        LOG_WARN("Could not get splash screen handle");
}

// Tests and validates in one: an absent item gives false, a malformed account, game or region
// throws, and other names are only tested for presence. Of repeated items queryItemValue takes the
// first, here and in lookUpGame, so the value checked is the value used.
bool CommandLineModule::hasParameter(const QUrlQuery& query, const QString& name)
{
    if (!query.hasQueryItem(name))
        return false;
    const QString value = query.queryItemValue(name);
    if ((name == accountItem || name == gameItem) && !isPlatformGameId(value))
        throwInvalid(name, value);
    if (name == regionItem && !isRegion(value))
        throwInvalid(name, value);
    return true;
}

// Handlers run inside this try, so a missing or malformed parameter thrown by them ends as one log
// line and handleCommandLineFailed. A lookup that is rejected later does not pass through here;
// its continuations report it themselves.
void CommandLineModule::handleClientUri(const QString& uri)
{
    try {
        const QUrl url(uri, QUrl::TolerantMode);
        if (url.scheme().toLower() != Constants::clientExecutableName) {
            LOG_ERROR("URI provided on command line is not a %1:// URI", Constants::clientExecutableName);
            emit handleCommandLineFailed();
            return;
        }
        const QString host = url.host(QUrl::FullyDecoded).toLower();
        // A URI with the right scheme but no command is no failure: it ends here without a signal.
        if (host.isEmpty()) {
            LOG_DEBUG("Client URI called without command");
            return;
        }
        const UriCommand::Command command = UriCommand::fromString(host);
        const QUrlQuery query(url);

        // Done before the command is chosen, so the link already has the window when a handler's
        // signal reaches its receivers.
        takeSplashHost(uri);

        switch (command) {
        case UriCommand::Start:
        case UriCommand::Play:
            handleStartCommand(query, command);
            break;
        case UriCommand::ShowPage:
            handleShowPageCommand(query);
            break;
        case UriCommand::GameLogin:
            handleGameLoginCommand(query);
            break;
        case UriCommand::Download:
        case UriCommand::Install:
            handleInstallCommand(query);
            break;
        // Uninstall only asks for the game's view, as View does; nothing is removed here.
        case UriCommand::View:
        case UriCommand::Uninstall:
            handleViewCommand(query);
            break;
        case UriCommand::Quit:
            handleQuitCommand();
            break;
        case UriCommand::Auth:
            // The query carries the authorisation; only the rest may be logged.
            LOG_WARN("Client URI command 'auth' called: %1",
                url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo));
            break;
        default:
            emit handleCommandLineFailed();
            break;
        }
    } catch (const Exceptions::Parameter& error) {
        LOG_ERROR("Invalid command line parameter: %1", error.message());
        emit handleCommandLineFailed();
    }
}

// The caller must have passed the game item through hasParameter first; only the region is checked
// here. A bad region throws before the game manager is asked, so no lookup is begun for it.
QSharedPointer<QtPromise::Promise> CommandLineModule::lookUpGame(const QUrlQuery& query) const
{
    const QString game = query.queryItemValue(gameItem);
    const QString region = hasParameter(query, regionItem) ? query.queryItemValue(regionItem) : QString();
    auto* gameManager = getModuleRegistry()->getModule<IGameManagerModule>();
    return gameManager->getOrCreateGame(game, region);
}

// The handlers hold their promises in local pointers that end with the call, so the sitter has to
// keep the chain alive.
void CommandLineModule::keepUntilSettled(const QSharedPointer<QtPromise::Promise>& promise) const
{
    // The chain goes when this module or the game manager goes first: its continuations use both.
    const QObject* gameManager = getModuleRegistry()->getModule<IGameManagerModule>();
    QtPromise::PromiseSitter::instance()->add(promise, { this, gameManager });
}

// Fails in two ways: a missing or malformed item is thrown at once, while a failed lookup arrives
// as the promise's rejection. The command serves only the text of the message.
QSharedPointer<QtPromise::Promise> CommandLineModule::getGameFromParameters(
    const QUrlQuery& query, UriCommand::Command command) const
{
    if (!hasParameter(query, gameItem))
        throw Exceptions::Parameter::Missing(
            missingParameterMessage.arg(gameItem, UriCommand::toString(command)), this, ZK_SITE, gameItem);
    const QSharedPointer<QtPromise::Promise> promise = lookUpGame(query);
    keepUntilSettled(promise);
    return promise;
}

void CommandLineModule::handleStartCommand(const QUrlQuery& query, UriCommand::Command command)
{
    LOG_TRACE("CommandLineModule::handleStartCommand");
    // What a start by game account should do is not settled: the account is checked, and then nothing
    // happens.
    if (hasParameter(query, accountItem))
        return;
    // A rejected lookup ends in the plain failure signal, without its reason; requestWithGame is
    // the one that passes the reason on.
    if (hasParameter(query, gameItem)) {
        keepUntilSettled(lookUpGame(query)->then(
            [this](const QVariant& value) {
                if (IGame* game = gameFromVariant(value))
                    emit prepareGameSessionRequested(game);
                else
                    emit handleCommandLineFailed();
            },
            [this] { emit handleCommandLineFailed(); }));
        return;
    }
    // Neither account nor game is present by now. Play always needs one, and Start may lack both
    // only with an empty query: a Start with nothing but a region throws as well.
    if (command == UriCommand::Play || !query.isEmpty())
        throw Exceptions::Parameter::Missing(playWithoutGameMessage, this, ZK_SITE, gameItem);
    LOG_INFO("Received command to start client.");
}

void CommandLineModule::handleShowPageCommand(const QUrlQuery& query)
{
    // All four items are read before the signal, so one bad text throws and no page is requested.
    // Absent items stay empty, and the game is free text here, not held to the id form of the
    // other commands.
    StartClientIdentifiers identifiers;
    identifiers.game = freeTextItem(query, gameItem);
    identifiers.client = freeTextItem(query, clientItem);
    identifiers.download = freeTextItem(query, downloadItem);
    identifiers.productName = freeTextItem(query, productNameItem);
    emit showPageRequested(identifiers);
}

void CommandLineModule::handleGameLoginCommand(const QUrlQuery& query)
{
    LOG_TRACE("CommandLineModule::handleGameLoginCommand");
    // Ends in the same signal as the view command but differs in failure: a missing game throws,
    // and a failed lookup can give its reason through the exception signal.
    requestWithGame(query, UriCommand::GameLogin, &ICommandLineModule::viewRequested);
}

void CommandLineModule::handleInstallCommand(const QUrlQuery& query)
{
    LOG_TRACE("CommandLineModule::handleInstallCommand");
    // "download" is "install" by another name, also in the message about a missing game.
    requestWithGame(query, UriCommand::Install, &ICommandLineModule::installRequested);
}

void CommandLineModule::requestWithGame(
    const QUrlQuery& query, UriCommand::Command command, void (ICommandLineModule::*request)(IGame*))
{
    // The request parameter is the signal to emit, which lets login and install share this chain.
    // It is captured by value, as the continuation may run after this call has returned.
    const auto promise = getGameFromParameters(query, command)
                             ->then([this, request](const QVariant& value) {
                                 if (IGame* game = gameFromVariant(value))
                                     emit(this->*request)(game);
                                 else
                                     emit handleCommandLineFailed();
                             })
                             ->fail([this](const QVariant& reason) {
                                 // The pointer owns the exception rebuilt from the reason. It is
                                 // null when the reason holds none, and then only the general
                                 // failure can be reported.
                                 const std::unique_ptr<Exception> error(Exception::fromVariant(reason));
                                 if (error)
                                     emit exception(error->toVariantMap());
                                 else
                                     emit handleCommandLineFailed();
                             });
    keepUntilSettled(promise);
}

void CommandLineModule::handleViewCommand(const QUrlQuery& query)
{
    LOG_TRACE("CommandLineModule::handleViewCommand");
    // A missing game is reported here directly and not thrown. A malformed one still throws from
    // hasParameter and is caught in handleClientUri.
    if (!hasParameter(query, gameItem)) {
        LOG_ERROR("Could handle parameters in provided command line: <%1>", itemNames(query));
        emit handleCommandLineFailed();
        return;
    }
    keepUntilSettled(lookUpGame(query)->then(
        [this](const QVariant& value) {
            if (IGame* game = gameFromVariant(value))
                emit viewRequested(game);
            else
                emit handleCommandLineFailed();
        },
        [this] { emit handleCommandLineFailed(); }));
}

void CommandLineModule::handleQuitCommand()
{
    LOG_TRACE("CommandLineModule::handleQuitCommand");
    // Emitted at once, unlike a quit from the RPC service, which the constructor connects as
    // queued.
    emit quitRequested();
}

#include "moc_CommandLineModule.cpp"
